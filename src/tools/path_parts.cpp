/*
 * Splits slash-separated path bytes into typed components, without touching the disk. Comparison,
 * prefix, depth and join helpers are built on that split, so each of them treats "a//b" and
 * "a/./b" alike. path_parts is the only parser; the other helpers compare or join its output.
 */
#include "tools/path_parts.h"

#include <algorithm>

#include "platform/text.h"

namespace brisken {

namespace stdfs = std::filesystem;

std::vector<PathPart> path_parts(std::string_view path) {
    std::vector<PathPart> parts;
    std::size_t pos = 0;
    // A leading slash yields a Root part while pos stays 0, and the loop then drops the empty name
    // before the slash. For "/a" this gives Root "/", then an empty name at 0 is dropped, then
    // Normal "a" from pos 1.
    if (path.starts_with('/')) {
        parts.push_back({PartKind::Root, path.substr(0, 1)});
    } else if (path == "." || path.starts_with("./")) {
        parts.push_back({PartKind::CurDir, path.substr(0, 1)});
        pos = 1;
    }
    while (pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(pos, end - pos);
        if (name == "..")
            parts.push_back({PartKind::ParentDir, name});
        else if (!name.empty() && name != ".")
            parts.push_back({PartKind::Normal, name});
        // At the last name, end is path.size(), so pos goes one past the end and the loop stops; a
        // trailing slash adds nothing.
        pos = end + 1;
    }
    return parts;
}

std::vector<std::string_view> path_names(std::string_view path) {
    std::vector<std::string_view> names;
    for (const PathPart& part : path_parts(path))
        if (part.kind != PartKind::Root && part.kind != PartKind::CurDir) names.push_back(part.text);
    return names;
}

namespace {

bool part_equal(const PathPart& a, const PathPart& b) { return a.kind == b.kind && a.text == b.text; }

}  // namespace

bool same_path(const stdfs::path& a, const stdfs::path& b) {
    const auto left = path_parts(a.native());
    const auto right = path_parts(b.native());
    // Kind and text must both match, so "/a" and "a" differ. ".." is never applied, so "a/../b"
    // differs from "b".
    return std::ranges::equal(left, right, part_equal);
}

bool path_starts_with(const stdfs::path& path, const stdfs::path& prefix) {
    const auto whole = path_parts(path.native());
    const auto head = path_parts(prefix.native());
    if (head.size() > whole.size()) return false;
    return std::equal(head.begin(), head.end(), whole.begin(), part_equal);
}

std::optional<std::string> strip_path_prefix(const stdfs::path& path, const stdfs::path& base) {
    const auto whole = path_parts(path.native());
    const auto head = path_parts(base.native());
    if (head.size() > whole.size() || !std::equal(head.begin(), head.end(), whole.begin(), part_equal))
        return std::nullopt;
    std::string rest;
    // For "/p/a/b" with base "/p", the parts are Root,p,a,b against Root,p, so rest becomes "a/b".
    for (std::size_t i = head.size(); i < whole.size(); ++i) {
        if (!rest.empty()) rest += '/';
        rest += whole[i].text;
    }
    return rest;
}

std::size_t path_depth(const stdfs::path& path) { return path_parts(path.native()).size(); }

std::strong_ordering compare_paths(const stdfs::path& a, const stdfs::path& b) {
    const auto left = path_parts(a.native());
    const auto right = path_parts(b.native());
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Different kinds order by the enum: Root, then CurDir, then ParentDir, then Normal. When
        // all shared parts match, the shorter path comes first.
        if (left[i].kind != right[i].kind) return left[i].kind <=> right[i].kind;
        if (auto order = left[i].text.compare(right[i].text); order != 0) return order <=> 0;
    }
    return left.size() <=> right.size();
}

stdfs::path join_text(const stdfs::path& base, std::string_view relative) {
    // No normalisation happens: an absolute text is returned as it is, and ".." stays in the
    // joined text.
    if (relative.starts_with('/')) return stdfs::path(std::string(relative));
    std::string joined = base.native();
    if (!joined.empty() && !joined.ends_with('/') && !relative.empty()) joined += '/';
    joined += relative;
    return stdfs::path(std::move(joined));
}

stdfs::path join_names(const stdfs::path& base, const std::vector<std::string_view>& names) {
    std::string joined = base.native();
    for (std::string_view name : names) {
        // No separator is added after a base already ending in "/", so "/" joined with "a" gives
        // "/a".
        if (!joined.empty() && !joined.ends_with('/')) joined += '/';
        joined += name;
    }
    return stdfs::path(std::move(joined));
}

std::string lossy(const stdfs::path& path) { return text::decode_lossy(path.native()); }

}  // namespace brisken
