#pragma once
// Paths read component by component, the way the file tools compare them:
// "a//b" and "a/./b" are the same path, ".." is a component of its own (never
// applied to the text), and a prefix is a whole-component prefix ("/p/ab" does
// not start with "/p/a").
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

enum class PartKind { Root, CurDir, ParentDir, Normal };

struct PathPart {
    PartKind kind;
    std::string_view text;  // the bytes of the component ("/" for the root)
};

// Empty components and "." components are dropped, except a "." that begins a
// relative path ("./a", "."), which is a CurDir component.
std::vector<PathPart> path_parts(std::string_view path);

// The names of `path` (every component but the root), "." dropped.
std::vector<std::string_view> path_names(std::string_view path);

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// `path` equals `prefix` or lies below it.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);
std::size_t path_depth(const std::filesystem::path& path);
// Component by component, each component's bytes compared in order.
std::strong_ordering compare_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// The components of `path` after those of `base`, joined by "/" (the empty
// text when they are equal); nothing when `path` does not start with `base`.
std::optional<std::string> strip_path_prefix(const std::filesystem::path& path, const std::filesystem::path& base);

// `base` joined with a relative text; an absolute text replaces `base`.
std::filesystem::path join_text(const std::filesystem::path& base, std::string_view relative);
// `base` joined with names, one separator between each.
std::filesystem::path join_names(const std::filesystem::path& base, const std::vector<std::string_view>& names);

// The path's bytes as text, invalid UTF-8 replaced.
std::string lossy(const std::filesystem::path& path);

}  // namespace brisken
