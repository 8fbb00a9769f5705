#pragma once
// What the command line says to the window: the four launch flags that decide
// the kind of run and the window's size, and the start-up options that shape
// the first state (theme, page, language, demonstration overlays).
//
// Options follow the flag rule of the process entry: whole arguments compared
// byte for byte; a value is the argument right after the first occurrence.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/modes.h"

namespace brisken {

struct WindowSize {
    float width = 0;
    float height = 0;
    bool operator==(const WindowSize&) const = default;
};

inline constexpr WindowSize default_window_size{1180, 780};
inline constexpr WindowSize minimum_window_size{800, 600};
// No screen or OpenGL framebuffer goes beyond this on either axis.
inline constexpr float maximum_window_side = 16384;

// --screenshot PATH, --demo, --bench N, --size WxH.
struct LaunchOptions {
    std::optional<std::filesystem::path> screenshot_target;
    bool demo = false;
    std::optional<std::uint64_t> bench_frames;
    WindowSize size = default_window_size;

    // A screenshot or a benchmark: the window opens without taking the focus.
    bool capture_run() const { return screenshot_target.has_value() || bench_frames.has_value(); }
    bool operator==(const LaunchOptions&) const = default;
};

// Options read by the application state at start-up.
struct StartOptions {
    std::optional<float> scroll;                 // --scroll N
    bool dark = false;                           // --dark
    bool computer = false;                       // --computer
    std::optional<std::string> panel;            // --panel PAGE
    std::optional<std::string> lang;             // --lang VALUE
    // Demonstration options, honoured in screenshot runs only.
    bool option = false;                         // --option
    std::optional<std::uint8_t> showcase_step;   // --showcase [N], 0..2
    bool expert = false;                         // --expert
    bool palette = false;                        // --palette
    bool settings = false;                       // --settings
    bool operator==(const StartOptions&) const = default;
};

LaunchOptions read_launch_options(const Args& args);
StartOptions read_start_options(const Args& args);

// "1280x800": split at the first lowercase x, both halves numbers. A size
// that is not a positive number up to maximum_window_side on both axes is
// refused as well, so "nanx800", "-5x800" or "1e30x800" never reach the
// window system (which would abort on them).
std::optional<WindowSize> parse_window_size(std::string_view value);
// An unsigned 64-bit decimal count; one leading "+" is accepted.
std::optional<std::uint64_t> parse_bench_count(std::string_view value);
// min(n, 2); anything unreadable (empty, a sign alone, a non-digit, an overflow) is 0.
std::uint8_t parse_showcase_step(std::string_view value);

// True when BRISKEN_DRAW_ALL exists, whatever its value; read once per process.
bool draw_all_flag();

}  // namespace brisken
