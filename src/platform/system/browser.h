#pragma once
// Linux stand-in for the Chromium-family browsers that page captures look for
// in /Applications on macOS.
// Covers: one headless screenshot of a URL at a given window size, through
// Debian's chromium (or Chromium-family browsers installed in /usr/bin).
// Does not cover: browsers installed anywhere else.
// Differs: the browser runs with --no-sandbox when the program runs as root
// (its sandbox refuses root); background networking, component updates and
// sync are off so it talks to nothing but the page, and the device scale
// factor is fixed at 1 so the image is the window size in pixels.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/proc.h"

namespace brisken::sys {

// The browser run that writes a PNG of `url` in a `width` x `height` window to
// `output`, with `profile_dir` as its profile; none without a browser.
std::optional<proc::Command> headless_capture_command(std::string_view url, std::uint32_t width,
                                                      std::uint32_t height, const std::filesystem::path& output,
                                                      const std::filesystem::path& profile_dir);

}  // namespace brisken::sys
