/*
 * Builds the project listing by a depth-first walk from the canonical project folder. Each
 * folder's entries are read, sorted, screened by name and examined with lstat without following
 * links. A folder adds a "dossier" line and is then entered, and a file adds a line with its type,
 * size and date. Every level of the recursion shares one lines vector and one truncated flag, and
 * the walk stops once the line cap is reached. list_files joins the lines with newlines, or
 * returns a sentence saying why there are none.
 */
#include "tools/listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/text.h"
#include "store/process_helpers.h"
#include "tools/case_map.h"
#include "tools/file_ops.h"
#include "tools/path_guard.h"

namespace brisken {

namespace stdfs = std::filesystem;

namespace {

// Reads every entry except "." and ".." into a list sorted by raw bytes, which keeps the order
// stable from run to run. `listed` reports whether the folder opened; a folder that cannot be
// opened gives an empty list, so the walk simply skips it.
std::vector<std::string> folder_names(const stdfs::path& folder, bool& listed) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    listed = dir != nullptr;
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    std::ranges::sort(names);
    return names;
}

// The text after the last dot; none when the name has no dot or begins with its only one.
std::string file_type(std::string_view name) {
    // For "rapport.final.pdf" the last dot gives "PDF". For ".env" the only dot is at 0, so it
    // gets the generic word.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "fichier";
    return upper_full(name.substr(dot + 1));
}

std::string file_line(std::string_view relative, std::string_view name, const struct stat& info) {
    const std::time_t seconds = info.st_mtim.tv_sec < 0 ? 0 : info.st_mtim.tv_sec;
    return fmt::format("{} · {} · {} · {}", relative, file_type(name),
                       human_size(static_cast<std::uint64_t>(info.st_size)), listing_date(seconds));
}

}  // namespace

// If local conversion fails, the time is shown in UTC with a visible suffix; if that fails too,
// the result is an empty text. tm_year counts from 1900 and tm_mon from 0, hence the additions.
std::string listing_date(std::time_t seconds) {
    std::tm parts{};
    std::string_view suffix;
    if (!::localtime_r(&seconds, &parts)) {
        if (!::gmtime_r(&seconds, &parts)) return {};
        suffix = " UTC";
    }
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}{}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour, parts.tm_min, suffix);
}

void list_dir_details(const stdfs::path& root, const stdfs::path& folder, std::size_t depth, std::string_view filter,
                      std::vector<std::string>& lines, bool& truncated) {
    // The root is depth 0, so with a limit of 7, folders up to seven levels below it are read.
    // Deeper ones are left out without setting truncated.
    if (depth > listing_max_depth) return;
    bool listed = false;
    const std::vector<std::string> names = folder_names(folder, listed);
    for (const std::string& raw_name : names) {
        if (lines.size() >= listing_max_lines) {
            truncated = true;
            return;
        }
        // Names are screened by their lossily decoded, ASCII-lowercased form. The raw bytes are
        // still used to build the path, so a name that does not decode still resolves.
        const std::string name = text::decode_lossy(raw_name);
        const std::string lower_name = text::ascii_lower(name);
        if (is_ignored_dir_name(lower_name)) continue;
        // The walk starts at the canonical root and never enters a link, so
        // the guard would refuse an entry only for its own name (sensitive) or
        // for being a link, which the next test leaves out anyway.
        if (is_sensitive_path(lower_name)) continue;
        const stdfs::path path = folder / raw_name;
        struct stat info {};
        // Because lstat does not follow links, symbolic links are neither listed nor entered. An
        // entry that vanishes between readdir and lstat is skipped.
        if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
        const std::string relative = relative_display(root, path);
        const bool matches = filter.empty() || lower_full(relative).find(filter) != std::string::npos;
        if (S_ISDIR(info.st_mode)) {
            if (matches) lines.push_back(fmt::format("dossier · {}/", relative));
            // A folder is entered whether or not it matches, so a match deep inside a non-matching
            // folder is still found. A cap reached in the nested walk also ends this loop.
            list_dir_details(root, path, depth + 1, filter, lines, truncated);
            if (truncated) return;
        } else if (matches) {
            lines.push_back(file_line(relative, name, info));
        }
    }
}

std::string list_files(const stdfs::path& project, std::string_view filter) {
    auto root = canonical_project_dir(project);
    if (!root) return "Dossier du projet inaccessible.";
    const std::string lowered = lower_full(filter);
    std::vector<std::string> lines;
    bool truncated = false;
    list_dir_details(*root, *root, 0, lowered, lines, truncated);
    if (lines.empty()) {
        if (!lowered.empty()) return fmt::format("Aucun fichier ni dossier ne correspond à « {} ».", lowered);
        return "Le projet ne contient aucun fichier visible.";
    }
    // The notice comes on top of the capped lines, so the text can hold listing_max_lines + 1
    // lines.
    if (truncated)
        lines.push_back(fmt::format("… liste arrêtée à {} éléments : précisez le filtre pour voir la suite.",
                                    listing_max_lines));
    std::string out;
    for (const std::string& line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

}  // namespace brisken
