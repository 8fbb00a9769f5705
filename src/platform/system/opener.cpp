// Linux stand-in for macOS `open`, through xdg-open.
// Covers: files, folders and web addresses opened by the desktop's default
// application, started without waiting; a failure to start is reported.
// Does not cover: what the opened application does; the outcome of xdg-open
// itself (a missing file, no desktop session) is not observed, as with open.
// Differs: xdg-open takes exactly one argument and refuses one that begins
// with "-"; with no graphical session it opens nothing. The ended opener is
// reaped by a short-lived thread instead of lingering until the program exits.
#include "platform/system/opener.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>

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

std::expected<void, std::string> open_with_system(std::string_view target) {
    proc::Command command{
        .program = sys::program_path("xdg-open", "/usr/bin/xdg-open").string(),
        .args = {std::string(target)},
        .in = proc::Stdio::Null,
        .out = proc::Stdio::Null,
        .err = proc::Stdio::Null,
    };
    auto child = proc::spawn(command);
    if (!child) return std::unexpected(fmt::format("Impossible d'ouvrir : {}", child.error()));
    reap_later(child->pid);
    return {};
}

}  // namespace brisken
