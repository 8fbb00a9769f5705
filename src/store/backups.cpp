/*
 * Saves edited files with a backup of the text the editor loaded, writes such a backup back over a
 * file, exports a chat session as Markdown, and lists the lines one text has and the other lacks.
 * A save first checks that an existing file still equals the loaded text, then stores that text as
 * a new backup named by the current time in nanoseconds, and only then overwrites the file,
 * returning the backup's path. Restoring reads a backup with a size cap and writes its text back
 * over the given file.
 */
#include "store/backups.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/text.h"
#include "store/data_root.h"
#include "store/documents.h"

namespace brisken {

namespace {

constexpr std::string_view changed_on_disk_message =
    "Le fichier a changé sur le disque. Rechargez-le avant d’enregistrer.";
constexpr std::string_view backup_missing_message = "Sauvegarde introuvable pour annuler cette modification.";
constexpr std::string_view no_difference_message = "Aucune différence de lignes.";

// Nanoseconds since the Unix epoch; a clock set before 1970 names backups from 0.
std::uint64_t now_nanos() {
    auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    // A clock set before 1970 gives a negative count, which is clamped to 0.
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// Two saves in the same nanosecond (or a clock that stepped back) must not share
// a backup: the name is taken exclusively, and a taken name moves to the next number.
std::expected<std::filesystem::path, std::string> write_new_backup(std::string_view text) {
    // When N.txt already exists the loop tries N+1.txt, and so on; any failure other than a taken
    // name stops it with that error.
    for (std::uint64_t number = now_nanos();; ++number) {
        std::filesystem::path candidate = backups_dir() / fmt::format("{}.txt", number);
        auto created = fs::create_new_file(candidate, text);
        if (!created) return std::unexpected(created.error());
        if (*created == fs::CreateOutcome::Created) return candidate;
    }
}

bool file_exists(const std::filesystem::path& path) {
    // Any stat failure, a permission error included, counts as a missing file.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// "a\r\nb\n" gives ["a", "b"]: one "\r" before each "\n" is dropped, a final newline adds no empty
// line, an empty text gives no lines, and a last line without "\n" keeps its "\r".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view tool_summary(std::string_view text) {
    // The first line of the tool output becomes the summary; an empty output is shown as "Outil".
    if (text.empty()) return "Outil";
    std::string_view first = text.substr(0, text.find('\n'));
    if (first.size() < text.size() && first.ends_with('\r')) first.remove_suffix(1);
    return first;
}

void append_message_block(std::string& out, const Message& message) {
    // Messages with any other role add nothing to the export.
    if (message.role == "user") {
        out += fmt::format("### Vous\n\n{}\n\n", message.text);
    } else if (message.role == "assistant") {
        out += fmt::format("### Brisken Duzi\n\n{}\n\n", message.text);
    } else if (message.role == "error") {
        out += fmt::format("> **Erreur** : {}\n\n", message.text);
    } else if (message.role == "tool") {
        out += fmt::format("<details><summary>{}</summary>\n\n```\n{}\n```\n</details>\n\n",
                           tool_summary(message.text), message.text);
    }
}

}  // namespace

std::filesystem::path backups_dir() { return data_dir() / "backups"; }

std::expected<std::filesystem::path, std::string> save_file_with_backup(const std::filesystem::path& path,
                                                                        std::string_view loaded_text,
                                                                        std::string_view new_text) {
    // When the file does not exist the comparison is skipped and the loaded text is still backed
    // up.
    if (file_exists(path)) {
        auto on_disk = read_text_file(path);
        if (!on_disk) return std::unexpected(on_disk.error());
        // Any difference, even a single character changed outside the editor, refuses the save
        // before anything is written.
        if (*on_disk != loaded_text) return std::unexpected(std::string(changed_on_disk_message));
    }
    if (auto made = fs::create_dirs(backups_dir()); !made) return std::unexpected(made.error());
    // The backup is written before the file, so a failed backup leaves the file untouched.
    auto backup = write_new_backup(loaded_text);
    if (!backup) return backup;
    // If this write fails, the backup already made stays on disk while the file keeps its earlier
    // content.
    if (auto written = fs::write_file(path, new_text); !written) return std::unexpected(written.error());
    return backup;
}

// Backups hold texts the editor loaded, at most a megabyte; anything far
// larger under a backup's name is not one.
constexpr std::size_t largest_backup = 64u << 20;

std::expected<void, std::string> restore_file_backup(const std::filesystem::path& backup,
                                                     const std::filesystem::path& file) {
    // A pipe planted in place of the backup must not freeze the undo.
    auto text = fs::read_regular_file(backup, largest_backup);
    // A missing, unreadable, oversized or non-UTF-8 backup all give the same "backup not found"
    // message, and the file is not written.
    if (!text || !text::is_valid_utf8(*text)) return std::unexpected(std::string(backup_missing_message));
    if (auto written = fs::write_file(file, *text); !written)
        return std::unexpected(fmt::format("Impossible de restaurer le fichier : {}", written.error()));
    return {};
}

std::string export_session_markdown(const Session& session) {
    // The header holds the session title, then the project between backticks, then a rule before
    // the messages.
    std::string out = fmt::format("# {}\n\n- **Projet** : `{}`\n\n---\n\n", session.title, session.project);
    for (const Message& message : session.messages) append_message_block(out, message);
    return out;
}

// Lines are compared as sets, so order and counts are ignored: old "a\nb\nb" and new "b\na" give
// no difference, while old "a\nb" and new "b\nc" give "- a" then "+ c".
std::string line_set_diff(std::string_view old_text, std::string_view new_text, std::size_t limit) {
    std::vector<std::string_view> old_lines = split_lines(old_text);
    std::vector<std::string_view> new_lines = split_lines(new_text);
    std::unordered_set<std::string_view> old_set(old_lines.begin(), old_lines.end());
    std::unordered_set<std::string_view> new_set(new_lines.begin(), new_lines.end());

    std::vector<std::string> listed;
    auto collect = [&](const std::vector<std::string_view>& lines, const std::unordered_set<std::string_view>& other,
                       std::string_view mark) {
        for (std::string_view line : lines) {
            // The limit counts removals and additions together, and removals are collected first;
            // a limit of 0 lists nothing and so returns the no-difference text.
            if (listed.size() >= limit) return;
            // A removed line that occurs several times in the old text is listed once per
            // occurrence.
            if (!other.contains(line)) listed.push_back(fmt::format("{} {}", mark, line));
        }
    };
    collect(old_lines, new_set, "-");
    collect(new_lines, old_set, "+");
    if (listed.empty()) return std::string(no_difference_message);
    return fmt::format("{}", fmt::join(listed, "\n"));
}

}  // namespace brisken
