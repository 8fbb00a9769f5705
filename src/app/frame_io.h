#pragma once
// What one frame of the window receives and what it asks for in return. The
// window loop fills a FrameInput from the window system's events and carries
// out the FrameOutput after the frame; everything between is testable without
// a window.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/window_options.h"

namespace brisken {

// Keys the window reacts to, by the character they type in the user's layout
// where they type one (so ⌘K is the key that writes "k", on any layout).
enum class Key {
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    Comma, Period, Slash, Minus, Equals, Space,
    Enter, Escape, Tab, Backspace, Delete,
    ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Home, End, PageUp, PageDown,
};

// The ⌘ of the shortcuts is Control or Super on Linux.
struct KeyMods {
    bool command = false;
    bool shift = false;
    bool alt = false;
    bool operator==(const KeyMods&) const = default;
};

// One key press (or its auto-repeat); releases are not queued.
struct KeyEvent {
    Key key = Key::Escape;
    KeyMods mods;
    bool repeat = false;
    bool operator==(const KeyEvent&) const = default;
};

// 8-bit RGBA, rows top to bottom.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

using Clock = std::chrono::steady_clock;

struct FrameInput {
    WindowSize screen;  // the window's inner size in points
    Clock::time_point now;
    std::vector<KeyEvent> key_events;                  // in the order they were typed
    std::vector<std::filesystem::path> dropped_files;  // dropped on the window since the last frame
    std::optional<double> previous_frame_cpu_seconds;  // absent on the first frame
    std::optional<RgbaImage> screenshot;               // the capture asked for by an earlier frame
};

struct FrameOutput {
    std::optional<std::chrono::milliseconds> repaint_after;  // the earliest request wins
    bool screenshot_request = false;
    bool close_request = false;
    std::optional<int> exit_status;  // end the process at once with this status
    std::vector<std::string> links;  // web addresses that widgets asked to open

    void request_repaint_after(std::chrono::milliseconds delay) {
        if (!repaint_after || delay < *repaint_after) repaint_after = delay;
    }
};

}  // namespace brisken
