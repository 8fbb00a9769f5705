#pragma once
// The headless rules of the window's frame: when to draw again, the
// screenshot and benchmark runs, dropped files and the links asked for.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/frame_io.h"

namespace brisken {

inline constexpr float compact_width_below = 1000;
inline constexpr std::uint64_t screenshot_at_frame = 120;
inline constexpr std::chrono::seconds screenshot_time_limit{40};
inline constexpr std::size_t bench_warmup_frames = 20;

bool is_compact(WindowSize screen);

// What keeps the window drawing on its own besides input.
struct RepaintFacts {
    bool screenshot_run = false;
    bool work_in_flight = false;   // a background job of the window is running
    bool scheduled_tasks = false;  // at least one scheduled task is loaded
};

// Screenshot run 16 ms, work in flight 50 ms, scheduled tasks 30 s; else none.
std::optional<std::chrono::milliseconds> repaint_delay(const RepaintFacts& facts);

struct BenchReport {
    std::size_t frames = 0;
    float mean = 0;
    float median = 0;
    float p95 = 0;
    float max = 0;
    bool operator==(const BenchReport&) const = default;
};

// Over the frame times left after the warm-up; all zero when none are left.
BenchReport bench_report(std::vector<float> measured);
// "BENCH images=10 moyenne=1.23ms mediane=…ms p95=…ms max=…ms"
std::string format_bench_line(const BenchReport& report);

// Appends `path` unless an equal path (component by component) is there.
void attach_file(std::vector<std::filesystem::path>& attachments, const std::filesystem::path& path);
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// Writes the capture in the format its extension names (png, jpg/jpeg, bmp,
// tga), creating the missing folders; the error says what went wrong.
std::expected<void, std::string> write_screenshot(const std::filesystem::path& target, const RgbaImage& image);

// A benchmark of zero frames reports at once, without drawing any.
bool bench_has_nothing_to_measure(const AppState& state);
void print_empty_bench_report();

// Frame steps of the special runs and of the dropped files; each prints its
// report lines itself and sets the exit or close request in `output`.
void bench_step(AppState& state, const FrameInput& input, FrameOutput& output);
void screenshot_step(AppState& state, const FrameInput& input, FrameOutput& output);
void dropped_files_step(AppState& state, const FrameInput& input);

// Hands each requested address to `open`; a refusal becomes the status line.
using LinkOpener = std::function<std::expected<void, std::string>(const std::string& address)>;
void open_links_step(AppState& state, FrameOutput& output, const LinkOpener& open);

}  // namespace brisken
