#pragma once
// Desktop notifications for the background service, the in-app scheduler and
// the window. Fire and forget: nothing is reported, not even a failure.
#include <string>
#include <string_view>

namespace brisken {

// The title and message reach the notifier as arguments of their own, never
// inside a script or a command line, so quotes, backslashes and line breaks
// in them are shown as written. Runs "/usr/bin/notify-send" (its path comes
// from sys::program_path, where tests put a fake).
void notify_user(std::string_view title, std::string_view message);

}  // namespace brisken
