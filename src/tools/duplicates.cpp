/*
 * Finds files of identical content under a project folder. group_by_size walks the tree without
 * following links and buckets non-empty regular files by size. scan_duplicates hashes only sizes
 * shared by two files or more and keeps digests shared likewise. find_duplicates checks the
 * folder, ranks groups by reclaimable space and writes the report. The file-count limit aborts
 * with an error, while the byte budget only stops hashing and marks the scan as partial.
 */
#include "tools/duplicates.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "platform/text.h"
#include "store/process_helpers.h"
#include "tools/file_ops.h"
#include "tools/path_guard.h"
#include "tools/path_parts.h"

namespace brisken {

namespace stdfs = std::filesystem;

namespace {

std::vector<std::string> folder_names(const stdfs::path& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened yields no names and is skipped silently. Sorting makes the
    // walk order repeatable.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    std::ranges::sort(names);
    return names;
}

bool skipped_name(std::string_view name) {
    // Names are lowered after lossy decoding, so the checks accept any bytes. A skipped directory
    // is never descended and a skipped file is never counted.
    const std::string lower = text::ascii_lower(text::decode_lossy(name));
    return is_ignored_dir_name(lower) || is_sensitive_path(lower);
}

using SizeGroups = std::map<std::uint64_t, std::vector<stdfs::path>>;

std::expected<SizeGroups, std::string> group_by_size(const stdfs::path& start, std::uint64_t& examined) {
    SizeGroups groups;
    // An explicit stack instead of recursion keeps deep trees off the call stack.
    std::vector<stdfs::path> stack{start};
    while (!stack.empty()) {
        const stdfs::path folder = std::move(stack.back());
        stack.pop_back();
        for (const std::string& name : folder_names(folder)) {
            if (skipped_name(name)) continue;
            stdfs::path path = folder / name;
            struct stat info {};
            // lstat reports a link as a link, so a link to a folder is neither descended nor
            // counted. An entry that vanished meanwhile is skipped.
            if (::lstat(path.c_str(), &info) != 0) continue;
            if (S_ISDIR(info.st_mode)) {
                stack.push_back(std::move(path));
                continue;
            }
            // Links, pipes, sockets and devices hold no content of their own to compare.
            if (!S_ISREG(info.st_mode) || info.st_size == 0) continue;
            // The count rises before the check, so the 20,001st file aborts the whole scan with an
            // error.
            if (++examined > duplicates_max_files)
                return std::unexpected(
                    fmt::format("Plus de {} fichiers : indiquez un dossier plus précis.", duplicates_max_files));
            groups[static_cast<std::uint64_t>(info.st_size)].push_back(std::move(path));
        }
    }
    return groups;
}

void keep_duplicates(std::uint64_t size, std::map<std::string, std::vector<stdfs::path>>& by_digest,
                     std::vector<DuplicateGroup>& groups) {
    for (auto& [digest, files] : by_digest) {
        if (files.size() < 2) continue;
        std::ranges::sort(files, [](const stdfs::path& a, const stdfs::path& b) { return compare_paths(a, b) < 0; });
        groups.push_back({size, std::move(files)});
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        // Separators go between parts only, never before the first.
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

}  // namespace

std::expected<DuplicateScan, std::string> scan_duplicates(const stdfs::path& start) {
    DuplicateScan scan;
    auto sizes = group_by_size(start, scan.examined);
    if (!sizes) return std::unexpected(sizes.error());
    for (const auto& [size, files] : *sizes) {
        // A size held by a single file cannot have a duplicate, so that file is never read.
        if (files.size() < 2) continue;
        std::map<std::string, std::vector<stdfs::path>> by_digest;
        for (const stdfs::path& file : files) {
            // Bytes are charged before reading. With 1.5 GiB already charged, a 600 MiB file
            // crosses the budget and is neither hashed nor grouped, though its size stays in
            // bytes_read.
            scan.bytes_read += size;
            if (scan.bytes_read > duplicates_max_read_bytes) {
                scan.stopped_at_limit = true;
                break;
            }
            auto digest = sha256_file_hex(file);
            // One unreadable file fails the whole scan, not just its group.
            if (!digest) return std::unexpected(digest.error());
            ++scan.hashed_files;
            by_digest[std::move(*digest)].push_back(file);
        }
        // Groups already found at the size where the budget ran out are still kept before
        // stopping.
        keep_duplicates(size, by_digest, scan.groups);
        if (scan.stopped_at_limit) break;
    }
    return scan;
}

std::expected<std::string, std::string> find_duplicates(const stdfs::path& project, std::string_view folder) {
    auto root = canonical_project_dir(project);
    if (!root) return std::unexpected(root.error());
    const std::string_view trimmed = text::trim(folder);
    stdfs::path start = *root;
    if (!trimmed.empty() && trimmed != ".") {
        auto resolved = resolve_project_path(project, trimmed);
        if (!resolved) return std::unexpected(resolved.error());
        std::error_code error;
        if (!stdfs::is_directory(*resolved, error))
            return std::unexpected(fmt::format("« {} » n'est pas un dossier du projet.", trimmed));
        start = std::move(*resolved);
    }

    auto scan = scan_duplicates(start);
    if (!scan) return std::unexpected(scan.error());
    if (scan->groups.empty())
        return fmt::format("Aucun doublon : {} fichier(s) examiné(s), tous différents.", scan->examined);

    std::vector<DuplicateGroup>& groups = scan->groups;
    // Waste counts every copy beyond the first: three files of 10 MB waste 20 MB.
    auto waste = [](const DuplicateGroup& group) { return group.size * (group.files.size() - 1); };
    // Sorted by descending waste. The stable sort keeps discovery order (ascending size, then
    // digest) among equal wastes.
    std::ranges::stable_sort(groups, std::greater<>(), waste);
    std::uint64_t extra_copies = 0;
    std::uint64_t total_waste = 0;
    // Totals cover every group, including those past the listing limit.
    for (const DuplicateGroup& group : groups) {
        extra_copies += group.files.size() - 1;
        total_waste += waste(group);
    }

    std::vector<std::string> lines;
    lines.push_back(fmt::format(
        "{} groupe(s) de fichiers identiques · {} copie(s) en trop · {} récupérable(s) ({} fichier(s) examiné(s), "
        "empreintes SHA-256) :",
        groups.size(), extra_copies, human_size(total_waste), scan->examined));
    // Only the first 30 groups are listed, numbered from 1. The rest are summed up on one line.
    for (std::size_t i = 0; i < groups.size() && i < duplicates_max_listed_groups; ++i) {
        std::vector<std::string> paths;
        for (const stdfs::path& file : groups[i].files) paths.push_back(relative_display(*root, file));
        lines.push_back(fmt::format("{}. {} × {} : {}", i + 1, groups[i].files.size(), human_size(groups[i].size),
                                    join(paths, " · ")));
    }
    if (groups.size() > duplicates_max_listed_groups)
        lines.push_back(fmt::format("… et {} autre(s) groupe(s).", groups.size() - duplicates_max_listed_groups));
    if (scan->stopped_at_limit)
        lines.emplace_back("Recherche arrêtée à 2 Go lus : relancez sur un dossier plus précis pour la suite.");
    lines.emplace_back(
        "Pour libérer la place, mettez à la corbeille les copies mal rangées (trash_path) et gardez celle qui est à "
        "sa place.");
    return join(lines, "\n");
}

}  // namespace brisken
