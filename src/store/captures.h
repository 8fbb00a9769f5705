#pragma once
// Page captures: a web page or a local HTML file photographed by a headless
// browser as a desktop view and a mobile view, stored in data/captures, with
// a few automatic checks of a local page's HTML. The report's first two lines
// are capture markers, through which the agent loop and the chat view find
// the images.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

struct CaptureResult {
    std::filesystem::path desktop_path;
    std::filesystem::path mobile_path;
    std::vector<std::string> issues;  // HTML checks in check order; empty for a web address
    std::uint32_t mobile_width = 0;   // 390 for a local file, 500 for a web address
};

struct CaptureFile {
    std::filesystem::path path;
    std::filesystem::file_time_type modified;
};

inline constexpr std::uint32_t desktop_window_width = 1440;
inline constexpr std::uint32_t mobile_window_width = 500;
inline constexpr std::uint32_t mobile_frame_width = 390;
inline constexpr std::uint32_t stored_desktop_width = 1000;
inline constexpr std::uint64_t capture_time_limit_seconds = 60;

// data/captures under the data root.
std::filesystem::path capture_dir();

// Photographs `url` (http, https, or the file URL of `html_path`). The height
// is raised to 600 and lowered to 6000 pixels; 2400 when absent.
std::expected<CaptureResult, std::string> screenshot_page(std::string_view url,
                                                          const std::optional<std::filesystem::path>& html_path,
                                                          std::optional<std::int64_t> height);

// The tool's result text: two capture markers, then the report.
std::string format_capture_report(const CaptureResult& result);

// Paths of the lines that are exactly a marker "[CAPTURE:path]" once trimmed, in text order.
std::vector<std::string> extract_capture_paths(std::string_view text);

// "file://" and the path, with space, '"', '#', '%' and '?' percent-encoded.
std::string file_url_from_path(const std::filesystem::path& path);

// The height the windows are given.
std::uint32_t capture_height(std::optional<std::int64_t> requested);

// One browser run writing a PNG of the window to `output`; fails when it takes
// longer than `time_limit_seconds` or writes no image.
std::expected<void, std::string> run_headless_capture(std::string_view url, std::uint32_t width,
                                                      std::uint32_t height, const std::filesystem::path& output,
                                                      std::uint64_t time_limit_seconds = capture_time_limit_seconds);

// Crops a mobile view to its left 390 pixels, then scales anything wider than
// 1000 pixels down to 1000, and writes the PNG back in place.
enum class CaptureView { Desktop, Mobile };
std::expected<void, std::string> postprocess_capture_image(const std::filesystem::path& image, CaptureView view);

// Issues of a local page: viewport, title, h1 count, images without alt, and
// local files that `src="` or `href="` name but that do not exist beside it.
std::vector<std::string> check_capture_html(std::string_view html, const std::filesystem::path& page_folder);

// The "<digits>-ordinateur.png" and "<digits>-mobile.png" regular files of the folder.
std::vector<CaptureFile> list_capture_files(const std::filesystem::path& folder);

// Keeps the 98 newest capture images younger than 30 days, deletes the others.
void prune_capture_files(const std::filesystem::path& folder, std::filesystem::file_time_type now);

}  // namespace brisken
