/*
 * Three stateless helpers for the phone companion. One maps a file extension to a Content-Type
 * value, one turns a file timestamp into Unix seconds, and one pulls the marked targets out of a
 * tool line.
 */
#include "remote/companion_helpers.h"

#include <chrono>

#include "platform/text.h"

namespace brisken {

std::optional<std::string_view> content_type_for_extension(std::string_view extension) {
    struct Row {
        std::string_view extension;
        std::string_view content_type;
    };
    static constexpr Row rows[] = {
        {"md", "text/markdown; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"csv", "text/csv; charset=utf-8"},
        {"tsv", "text/tab-separated-values; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    };
    // Lower-casing first lets "PDF" and "pdf" find the same row. The table holds extensions
    // without their dot, so ".pdf" finds nothing.
    const std::string lower = text::ascii_lower(extension);
    for (const Row& row : rows)
        if (row.extension == lower) return row.content_type;
    return std::nullopt;
}

std::uint64_t unix_seconds_of(std::filesystem::file_time_type time) {
    // The file clock's epoch need not be the Unix one, so the time goes through the system clock
    // first. duration_cast then truncates toward zero, and any negative count becomes 0.
    const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::vector<std::string> tool_targets(std::string_view line) {
    static constexpr std::string_view marker = "|TARGET:";
    std::vector<std::string> targets;
    std::size_t from = 0;
    for (;;) {
        const std::size_t start = line.find(marker, from);
        if (start == std::string_view::npos) break;
        const std::size_t text_start = start + marker.size();
        // A target ends at the first "]" after its marker. For "x|TARGET: a.md ]y|TARGET:b]" the
        // loop yields "a.md" and then "b", because each search resumes after the previous "]".
        const std::size_t end = line.find(']', text_start);
        if (end == std::string_view::npos) break;
        const std::string_view target = text::trim(line.substr(text_start, end - text_start));
        if (!target.empty()) targets.emplace_back(target);
        from = end + 1;
    }
    return targets;
}

}  // namespace brisken
