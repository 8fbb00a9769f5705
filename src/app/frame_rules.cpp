/*
 * The window's frame rules, runnable without a window: each step reads the frame's FrameInput and
 * the shared AppState and writes its requests into the FrameOutput. A benchmark run collects the
 * previous frames' CPU times, asks for immediate repaints, and after the warm-up and the requested
 * count prints one BENCH line and sets exit status 0. A screenshot run asks for a capture once, at
 * a fixed frame, then writes it when a later frame brings it; it closes on success, exits with 2
 * on failure and with 3 past the time limit. Dropped files join the attachments without
 * duplicates, and links requested by widgets are drained from the output and opened.
 */
#include "app/frame_rules.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <numeric>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <stb_image_write.h>

#include "platform/text.h"

namespace brisken {
namespace {

using std::chrono::milliseconds;

// Joined into one write and flushed at once, so the line is complete on the stream even when an
// exit status set in the same frame ends the process right after.
void print_line(std::FILE* stream, const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Components as paths compare them: repeated separators, "." after the first
// component and a trailing separator do not count.
std::vector<std::string_view> components(const std::string& text) {
    // Example: "/a//b/./c/" gives "/", "a", "b", "c"; "./a" keeps its leading "." and gives ".",
    // "a", so it differs from "a". ".." is kept as written and never resolved.
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    if (rest.starts_with('/')) parts.push_back("/");
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        // Only a "." that follows another component is dropped; a leading one stays a component of
        // its own.
        bool current_dir_inside = part == "." && !parts.empty();
        if (!part.empty() && !current_dir_inside) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return parts;
}

enum class ImageFormat { Png, Jpeg, Bmp, Tga };

// Matched on the lowercased extension without its dot, so "shot.PNG" and "shot.jpeg" both resolve;
// "shot" or "shot.gif" return the message instead.
std::expected<ImageFormat, std::string> format_for(const std::filesystem::path& target) {
    static const std::map<std::string, ImageFormat> formats = {
        {"png", ImageFormat::Png}, {"jpg", ImageFormat::Jpeg}, {"jpeg", ImageFormat::Jpeg},
        {"bmp", ImageFormat::Bmp}, {"tga", ImageFormat::Tga},
    };
    std::string extension = target.extension().string();
    if (extension.empty()) return std::unexpected(fmt::format("the file name {} has no image extension", target.string()));
    // substr(1) is valid here because a non-empty extension from std::filesystem always starts
    // with the dot.
    auto found = formats.find(text::ascii_lower(std::string_view(extension).substr(1)));
    if (found == formats.end())
        return std::unexpected(fmt::format("the file extension {} names no supported image format (png, jpg, bmp, tga)", extension));
    return found->second;
}

// Returns the writer's result, where zero means failure; pixels are always given as 4 channels,
// PNG with a packed row stride of width × 4 and JPEG at quality 95.
int encode(ImageFormat format, const std::string& path, const RgbaImage& image) {
    const void* pixels = image.pixels.data();
    switch (format) {
    case ImageFormat::Png: return stbi_write_png(path.c_str(), image.width, image.height, 4, pixels, image.width * 4);
    case ImageFormat::Jpeg: return stbi_write_jpg(path.c_str(), image.width, image.height, 4, pixels, 95);
    case ImageFormat::Bmp: return stbi_write_bmp(path.c_str(), image.width, image.height, 4, pixels);
    case ImageFormat::Tga: return stbi_write_tga(path.c_str(), image.width, image.height, 4, pixels);
    }
    // Reached by no listed format; zero reports it as a failed write.
    return 0;
}

}  // namespace

// Compact below 1000 points of inner width: 999.5 is compact, 1000 is not.
bool is_compact(WindowSize screen) { return screen.width < compact_width_below; }

// The first true fact decides, so a screenshot run that also has work in flight repaints every 16
// ms, not 50; nullopt asks for no timed repaint at all.
std::optional<milliseconds> repaint_delay(const RepaintFacts& facts) {
    if (facts.screenshot_run) return milliseconds(16);
    if (facts.work_in_flight) return milliseconds(50);
    if (facts.scheduled_tasks) return milliseconds(30'000);
    return std::nullopt;
}

// Taken by value and sorted in place; for even counts the median is the upper middle one (4 frames
// → index 2), and p95 uses index n × 95 / 100 clamped to the last, so 10 frames → index 9 and 1
// frame → index 0.
BenchReport bench_report(std::vector<float> measured) {
    BenchReport report;
    report.frames = measured.size();
    if (measured.empty()) return report;
    std::sort(measured.begin(), measured.end());
    const std::size_t n = measured.size();
    report.mean = std::accumulate(measured.begin(), measured.end(), 0.0f) / static_cast<float>(n);
    report.median = measured[n / 2];
    report.p95 = measured[std::min(n * 95 / 100, n - 1)];
    report.max = measured.back();
    return report;
}

// The labels are fixed text; an all-zero report prints "images=0" and 0.00 for every time.
std::string format_bench_line(const BenchReport& report) {
    return fmt::format("BENCH images={} moyenne={:.2f}ms mediane={:.2f}ms p95={:.2f}ms max={:.2f}ms", report.frames,
                       report.mean, report.median, report.p95, report.max);
}

// Compares only the text of the components, without touching the file system, so links and ".."
// are not resolved.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::string a_text = a.string();
    std::string b_text = b.string();
    return components(a_text) == components(b_text);
}

// A linear scan over every attachment; the spelling kept is the first one seen, and a later equal
// path is dropped.
void attach_file(std::vector<std::filesystem::path>& attachments, const std::filesystem::path& path) {
    for (const auto& attached : attachments)
        if (same_path_components(attached, path)) return;
    attachments.push_back(path);
}

std::expected<void, std::string> write_screenshot(const std::filesystem::path& target, const RgbaImage& image) {
    // The format is checked first, so a bad extension creates no folder and writes nothing.
    auto format = format_for(target);
    if (!format) return std::unexpected(format.error());
    // The size is computed in size_t, and a buffer whose length is not width × height × 4 is
    // refused before any file is touched.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return std::unexpected(std::string("the capture holds no image"));
    std::error_code error;
    // The error_code overload reports failure through `error` instead of throwing.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), error);
    if (error) return std::unexpected(fmt::format("cannot create {}: {}", target.parent_path().string(), error.message()));
    // Cleared so that a non-zero errno after a failed encode comes from this write; with none
    // left, the message falls back to "encoding error".
    errno = 0;
    if (!encode(*format, target.string(), image)) {
        int cause = errno;
        return std::unexpected(fmt::format("cannot write {}: {}", target.string(),
                                           cause ? std::generic_category().message(cause) : "encoding error"));
    }
    return {};
}

bool bench_has_nothing_to_measure(const AppState& state) {
    // True only for a benchmark run (frame times present) that asked for zero frames.
    return state.bench_frame_times && state.bench_frames == 0;
}

void print_empty_bench_report() { print_line(stdout, format_bench_line(BenchReport{})); }

void bench_step(AppState& state, const FrameInput& input, FrameOutput& output) {
    if (!state.bench_frame_times) return;
    std::vector<float>& times = *state.bench_frame_times;
    // The first frame has no previous CPU time, so it adds no sample; times are stored in
    // milliseconds.
    if (input.previous_frame_cpu_seconds) times.push_back(static_cast<float>(*input.previous_frame_cpu_seconds * 1000.0));
    // Counted past the warm-up, so that a count near the top of the 64-bit
    // range cannot wrap round to a report before the warm-up is over.
    if (times.size() >= bench_warmup_frames && times.size() - bench_warmup_frames >= state.bench_frames) {
        // With a warm-up of 20 and 10 requested frames, this runs once 30 samples are stored and
        // reports samples 20 to 29.
        std::vector<float> measured(times.begin() + static_cast<std::ptrdiff_t>(bench_warmup_frames), times.end());
        print_line(stdout, format_bench_line(bench_report(std::move(measured))));
        output.exit_status = 0;
        return;
    }
    // A zero delay keeps frames coming back to back until the report is printed.
    output.request_repaint_after(milliseconds(0));
}

void screenshot_step(AppState& state, const FrameInput& input, FrameOutput& output) {
    if (!state.screenshot_target) return;
    // screenshot_requested makes the request a one-time event: from frame 120 on, only the first
    // frame asks.
    if (state.frame_counter >= screenshot_at_frame && !state.screenshot_requested) {
        output.screenshot_request = true;
        state.screenshot_requested = true;
    }
    // The capture is written only if no earlier step of this frame has already asked to exit or
    // close.
    if (input.screenshot && !output.exit_status && !output.close_request) {
        if (auto written = write_screenshot(*state.screenshot_target, *input.screenshot); written) {
            print_line(stdout, fmt::format("Screenshot saved: {}", state.screenshot_target->string()));
            output.close_request = true;
        } else {
            print_line(stderr, fmt::format("Screenshot failed: {}", written.error()));
            output.exit_status = 2;
        }
        // Returning here skips the time-limit check in the frame that handled the capture.
        return;
    }
    // Measured from started_at: past 40 s without a written capture, the run exits with 3.
    if (input.now - state.started_at > screenshot_time_limit) {
        print_line(stderr, "Screenshot timed out");
        output.exit_status = 3;
    }
}

void dropped_files_step(AppState& state, const FrameInput& input) {
    // Each path is checked against everything attached so far, including earlier paths of the same
    // drop.
    for (const auto& path : input.dropped_files) attach_file(state.attachments, path);
}

void open_links_step(AppState& state, FrameOutput& output, const LinkOpener& open) {
    // Moved out, then cleared, so the output always leaves this step with no links, whether or not
    // they open.
    std::vector<std::string> links = std::move(output.links);
    output.links.clear();
    for (const std::string& address : links)
        if (auto opened = open(address); !opened) state.status_line = opened.error();
}

}  // namespace brisken
