/*
 * Maps each tool name to a handler that reads its JSON arguments, returns the first argument error
 * unchanged, and passes the rest to the file operations, document reader, listing, search,
 * organize and duplicate code. Only write_file and edit_file change file content here: both go
 * through save_file_with_backup with the text expected in the file now, and answer with a backup
 * marker line and a capped diff of the changed lines. write_file also appends the page image
 * report. The installed page check is the only state shared between calls, and it is set and read
 * under one mutex.
 */
#include "tools/file_tools.h"

#include <sys/stat.h>

#include <array>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "store/backups.h"
#include "store/documents.h"
#include "store/process_helpers.h"
#include "tools/duplicates.h"
#include "tools/file_ops.h"
#include "tools/listing.h"
#include "tools/organize.h"
#include "tools/organize_plan.h"
#include "tools/path_guard.h"
#include "tools/path_parts.h"
#include "tools/search.h"
#include "tools/tool_args.h"

namespace brisken::file_tools {

namespace stdfs = std::filesystem;

namespace {

// Passed as the limit to line_set_diff in every write and edit answer.
constexpr std::size_t summary_max_lines = 16;
// The limit actually applied is max_written_bytes, 1,000,000 bytes.
constexpr std::string_view too_large = "Fichier trop volumineux (maximum 1 Mo).";

// The lock is held for the whole check as well as for installing one, so a concurrent
// set_page_image_check waits for a running check, and checks run one at a time.
std::mutex page_check_mutex;
PageImageCheck page_check;  // guarded by page_check_mutex

// Empty when no check is installed yet, so the answer of write_file then ends with the diff.
std::string page_image_report(const stdfs::path& file, std::string_view text) {
    std::lock_guard lock(page_check_mutex);
    return page_check ? page_check(file, text) : std::string();
}

// First line of every write and edit answer.
std::string backup_marker(const stdfs::path& backup, const stdfs::path& target) {
    return fmt::format("[BACKUP:{}|TARGET:{}]", lossy(backup), lossy(target));
}

// stat follows links, so any existing item, a folder included, counts, while a dangling link or a
// stat failure counts as missing.
bool file_exists(const stdfs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Errors from reading the "path" argument and from resolve_project_path are returned unchanged.
std::expected<stdfs::path, std::string> guarded_path(const stdfs::path& project, const json::Value& args) {
    auto relative = required_text_arg(args, "path");
    if (!relative) return std::unexpected(relative.error());
    return resolve_project_path(project, *relative);
}

// "from" is read before "to", so when both are missing only the "from" error is reported;
// `operation` runs only when both are present.
template <class Operation>
ToolResult with_two_paths(const json::Value& args, Operation operation) {
    auto from = required_text_arg(args, "from");
    if (!from) return std::unexpected(from.error());
    auto to = required_text_arg(args, "to");
    if (!to) return std::unexpected(to.error());
    return operation(*from, *to);
}

// The count in the type must equal the rows: an extra row does not compile, and a missing one
// would leave a row with an empty name and a null handler.
constexpr std::array<HandlerRow, 12> handler_rows{{
    {"read_file", read_file},
    {"read_document", read_document},
    {"write_file", write_file},
    {"edit_file", edit_file},
    {"list_files", list_files},
    {"search_files", search_files},
    {"create_folder", create_folder},
    {"move_path", move_path},
    {"copy_path", copy_path},
    {"trash_path", trash_path},
    {"organize_files", organize_files},
    {"find_duplicates", find_duplicates},
}};

}  // namespace

// A view of a static table, valid for the whole program.
std::span<const HandlerRow> handlers() { return handler_rows; }

// Installing an empty function turns the report off again.
void set_page_image_check(PageImageCheck check) {
    std::lock_guard lock(page_check_mutex);
    page_check = std::move(check);
}

ToolResult read_file(const stdfs::path& project, const json::Value& args) {
    auto target = guarded_path(project, args);
    if (!target) return std::unexpected(target.error());
    return read_text_file(*target);
}

ToolResult read_document(const stdfs::path& project, const json::Value& args) {
    auto target = guarded_path(project, args);
    if (!target) return std::unexpected(target.error());
    // Qualified so that it calls the document reader and not this handler, which has the same name
    // in the nearer namespace; the same holds for the other brisken:: calls below.
    return brisken::read_document(*target);
}

ToolResult write_file(const stdfs::path& project, const json::Value& args) {
    auto relative = required_text_arg(args, "path");
    if (!relative) return std::unexpected(relative.error());
    // The parent folders are prepared before the path is resolved, so they already exist when
    // resolve_project_path runs, and they stay made even if a later check rejects the call.
    if (auto prepared = prepare_parent_dirs(project, *relative); !prepared) return std::unexpected(prepared.error());
    auto target = resolve_project_path(project, *relative);
    if (!target) return std::unexpected(target.error());
    // Optional; the text the agent expects the file to hold now, empty when absent.
    const std::string before = text_arg_or_empty(args, "before");
    auto content = required_text_arg(args, "content");
    if (!content) return std::unexpected(content.error());
    // Measured in bytes: 1,000,000 passes, 1,000,001 is refused.
    if (content->size() > max_written_bytes) return std::unexpected(std::string(too_large));

    // Only a new file requires an empty "before"; for an existing file the comparison is left to
    // save_file_with_backup.
    if (!file_exists(*target) && !before.empty())
        return std::unexpected(std::string("Un nouveau fichier doit avoir un contenu précédent vide."));
    auto backup = save_file_with_backup(*target, before, *content);
    if (!backup) return std::unexpected(backup.error());
    // The report is appended straight after the diff, with no separator of its own.
    return fmt::format("{}\nFichier enregistré ({}) :\n{}{}", backup_marker(*backup, *target), *relative,
                       line_set_diff(before, *content, summary_max_lines), page_image_report(*target, *content));
}

ToolResult edit_file(const stdfs::path& project, const json::Value& args) {
    auto relative = required_text_arg(args, "path");
    if (!relative) return std::unexpected(relative.error());
    auto target = resolve_project_path(project, *relative);
    if (!target) return std::unexpected(target.error());
    auto old_text = required_text_arg(args, "old_text");
    if (!old_text) return std::unexpected(old_text.error());
    auto new_text = required_text_arg(args, "new_text");
    if (!new_text) return std::unexpected(new_text.error());
    // Refused because find of an empty string matches at 0 and would insert new_text at the start.
    if (old_text->empty()) return std::unexpected(std::string("old_text ne peut pas être vide."));

    auto current = read_text_file(*target);
    if (!current) return std::unexpected(current.error());
    // Only the first occurrence is replaced: old_text "an" in "banana" changes index 1 only.
    const std::size_t at = current->find(*old_text);
    if (at == std::string::npos)
        return std::unexpected(std::string("Le passage old_text est introuvable dans le fichier."));
    std::string updated = *current;
    updated.replace(at, old_text->size(), *new_text);
    // Checked after replacement, so an edit that grows a file near the limit is refused: 999,990
    // bytes with one character replaced by twenty gives 1,000,009.
    if (updated.size() > max_written_bytes) return std::unexpected(std::string(too_large));
    // The text just read is the expected prior content, so the save is refused if the file changed
    // in between.
    auto backup = save_file_with_backup(*target, *current, updated);
    if (!backup) return std::unexpected(backup.error());
    return fmt::format("{}\nModification appliquée à {} :\n{}", backup_marker(*backup, *target), *relative,
                       line_set_diff(*current, updated, summary_max_lines));
}

// With details the full listing is returned; otherwise one guarded relative path per line, no
// trailing newline, and an empty text when nothing matches.
ToolResult list_files(const stdfs::path& project, const json::Value& args) {
    const bool details = bool_arg_or(args, "details", false);
    const std::string filter = text_arg_or_empty(args, "filter");
    if (details) return brisken::list_files(project, filter);
    std::string out;
    for (const std::string& line : guarded_relative_paths(collect_file_tree(project), project, filter)) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

ToolResult search_files(const stdfs::path& project, const json::Value& args) {
    auto query = required_text_arg(args, "query");
    if (!query) return std::unexpected(query.error());
    return brisken::search_files(project, *query, text_arg_or_empty(args, "filter"));
}

ToolResult create_folder(const stdfs::path& project, const json::Value& args) {
    auto relative = required_text_arg(args, "path");
    if (!relative) return std::unexpected(relative.error());
    return brisken::create_folder(project, *relative);
}

ToolResult move_path(const stdfs::path& project, const json::Value& args) {
    return with_two_paths(args, [&](std::string_view from, std::string_view to) {
        return brisken::move_path(project, from, to);
    });
}

ToolResult copy_path(const stdfs::path& project, const json::Value& args) {
    return with_two_paths(args, [&](std::string_view from, std::string_view to) {
        return brisken::copy_path(project, from, to);
    });
}

ToolResult trash_path(const stdfs::path& project, const json::Value& args) {
    auto relative = required_text_arg(args, "path");
    if (!relative) return std::unexpected(relative.error());
    return brisken::trash_path(project, *relative);
}

ToolResult organize_files(const stdfs::path& project, const json::Value& args) {
    // The plan is parsed and validated before anything is touched; dry_run defaults to false.
    auto steps = parse_organize_plan(value_arg(args, "plan"));
    if (!steps) return std::unexpected(steps.error());
    return brisken::organize_files(project, *steps, bool_arg_or(args, "dry_run", false));
}

ToolResult find_duplicates(const stdfs::path& project, const json::Value& args) {
    // An absent "path" is passed on as an empty text.
    return brisken::find_duplicates(project, text_arg_or_empty(args, "path"));
}

}  // namespace brisken::file_tools
