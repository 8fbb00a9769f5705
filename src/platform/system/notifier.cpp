// Linux stand-in for notifications shown through osascript ("display
// notification"), through notify-send.
// Covers: one notification with a title and a message, started without
// waiting; every failure is ignored.
// Does not cover: a desktop without a notification service (nothing is shown,
// silently); sounds, subtitles, actions.
// Differs: "--" keeps a title that begins with "-" from being read as an
// option. Servers that support body markup may read tags or entities in the
// message. The ended notifier is reaped by a short-lived thread instead of
// lingering until the program exits.
#include "platform/system/notifier.h"

#include <system_error>
#include <thread>

#include "platform/proc.h"
#include "platform/system/programs.h"

namespace brisken {
namespace {

void reap_later(pid_t pid) {
    try {
        std::thread([pid] { (void)proc::wait(pid); }).detach();
    } catch (const std::system_error&) {
        // Left for the end of the process: a zombie is harmless.
    }
}

}  // namespace

void notify_user(std::string_view title, std::string_view message) {
    proc::Command command{
        .program = sys::program_path("notify-send", "/usr/bin/notify-send").string(),
        .args = {"--", std::string(title), std::string(message)},
        .in = proc::Stdio::Null,
        .out = proc::Stdio::Null,
        .err = proc::Stdio::Null,
    };
    if (auto child = proc::spawn(command)) reap_later(child->pid);
}

}  // namespace brisken
