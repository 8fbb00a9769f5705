#include "tools/local_file_url.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/text.h"
#include "safety/paths.h"
#include "tools/path_parts.h"

namespace brisken {
namespace {

constexpr std::array<std::string_view, 11> viewable_extensions = {"md",  "htm", "html", "svg",  "pdf", "png",
                                                                  "jpg", "jpeg", "gif", "webp", "csv"};

// Gives the value of one hexadecimal digit in either case, or -1 so that the caller copies a
// malformed escape as plain text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' followed by two hex digits becomes one byte, so "%20" becomes a space. A pair such
        // as "%zz" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return text::decode_lossy(bytes);
}

bool has_viewable_name(std::string_view reference) {
    const std::vector<PathPart> parts = path_parts(reference);
    // Only an ordinary name can qualify; a last part of any other kind is refused.
    if (parts.empty() || parts.back().kind != PartKind::Normal) return false;
    const std::string_view name = parts.back().text;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string extension = text::ascii_lower(name.substr(dot + 1));
    return std::ranges::find(viewable_extensions, extension) != viewable_extensions.end();
}

bool regular_file_at(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<std::filesystem::path> resolve_local_file_url(const std::filesystem::path& project,
                                                            std::string_view reference) {
    const std::string_view trimmed = text::trim(reference);
    std::string local;
    if (trimmed.starts_with("file://"))
        local = percent_decode(trimmed.substr(7));
    else if (trimmed.find("://") != std::string_view::npos)
        return std::nullopt;
    else
        local = std::string(trimmed);

    // A NUL byte (or "%00") would cut the name the system opens: "x.env%00.md" is x.env.
    if (local.find('\0') != std::string::npos || !has_viewable_name(local)) return std::nullopt;
    auto root = real_path(project);
    if (!root) return std::nullopt;
    auto file = real_path(join_text(*root, local));
    // Comparing real paths means that a link inside the project pointing outside resolves to its
    // target and is refused. stat follows links, so the target itself must be a regular file.
    if (!file || !path_starts_with(*file, *root) || !regular_file_at(*file)) return std::nullopt;
    return std::move(*file);
}

}  // namespace brisken
