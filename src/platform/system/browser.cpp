/*
 * Builds, without running it, the command for a headless Chromium-family browser that writes a
 * screenshot of a URL to a PNG, using the first installed browser from a fixed list in /usr/bin
 * and the caller's profile folder, or nothing when none is installed.
 */
#include "platform/system/browser.h"

#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "platform/system/programs.h"

namespace brisken::sys {

std::optional<proc::Command> headless_capture_command(std::string_view url, std::uint32_t width,
                                                      std::uint32_t height, const std::filesystem::path& output,
                                                      const std::filesystem::path& profile_dir) {
    // Candidate paths, passed in this order to first_installed together with the name chromium.
    static const std::array<std::filesystem::path, 6> browsers = {
        "/usr/bin/chromium",       "/usr/bin/chromium-browser", "/usr/bin/google-chrome",
        "/usr/bin/google-chrome-stable", "/usr/bin/microsoft-edge", "/usr/bin/brave-browser",
    };
    auto browser = first_installed("chromium", browsers);
    if (!browser) return std::nullopt;

    proc::Command command;
    command.program = browser->string();
    // The URL comes last, after every flag; when running as root, --no-sandbox is inserted at
    // index 6, just after --disable-extensions.
    command.args = {
        "--headless=new",
        "--disable-gpu",
        "--hide-scrollbars",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-extensions",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--force-device-scale-factor=1",
        "--virtual-time-budget=4000",
        fmt::format("--user-data-dir={}", profile_dir.string()),
        fmt::format("--window-size={},{}", width, height),
        fmt::format("--screenshot={}", output.string()),
        std::string(url),
    };
    // The browser's sandbox refuses to run as root.
    if (::geteuid() == 0) command.args.insert(command.args.begin() + 6, std::string("--no-sandbox"));
    command.in = proc::Stdio::Null;
    return command;
}

}  // namespace brisken::sys
