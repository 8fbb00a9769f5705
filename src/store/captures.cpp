/*
 * Produces and post-processes page screenshots and builds the text report that carries them.
 * screenshot_page clears out old captures, picks a stamp no existing file uses, runs the headless
 * browser once for the desktop view and once for the mobile view, and post-processes the images.
 * For a local HTML file the mobile view is the page inside a 390-pixel iframe; that view is
 * cropped and its HTML is checked. format_capture_report puts two capture markers first, so
 * extract_capture_paths can find the image paths in the result text.
 */
#include "store/captures.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/fs.h"
#include "platform/system/browser.h"
#include "platform/text.h"
#include "safety/bounded_runner.h"
#include "store/data_root.h"
#include "store/helpers.h"

namespace brisken {
namespace {

namespace fsys = std::filesystem;

constexpr std::string_view no_browser_message =
    "Google Chrome (ou Edge, Brave, Chromium) est nécessaire pour les captures : installez-le dans /Applications.";
constexpr std::string_view timed_out_message = "La capture a dépassé 60 s (page trop lourde ou bloquée).";
constexpr std::string_view no_image_message = "Chrome n'a produit aucune capture pour cette page.";
constexpr std::string_view unreadable_image_template = "Capture illisible : {}";
constexpr std::string_view unwritable_image_template = "Enregistrement de la capture impossible : {}";
constexpr std::string_view ready_template =
    "Captures prêtes : vue ordinateur ({} px) et vue mobile ({} px). Les images te sont montrées dans le message "
    "suivant : examine-les (mise en page, débordements, textes coupés, contrastes, images manquantes, lisibilité "
    "mobile) et corrige ce qui ne va pas avec edit_file ou write_file, puis recapture pour vérifier.";
constexpr std::string_view checks_heading = "Contrôles automatiques :";
constexpr std::string_view no_issue_line = "Contrôles automatiques : aucun problème détecté dans le HTML.";
constexpr std::string_view capture_marker = "[CAPTURE:";

// Passed as both output limits of run_bounded, so a talkative browser cannot grow memory while it
// runs.
constexpr std::size_t browser_output_cap = 4000;
// capture_height clamps every requested height into this range; default_height is used when none
// is given.
constexpr std::int64_t min_height = 600;
constexpr std::int64_t max_height = 6000;
constexpr std::int64_t default_height = 2400;
constexpr std::size_t kept_captures = 98;
// One second more than 30 days: prune_capture_files compares age with a strict less-than, so a
// file exactly 30 days old is still kept.
constexpr std::chrono::seconds max_capture_age{2'592'001};

constexpr std::string_view desktop_suffix = "-ordinateur.png";
constexpr std::string_view mobile_suffix = "-mobile.png";

// --- images ---------------------------------------------------------------

struct Image {
    // Filled by stbi_load, which reports the file's own channel count because decode_png asks for
    // 0 (keep as stored).
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<unsigned char> pixels;  // rows of width * channels bytes
};

// The stb buffer is owned by a unique_ptr with stbi_image_free as its deleter, so it is freed on
// both return paths. The pixels are copied into a vector of width * height * channels bytes.
std::expected<Image, std::string> decode_png(const fsys::path& path) {
    Image image;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels(
        stbi_load(path.c_str(), &image.width, &image.height, &image.channels, 0), stbi_image_free);
    if (!pixels) return std::unexpected(std::string(stbi_failure_reason()));
    const auto size = static_cast<std::size_t>(image.width) * image.height * image.channels;
    image.pixels.assign(pixels.get(), pixels.get() + size);
    return image;
}

// Keeps the leftmost `width` columns of each row. The caller must make sure width is no larger
// than image.width, or the row copy runs past the source row.
Image crop_left(const Image& image, int width) {
    Image cropped{width, image.height, image.channels, {}};
    const auto source_row = static_cast<std::size_t>(image.width) * image.channels;
    const auto kept_row = static_cast<std::size_t>(width) * image.channels;
    cropped.pixels.reserve(kept_row * image.height);
    for (int y = 0; y < image.height; ++y) {
        auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(source_row * y);
        cropped.pixels.insert(cropped.pixels.end(), row, row + static_cast<std::ptrdiff_t>(kept_row));
    }
    return cropped;
}

// Which source pixels make one target pixel along an axis, and how much each
// weighs: a triangle (bilinear) filter widened by the reduction ratio, so a
// reduction averages every source pixel it covers.
struct Taps {
    // Index of the first source pixel used; weights[k] applies to source pixel first + k.
    int first = 0;
    std::vector<float> weights;
};

// Example for 1440 to 1000: ratio and scale are 1.44. For out 0 the centre is 0.72, left clamps
// from -1 to 0, and right is ceil(2.16) = 3. The raw weights 0.847, 0.458 and 0 are normalised to
// about 0.649, 0.351 and 0. When enlarging, scale stays 1 and this is plain bilinear.
std::vector<Taps> triangle_taps(int source, int target) {
    const double ratio = static_cast<double>(source) / target;
    const double scale = std::max(ratio, 1.0);
    std::vector<Taps> taps(static_cast<std::size_t>(target));
    for (int out = 0; out < target; ++out) {
        const double centre = (out + 0.5) * ratio;
        const int left = std::clamp(static_cast<int>(std::floor(centre - scale)), 0, source - 1);
        // Clamping right to at least left + 1 guarantees at least one tap, even at the last pixel.
        const int right = std::clamp(static_cast<int>(std::ceil(centre + scale)), left + 1, source);
        Taps& tap = taps[static_cast<std::size_t>(out)];
        tap.first = left;
        double total = 0;
        for (int i = left; i < right; ++i) {
            const double weight = std::max(0.0, 1.0 - std::abs((i + 0.5 - centre) / scale));
            tap.weights.push_back(static_cast<float>(weight));
            total += weight;
        }
        // When every weight is zero, the output copies the first source pixel. This avoids a
        // division by zero in the normalisation below.
        if (total <= 0) {
            tap.weights.assign(tap.weights.size(), 0.0f);
            tap.weights.front() = 1.0f;
            continue;
        }
        // Normalising makes the weights sum to 1, so a flat colour keeps its value after scaling.
        for (float& weight : tap.weights) weight = static_cast<float>(weight / total);
    }
    return taps;
}

Image scale_to_width(const Image& image, int width) {
    // Keeps the aspect ratio. For example 1440×2400 scaled to width 1000 gives exact 1666.67,
    // which rounds to height 1667; the result is never below 1.
    const double exact = static_cast<double>(width) / image.width * image.height;
    const int height = std::max(1, static_cast<int>(std::lround(exact)));
    const int channels = image.channels;
    const auto columns = triangle_taps(image.width, width);
    const auto rows = triangle_taps(image.height, height);

    // Across first (into floats), then down.
    std::vector<float> across(static_cast<std::size_t>(width) * image.height * channels);
    // The horizontal pass keeps float sums, so rounding to bytes happens only once, after the
    // vertical pass.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < width; ++x) {
            const Taps& tap = columns[static_cast<std::size_t>(x)];
            for (int c = 0; c < channels; ++c) {
                float sum = 0;
                for (std::size_t k = 0; k < tap.weights.size(); ++k)
                    sum += tap.weights[k] *
                           image.pixels[(static_cast<std::size_t>(y) * image.width + tap.first + k) * channels + c];
                across[(static_cast<std::size_t>(y) * width + x) * channels + c] = sum;
            }
        }

    Image scaled{width, height, channels, {}};
    scaled.pixels.resize(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        const Taps& tap = rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                float sum = 0;
                for (std::size_t k = 0; k < tap.weights.size(); ++k)
                    sum += tap.weights[k] * across[((tap.first + k) * width + x) * channels + c];
                // Rounds, then clamps to 0–255, since sums of normalised weights can drift
                // slightly out of byte range.
                scaled.pixels[(static_cast<std::size_t>(y) * width + x) * channels + c] =
                    static_cast<unsigned char>(std::clamp(std::lround(sum), 0L, 255L));
            }
    }
    return scaled;
}

std::expected<void, std::string> write_png(const fsys::path& path, const Image& image) {
    std::string encoded;
    // stb's writer hands over the encoded bytes in pieces; this callback collects them into one
    // string, which is then written with a single fs::write_file call.
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    // The row stride is width * channels, which matches the tightly packed pixel vector.
    if (!stbi_write_png_to_func(append, &encoded, image.width, image.height, image.channels, image.pixels.data(),
                                image.width * image.channels))
        return std::unexpected(std::string("encodage PNG impossible"));
    return fs::write_file(path, encoded);
}

// --- HTML checks ----------------------------------------------------------

std::string unicode_lower(std::string_view text) {
    // ICU takes 32-bit lengths, so longer text falls back to ASCII lowering. Otherwise the root
    // locale gives language-neutral case mappings.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return text::ascii_lower(text);
    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return lowered;
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    // Counts non-overlapping matches by resuming the search after each hit.
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Expects already-lowered text, so "ALT=" also counts. The tag is taken as the text after "<img",
// up to the first '>' or the next "<img", whichever comes first.
std::size_t images_without_alt(std::string_view lowered) {
    std::size_t missing = 0;
    constexpr std::string_view img = "<img";
    for (std::size_t at = lowered.find(img); at != std::string_view::npos;) {
        std::size_t next = lowered.find(img, at + img.size());
        std::string_view piece = lowered.substr(at + img.size(), next == std::string_view::npos ? next : next - at - img.size());
        std::string_view tag = piece.substr(0, piece.find('>'));
        if (tag.find("alt=") == std::string_view::npos) ++missing;
        at = next;
    }
    return missing;
}

// Values that need no local file: anchors, URLs with a scheme or protocol-relative, and values
// that still contain template placeholders.
bool is_remote_or_generated(std::string_view value) {
    static constexpr std::array<std::string_view, 8> prefixes = {"#",     "//",      "http:", "https:",
                                                                "data:", "mailto:", "tel:",  "javascript:"};
    for (std::string_view prefix : prefixes)
        if (value.starts_with(prefix)) return true;
    return value.find("{{") != std::string_view::npos || value.find("${") != std::string_view::npos;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view value) {
    std::string decoded;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded; any other '%' is kept as it is. For
        // example "a%2" stays "a%2".
        if (value[i] == '%' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 && hex_digit(value[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2])));
            i += 2;
        } else {
            decoded.push_back(value[i]);
        }
    }
    return decoded;
}

bool path_exists(const fsys::path& path) {
    struct stat info {};
    // stat follows links, so a link whose target is missing counts as absent.
    return ::stat(path.c_str(), &info) == 0;
}

// A browser loads "my%20logo.png" from "my logo.png": either spelling counts as present.
bool local_target_exists(const fsys::path& folder, std::string_view target) {
    // The target is tried first as written, then percent-decoded, but only if it contains a '%'.
    if (path_exists(folder / fsys::path(std::string(target)))) return true;
    return target.find('%') != std::string_view::npos && path_exists(folder / fsys::path(percent_decoded(target)));
}

void check_local_targets(std::string_view html, std::string_view attribute, const fsys::path& folder,
                         std::vector<std::string>& issues) {
    // Searches the original HTML, not the lowered copy, because file names are case-sensitive. As
    // a result the attribute itself must appear in lower case. Each search resumes one byte after
    // the previous hit.
    for (std::size_t at = html.find(attribute); at != std::string_view::npos; at = html.find(attribute, at + 1)) {
        std::size_t start = at + attribute.size();
        std::size_t end = html.find('"', start);
        // The value runs up to the next double quote; an unclosed quote takes the rest of the
        // document.
        std::string_view value = text::trim(html.substr(start, end == std::string_view::npos ? end : end - start));
        if (value.empty() || is_remote_or_generated(value)) continue;
        // The query and fragment are dropped before the check: "style.css?v=2" is looked up as
        // "style.css".
        std::string_view target = value.substr(0, value.find_first_of("?#"));
        if (!local_target_exists(folder, target)) issues.push_back(fmt::format("Ressource locale introuvable : {}", value));
    }
}

// --- capture files --------------------------------------------------------

bool is_capture_name(std::string_view name) {
    // Neither suffix ends the other, so at most one suffix matches. The name must then be a
    // non-empty run of digits followed by that suffix, which excludes the temporary
    // "<stamp>-cadre-mobile.html" frame.
    for (std::string_view suffix : {desktop_suffix, mobile_suffix}) {
        if (!name.ends_with(suffix)) continue;
        std::string_view stamp = name.substr(0, name.size() - suffix.size());
        return !stamp.empty() && std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

// The millisecond stamp of a new capture, moved on while a capture of the same
// stamp exists, so two captures of one millisecond never share their files.
std::uint64_t fresh_stamp(const fsys::path& folder) {
    // Both names are checked, so a stamp is skipped even when only one of its two files is left.
    auto stamp = static_cast<std::uint64_t>(now_millis());
    while (path_exists(folder / fmt::format("{}{}", stamp, desktop_suffix)) ||
           path_exists(folder / fmt::format("{}{}", stamp, mobile_suffix)))
        ++stamp;
    return stamp;
}

// Escapes the URL so it cannot end the double-quoted src attribute of the frame page early.
std::string escape_attribute(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '"': escaped += "&quot;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped.push_back(c);
        }
    }
    return escaped;
}

// The mobile view of a local page: the page in a 390-pixel frame.
std::string mobile_frame_page(std::string_view url, std::uint32_t height) {
    // The frame is 390 wide, but capture_local_page shoots it in a 500-wide window;
    // postprocess_capture_image then crops the image to the frame's 390 columns.
    return fmt::format(
        "<!doctype html><html><body style=\"margin:0;background:#fff\"><iframe src=\"{}\" "
        "style=\"width:{}px;height:{}px;border:0;display:block\"></iframe></body></html>",
        escape_attribute(url), mobile_frame_width, height);
}

std::vector<std::string> local_page_issues(const fsys::path& html_path) {
    auto html = fs::read_file(html_path);
    // A file that cannot be read, or is not valid UTF-8, yields no issues rather than an error,
    // since the captures themselves have succeeded.
    if (!html || !text::is_valid_utf8(*html)) return {};
    fsys::path folder = html_path.parent_path();
    // A bare file name has an empty parent, so "." stands for the current folder when resources
    // are resolved.
    return check_capture_html(*html, folder.empty() ? fsys::path(".") : folder);
}

std::expected<CaptureResult, std::string> capture_local_page(std::string_view url, const fsys::path& html_path,
                                                             std::uint32_t height, const fsys::path& folder,
                                                             std::uint64_t stamp, CaptureResult result) {
    // The frame file takes the capture's stamp, so it shares no name with a concurrent capture in
    // the same folder.
    const fsys::path frame = folder / fmt::format("{}-cadre-mobile.html", stamp);
    if (auto written = fs::write_file(frame, mobile_frame_page(url, height)); !written)
        return std::unexpected(written.error());
    auto captured = run_headless_capture(file_url_from_path(frame), mobile_window_width, height, result.mobile_path);
    std::error_code ignored;
    // The frame is removed before the capture's result is checked, so it is deleted whether the
    // browser run succeeded or failed; a failed removal is ignored.
    fsys::remove(frame, ignored);
    if (!captured) return std::unexpected(captured.error());
    if (auto cropped = postprocess_capture_image(result.mobile_path, CaptureView::Mobile); !cropped)
        return std::unexpected(cropped.error());
    result.issues = local_page_issues(html_path);
    result.mobile_width = mobile_frame_width;
    return result;
}

}  // namespace

fsys::path capture_dir() { return data_dir() / "captures"; }

std::uint32_t capture_height(std::optional<std::int64_t> requested) {
    // For example, 100 becomes 600, 10000 becomes 6000, and an absent value becomes 2400. Negative
    // requests are clamped before the unsigned cast.
    return static_cast<std::uint32_t>(std::clamp(requested.value_or(default_height), min_height, max_height));
}

std::expected<CaptureResult, std::string> screenshot_page(std::string_view url,
                                                          const std::optional<fsys::path>& html_path,
                                                          std::optional<std::int64_t> requested_height) {
    const std::uint32_t height = capture_height(requested_height);
    const fsys::path folder = capture_dir();
    if (auto created = fs::create_dirs(folder); !created) return std::unexpected(created.error());
    // Pruning runs before the new stamp is chosen, so the files of this capture are never among
    // those deleted.
    prune_capture_files(folder, fsys::file_time_type::clock::now());

    const std::uint64_t stamp = fresh_stamp(folder);
    CaptureResult result;
    result.desktop_path = folder / fmt::format("{}{}", stamp, desktop_suffix);
    result.mobile_path = folder / fmt::format("{}{}", stamp, mobile_suffix);

    if (auto captured = run_headless_capture(url, desktop_window_width, height, result.desktop_path); !captured)
        return std::unexpected(captured.error());
    // The desktop image is 1440 wide, so here it is always scaled down to 1000.
    if (auto scaled = postprocess_capture_image(result.desktop_path, CaptureView::Desktop); !scaled)
        return std::unexpected(scaled.error());

    // A local page's mobile view goes through the frame, the crop and the HTML checks.
    if (html_path) return capture_local_page(url, *html_path, height, folder, stamp, std::move(result));

    // For a web address the mobile image is kept as the browser wrote it, at the window's 500
    // pixels, and there are no issues to report.
    if (auto captured = run_headless_capture(url, mobile_window_width, height, result.mobile_path); !captured)
        return std::unexpected(captured.error());
    result.mobile_width = mobile_window_width;
    return result;
}

std::expected<void, std::string> run_headless_capture(std::string_view url, std::uint32_t width,
                                                      std::uint32_t height, const fsys::path& output,
                                                      std::uint64_t time_limit_seconds) {
    // A fresh profile per run: captures running at the same time never share one.
    auto profile = fs::TempDir::create("brisken-chrome-profile");
    if (!profile) return std::unexpected(profile.error());
    auto command = sys::headless_capture_command(url, width, height, output, profile->path());
    if (!command) return std::unexpected(std::string(no_browser_message));
    auto run = run_bounded(std::move(*command), time_limit_seconds, browser_output_cap, browser_output_cap);
    if (!run) return std::unexpected(run.error());
    if (run->timed_out) return std::unexpected(std::string(timed_out_message));
    struct stat info {};
    // Success is judged by the output file, not the process's exit status: a regular file, after
    // links are followed, must exist at `output`.
    if (::stat(output.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(std::string(no_image_message));
    return {};
}

std::expected<void, std::string> postprocess_capture_image(const fsys::path& path, CaptureView view) {
    auto image = decode_png(path);
    if (!image) return std::unexpected(fmt::format(fmt::runtime(unreadable_image_template), image.error()));
    // Cropping comes first. A cropped mobile image (390) is never wider than 1000, so in practice
    // only desktop images reach the scaling step.
    if (view == CaptureView::Mobile && image->width > static_cast<int>(mobile_frame_width))
        *image = crop_left(*image, static_cast<int>(mobile_frame_width));
    if (image->width > static_cast<int>(stored_desktop_width))
        *image = scale_to_width(*image, static_cast<int>(stored_desktop_width));
    if (auto written = write_png(path, *image); !written)
        return std::unexpected(fmt::format(fmt::runtime(unwritable_image_template), written.error()));
    return {};
}

std::vector<std::string> check_capture_html(std::string_view html, const fsys::path& page_folder) {
    std::vector<std::string> issues;
    // Tag checks use the lowered copy so "<TITLE>" or "<H1" still match.
    const std::string lowered = unicode_lower(html);
    if (lowered.find("name=\"viewport\"") == std::string::npos && lowered.find("name='viewport'") == std::string::npos)
        issues.emplace_back("Balise <meta name=\"viewport\"> absente : la page ne s'adaptera pas au mobile.");
    if (lowered.find("<title") == std::string::npos) issues.emplace_back("Balise <title> absente.");
    if (std::size_t headings = count_occurrences(lowered, "<h1"); headings == 0)
        issues.emplace_back("Aucun titre <h1>.");
    else if (headings > 1)
        issues.push_back(fmt::format("{} titres <h1> (un seul recommandé).", headings));
    if (std::size_t missing = images_without_alt(lowered); missing > 0)
        issues.push_back(fmt::format("{} image(s) sans attribut alt.", missing));
    check_local_targets(html, "src=\"", page_folder, issues);
    check_local_targets(html, "href=\"", page_folder, issues);
    // std::unique only collapses consecutive identical lines. For example, the same missing file
    // named twice in a row is reported once, while repeats further apart remain.
    issues.erase(std::unique(issues.begin(), issues.end()), issues.end());
    return issues;
}

std::string format_capture_report(const CaptureResult& result) {
    // The two markers must be whole lines at the start; extract_capture_paths reads them back in
    // this same order: desktop, then mobile.
    std::string report = fmt::format("{}{}]\n{}{}]\n", capture_marker, result.desktop_path.string(), capture_marker,
                                     result.mobile_path.string());
    report += fmt::format(fmt::runtime(ready_template), desktop_window_width, result.mobile_width);
    // When there are no issues, the report ends with a line saying no problem was found, in place
    // of the heading.
    if (result.issues.empty()) return report + "\n" + std::string(no_issue_line);
    report += "\n";
    report += checks_heading;
    for (const std::string& issue : result.issues) report += fmt::format("\n- {}", issue);
    return report;
}

std::vector<std::string> extract_capture_paths(std::string_view text) {
    std::vector<std::string> paths;
    for (;;) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A '\r' is dropped only before a '\n', so CRLF text works. For example "
        // [CAPTURE:/a.png]\r\n" gives "/a.png".
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        line = text::trim(line);
        if (line.starts_with(capture_marker)) {
            line.remove_prefix(capture_marker.size());
            // A line without the closing ']' is ignored. "[CAPTURE:]" yields an empty path.
            if (line.ends_with(']')) paths.emplace_back(line.substr(0, line.size() - 1));
        }
        if (end == std::string_view::npos) return paths;
        text.remove_prefix(end + 1);
    }
}

std::string file_url_from_path(const fsys::path& path) {
    std::string url = "file://";
    // Only five characters are encoded. Encoding '%' keeps a literal "%20" in a file name from
    // being read back as a space.
    for (char c : text::decode_lossy(path.native())) {
        switch (c) {
        case ' ': url += "%20"; break;
        case '"': url += "%22"; break;
        case '#': url += "%23"; break;
        case '%': url += "%25"; break;
        case '?': url += "%3F"; break;
        default: url.push_back(c);
        }
    }
    return url;
}

std::vector<CaptureFile> list_capture_files(const fsys::path& folder) {
    std::vector<CaptureFile> files;
    std::error_code error;
    // The listing stops at the first iteration error, and keeps whatever entries it has gathered
    // so far.
    for (fsys::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fsys::directory_entry& entry = *it;
        if (!is_capture_name(entry.path().filename().native())) continue;
        std::error_code status_error;
        // symlink_status does not follow links, so a link is never listed or deleted through its
        // target.
        if (!fsys::is_regular_file(entry.symlink_status(status_error)) || status_error) continue;
        auto modified = fsys::last_write_time(entry.path(), status_error);
        if (status_error) continue;
        files.push_back({entry.path(), modified});
    }
    return files;
}

void prune_capture_files(const fsys::path& folder, fsys::file_time_type now) {
    std::vector<CaptureFile> files = list_capture_files(folder);
    // Newest first. The stable sort keeps the listing order among files with the same time.
    std::stable_sort(files.begin(), files.end(),
                     [](const CaptureFile& a, const CaptureFile& b) { return a.modified > b.modified; });
    for (std::size_t position = 0; position < files.size(); ++position) {
        // A file whose time lies in the future gives a negative age and counts as young.
        const bool young = now - files[position].modified < max_capture_age;
        // A file is deleted when it is beyond the 98th position or old enough. When all pairs are
        // complete, 98 files are 49 captures.
        if (position < kept_captures && young) continue;
        std::error_code ignored;
        fsys::remove(files[position].path, ignored);
    }
}

}  // namespace brisken
