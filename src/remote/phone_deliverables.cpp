/*
 * Finds files under a project folder that the phone may open and records them in the companion's
 * deliverable index. register_deliverable checks one path against the root and the file rules,
 * derives its id and stores the id-to-file entry under the index lock. collect_deliverables walks
 * folders within depth and entry limits and keeps the recent results in a map keyed by id.
 * merge_job_deliverable folds one result into a job's list.
 */
#include "remote/phone_deliverables.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "platform/text.h"
#include "remote/companion_helpers.h"
#include "store/helpers.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

// Paths are compared by component, not by character. Root /a/b holds /a/b/c but not /a/bc/c,
// because b and bc differ as components.
bool is_inside(const stdfs::path& root, const stdfs::path& file) {
    auto r = root.begin();
    auto f = file.begin();
    for (; r != root.end(); ++r, ++f)
        if (f == file.end() || *r != *f) return false;
    return true;
}

// The text after the last "." of a valid UTF-8 name; empty without one.
std::string name_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    // "Report.PDF" gives "pdf" and "archive.tar.gz" gives "gz".
    return text::ascii_lower(name.substr(dot + 1));
}

bool is_skipped_entry(std::string_view name) {
    static constexpr std::array<std::string_view, 5> skipped = {"dist", "build", "target", "__pycache__",
                                                                "node_modules"};
    return name.starts_with('.') || std::ranges::find(skipped, name) != skipped.end();
}

std::string path_text(const stdfs::path& path) { return text::decode_lossy(path.native()); }

constexpr std::size_t walk_entry_cap = 80;
constexpr unsigned walk_depth_limit = 3;

}  // namespace

std::optional<MobileDeliverable> register_deliverable(CompanionState& state, const stdfs::path& root,
                                                      const stdfs::path& path) {
    std::error_code ec;
    const stdfs::path canonical_root = stdfs::canonical(root, ec);
    if (ec) return std::nullopt;
    const stdfs::path file = stdfs::canonical(path, ec);
    if (ec) return std::nullopt;
    // Both paths are canonical, with symbolic links resolved, so a link inside the root that
    // points elsewhere fails the test. A path that does not exist already failed canonical.
    if (!is_inside(canonical_root, file) || !stdfs::is_regular_file(file, ec)) return std::nullopt;

    const std::string name = file.filename().native();
    if (!text::is_valid_utf8(name) || name.starts_with('.')) return std::nullopt;
    const std::string ext = name_extension(name);
    if (!content_type_for_extension(ext)) return std::nullopt;
    const std::uintmax_t size = stdfs::file_size(file, ec);
    if (ec || size > max_deliverable_bytes) return std::nullopt;

    std::string rel_path = path_text(file.lexically_relative(canonical_root));
    std::ranges::replace(rel_path, '\\', '/');
    // The id depends only on the canonical path text. Registering the same file again gives the
    // same id and overwrites its index entry.
    const std::string id = fmt::format("f-{:x}", fnv1a(path_text(file)));
    state.deliverable_index.lock()->insert_or_assign(id, file);

    const auto modified = stdfs::last_write_time(file, ec);
    return MobileDeliverable{
        .id = id,
        .name = name,
        .rel_path = std::move(rel_path),
        .ext = ext,
        .size_bytes = static_cast<std::uint64_t>(size),
        .modified_at = ec ? 0 : unix_seconds_of(modified),
    };
}

void collect_deliverables(CompanionState& state, const stdfs::path& root, const stdfs::path& folder,
                          unsigned depth, bool only_recent, std::uint64_t since, DeliverableMap& found) {
    // The entry cap is checked only on entering a folder, so one folder's loop can take the count
    // past 80. A folder at depth 3 or more is not read.
    if (found.size() >= walk_entry_cap || depth >= walk_depth_limit) return;
    std::error_code ec;
    stdfs::directory_iterator entries(folder, ec);
    if (ec) return;
    for (auto it = entries; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const stdfs::path entry = it->path();
        if (is_skipped_entry(entry.filename().native())) continue;
        std::error_code type_ec;
        if (stdfs::is_directory(entry, type_ec)) {
            collect_deliverables(state, root, entry, depth + 1, only_recent, since, found);
            continue;
        }
        if (!stdfs::is_regular_file(entry, type_ec)) continue;
        // Registration comes before the recency test, so an old file still enters the deliverable
        // index even when it is left out of found.
        auto deliverable = register_deliverable(state, root, entry);
        if (!deliverable) continue;
        // This allows two seconds of slack. With since at 1000, a file modified at 998 is kept
        // (1000 < 1000 is false) and one at 997 is dropped.
        if (only_recent && deliverable->modified_at + 2 < since) continue;
        found.insert_or_assign(deliverable->id, std::move(*deliverable));
    }
}

void merge_job_deliverable(std::vector<MobileDeliverable>& deliverables, MobileDeliverable deliverable) {
    auto same = std::ranges::find(deliverables, deliverable.id, &MobileDeliverable::id);
    // A known id is replaced in place. A new one is appended only while the list is below
    // max_job_deliverables; otherwise it is dropped.
    if (same != deliverables.end())
        *same = std::move(deliverable);
    else if (deliverables.size() < max_job_deliverables)
        deliverables.push_back(std::move(deliverable));
}

}  // namespace brisken
