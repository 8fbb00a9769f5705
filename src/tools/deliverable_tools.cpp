/*
 * Writes, checks and hands over mission deliverables through a dispatch class keyed by tool name.
 * Each writing tool validates its arguments and size, creates the target's parent folders inside
 * the project, applies the mode rule, and saves with a backup. Its answer holds the backup marker,
 * a summary or title line, and an optional missing-image report. publish_site and design_system
 * write nothing. The page-image check is process-wide state, set through set_page_image_check and
 * read under one mutex by both writing tools.
 */
#include "tools/deliverable_tools.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "agents/design_systems.h"
#include "platform/system/opener.h"
#include "platform/text.h"
#include "store/backups.h"
#include "store/documents.h"
#include "store/helpers.h"
#include "tools/declarations.h"
#include "tools/path_guard.h"
#include "tools/path_parts.h"
#include "tools/scheduled_run.h"
#include "tools/tool_args.h"

namespace brisken::deliverable_tools {

namespace stdfs = std::filesystem;

namespace {

// Passed to line_set_diff as the line limit for export_deliverable's change summary.
constexpr std::size_t summary_max_lines = 14;
// Lower-case spellings only, because is_openable_extension lowers its input before searching.
// json, tsv and txt deliverables are written but never opened.
constexpr std::array<std::string_view, 11> openable_extensions = {"md",  "htm", "html", "svg",  "pdf", "png",
                                                                  "jpg", "jpeg", "gif", "webp", "csv"};

std::mutex page_check_mutex;
file_tools::PageImageCheck page_check;  // guarded by page_check_mutex

// The lock stays held while the check runs, so concurrent writes wait for each other's report.
// With no check installed, the report is empty and the answer ends with the summary or title line.
std::string page_image_report(const stdfs::path& file, std::string_view text) {
    std::lock_guard lock(page_check_mutex);
    return page_check ? page_check(file, text) : std::string();
}

bool edits_allowed(std::string_view mode) { return mode == mode_accept_edits || mode == mode_auto; }

bool is_html_extension(std::string_view extension) { return extension == "html" || extension == "htm"; }

// Any successful stat counts, so a folder at the target path also exists here.
bool file_exists(const stdfs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The file's text as the agent is about to replace it; a file that cannot be
// read as text counts as empty, and the save's own check then refuses it.
std::string current_text(const stdfs::path& target) {
    // A missing file yields empty text without a read being attempted.
    if (!file_exists(target)) return {};
    auto text = read_text_file(target);
    return text ? std::move(*text) : std::string();
}

// The parent folders made, then the guarded target.
std::expected<stdfs::path, std::string> prepared_target(const stdfs::path& project, std::string_view relative) {
    // Parent folders are made first, and only then is the full target resolved inside the project.
    if (auto prepared = prepare_parent_dirs(project, relative); !prepared) return std::unexpected(prepared.error());
    return resolve_project_path(project, relative);
}

// Best effort: the answer never depends on the opener; a scheduled run has
// nobody to look at the window.
void open_if_wanted(bool open_now, const stdfs::path& target, std::string_view extension) {
    // The opener's result is discarded.
    if (!open_now || scheduled_run_flag() || !is_openable_extension(extension)) return;
    (void)open_with_system(target.string());
}

// Both paths go through lossy, so names that are not valid text still format. The marker forms the
// first line of both writing tools' answers.
std::string backup_marker(const stdfs::path& backup, const stdfs::path& target) {
    return fmt::format("[BACKUP:{}|TARGET:{}]", lossy(backup), lossy(target));
}

// Spreadsheet programs read a CSV's accents right only behind a byte-order mark.
std::string with_bom_if_table(std::string_view extension, std::string_view content) {
    // For example, "a,b" written to data.csv is saved behind the mark, and content already
    // starting with the mark is kept as is, so re-exporting never doubles it. A .txt or .json file
    // passes unchanged.
    const bool table = extension == "csv" || extension == "tsv";
    if (!table || content.starts_with(utf8_bom)) return std::string(content);
    return fmt::format("{}{}", utf8_bom, content);
}

std::optional<std::string> export_mode_refusal(std::string_view mode, std::string_view extension,
                                               const stdfs::path& target, std::string_view filename) {
    // Deliverable types are allowed in every mode except an overwrite in plan: a new report.md
    // passes, an existing one is refused. Any other type, such as .docx, needs acceptEdits or
    // auto.
    const bool deliverable = std::ranges::find(deliverable_extensions, extension) != deliverable_extensions.end();
    if (deliverable) {
        if (mode != mode_plan || !file_exists(target)) return std::nullopt;
        return fmt::format(
            "En mode Lecture (plan), `export_deliverable` ne peut pas écraser le fichier existant « {} ». Choisissez "
            "un nouveau nom de fichier ou passez en mode Modifier.",
            filename);
    }
    if (edits_allowed(mode)) return std::nullopt;
    return std::string(
        "En mode Plan, `export_deliverable` est réservé aux livrables (.html, .csv, .md, .svg, .json, .txt).");
}

class DeliverableHandlers final : public ToolHandlers {
public:
    ToolResult run(std::string_view tool, const ToolCall& call) override {
        if (tool == "export_deliverable") return export_deliverable(call.project, call.mode, call.arguments);
        if (tool == "create_slides_or_dashboard")
            return create_slides_or_dashboard(call.project, call.mode, call.arguments);
        if (tool == "publish_site") return publish_site(call.project, call.arguments);
        if (tool == "design_system") return design_system(call.arguments);
        return std::unexpected(std::string("Outil non autorisé dans ce mode."));
    }
};

}  // namespace

bool is_openable_extension(std::string_view extension) {
    const std::string lowered = text::ascii_lower(extension);
    return std::ranges::find(openable_extensions, lowered) != openable_extensions.end();
}

ToolResult export_deliverable(const stdfs::path& project, std::string_view mode, const json::Value& args) {
    auto filename = required_text_arg(args, "filename");
    if (!filename) return std::unexpected(filename.error());
    auto content = required_text_arg(args, "content");
    if (!content) return std::unexpected(content.error());
    const bool open_now = bool_arg_or(args, "open_now", false);
    // Size is checked on the content as given, before any byte-order mark is added.
    if (content->size() > max_export_bytes)
        return std::unexpected(std::string("Livrable trop volumineux (maximum 1 Mo)."));

    auto target = prepared_target(project, *filename);
    if (!target) return std::unexpected(target.error());
    const std::string extension = lower_extension(*target);
    if (auto refusal = export_mode_refusal(mode, extension, *target, *filename))
        return std::unexpected(std::move(*refusal));

    // Read before the save, so the backup and the diff both compare against the text being
    // replaced.
    const std::string old_text = current_text(*target);
    const std::string new_text = with_bom_if_table(extension, *content);
    // On success, backup holds the backup file's path, which goes into the marker.
    auto backup = save_file_with_backup(*target, old_text, new_text);
    if (!backup) return std::unexpected(backup.error());
    open_if_wanted(open_now, *target, extension);
    return fmt::format("{}\nLivrable exporté ({}) :\n{}{}", backup_marker(*backup, *target), *filename,
                       line_set_diff(old_text, new_text, summary_max_lines), page_image_report(*target, new_text));
}

// Unlike export_deliverable, this may overwrite an existing HTML page even in plan mode, adds no
// byte-order mark, and opens the page by default.
ToolResult create_slides_or_dashboard(const stdfs::path& project, std::string_view mode, const json::Value& args) {
    auto filename = required_text_arg(args, "filename");
    if (!filename) return std::unexpected(filename.error());
    const std::string title = text_arg_or(args, "title", "Présentation");
    auto html = required_text_arg(args, "html_content");
    if (!html) return std::unexpected(html.error());
    const bool open_now = bool_arg_or(args, "open_now", true);
    if (html->size() > max_slides_bytes)
        return std::unexpected(std::string("Présentation/Dashboard trop volumineux (max 1.5 Mo)."));

    auto target = prepared_target(project, *filename);
    if (!target) return std::unexpected(target.error());
    const std::string extension = lower_extension(*target);
    // A non-HTML target such as deck.svg is refused only when the mode does not allow edits.
    if (!is_html_extension(extension) && !edits_allowed(mode))
        return std::unexpected(
            std::string("En mode Plan, `create_slides_or_dashboard` ne crée que des pages HTML (.html)."));

    const std::string old_text = current_text(*target);
    auto backup = save_file_with_backup(*target, old_text, *html);
    if (!backup) return std::unexpected(backup.error());
    open_if_wanted(open_now, *target, extension);
    return fmt::format("{}\nPrésentation / Dashboard « {} » généré ({}).{}", backup_marker(*backup, *target), title,
                       *filename, page_image_report(*target, *html));
}

// Requires an existing regular file inside the project with an .html or .htm extension; a folder
// or a missing path gets the not-found text. Nothing is written here and the mode is not checked.
ToolResult publish_site(const stdfs::path& project, const json::Value& args) {
    auto relative = required_text_arg(args, "target");
    if (!relative) return std::unexpected(relative.error());
    auto target = resolve_project_path(project, *relative);
    if (!target) return std::unexpected(target.error());
    struct stat info {};
    if (::stat(target->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(fmt::format("Fichier introuvable : {}", *relative));
    if (!is_html_extension(lower_extension(*target)))
        return std::unexpected(std::string("Seules les pages HTML se publient en ligne."));
    return fmt::format(
        "[PUBLISH:{}]\nPrête à publier : {}. Le bouton « Publier en ligne » attend le clic de l'utilisateur (la page "
        "deviendra accessible publiquement).",
        lossy(*target), *relative);
}

ToolResult design_system(const json::Value& args) {
    const std::string name = text_arg_or_empty(args, "name");
    // A name made only of spaces counts as blank. An unknown name still returns the full list
    // after the message.
    if (text::trim(name).empty()) return design_systems_catalog_text();
    if (auto found = find_design_system(name)) return brisken::design_system(*found);
    return fmt::format("Design system « {} » inconnu.\n\n{}", name, design_systems_catalog_text());
}

// May be called while tools run; the mutex makes each report see either the old check or the new
// one, never a half-replaced one.
void set_page_image_check(file_tools::PageImageCheck check) {
    std::lock_guard lock(page_check_mutex);
    page_check = std::move(check);
}

std::shared_ptr<ToolHandlers> handlers() { return std::make_shared<DeliverableHandlers>(); }

}  // namespace brisken::deliverable_tools
