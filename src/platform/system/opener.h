#pragma once
// Hands a file, a folder or a web address to the desktop so that its default
// application opens it. Fire and forget: only a failure to start the opener
// is reported.
#include <expected>
#include <string>
#include <string_view>

namespace brisken {

// `target` is passed exactly as given; callers that open web addresses
// validate them first. Runs "/usr/bin/xdg-open" (its path comes from
// sys::program_path, where tests put a fake). Error: "Impossible d'ouvrir : {}"
// with the system's text.
std::expected<void, std::string> open_with_system(std::string_view target);

}  // namespace brisken
