/*
 * Rebuilds a session's change timeline from its tool messages and undoes its rows. A message with
 * a backup marker becomes an Edit row, with its added and removed line counts and a time read from
 * the backup's name. Other marker lines that parse as journal entries become Mkdir, Move, Copy,
 * Trash or Organize rows. Undo of an edit either restores the backup, after saving any differing
 * current text as a new backup, or moves a created file into the trash. Undo of an entry reverses
 * its operation, and a multi-row undo walks newest first, stopping at the first failure.
 */
#include "tools/timeline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "app/ui_language.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "store/backups.h"
#include "tools/file_ops.h"
#include "tools/organize.h"
#include "tools/path_parts.h"

namespace brisken {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view default_file_name = "fichier";
constexpr std::string_view backup_missing = "Sauvegarde introuvable pour annuler cette modification.";

using Result = std::expected<void, std::string>;

// lstat does not follow links, so a dangling symlink still counts as present.
bool lexists(const stdfs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// stat follows links, so a target reached through a dangling link counts as absent.
bool exists_followed(const stdfs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Only an empty regular backup marks the edit as creating its file. A backup that is missing or
// not a regular file does not.
bool is_empty_file(const stdfs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

// The stem of the backup's name read as a decimal number ("+" allowed before it).
TimelineTime backup_time(const stdfs::path& backup) {
    // Examples: "1700.txt" gives 1700 and "+42.bak" gives 42. A name with any non-digit, an empty
    // stem or a value past the 128-bit range gives 0.
    const auto names = path_names(backup.native());
    if (names.empty()) return 0;
    std::string_view stem = names.back();
    const std::size_t dot = stem.rfind('.');
    if (stem != ".." && dot != std::string_view::npos && dot != 0) stem = stem.substr(0, dot);
    if (stem.starts_with('+')) stem.remove_prefix(1);
    if (stem.empty()) return 0;
    TimelineTime value = 0;
    constexpr TimelineTime max = ~TimelineTime{0};
    for (char c : stem) {
        if (c < '0' || c > '9') return 0;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Checked before multiplying: value * 10 + digit stays within max only while value <= (max
        // - digit) / 10.
        if (value > (max - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

// Writes the digits by hand, least significant first. The do-while makes a value of zero give "0".
std::string decimal(TimelineTime value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<unsigned>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

TimelineItem edit_item(const BackupMarker& marker, std::string_view message) {
    TimelineItem item;
    item.kind = TimelineKind::Edit;
    item.backup = marker.backup;
    item.target = marker.target;
    // The answer's lines starting with "+ " count as added and those starting with "- " as
    // removed.
    for (std::string_view line : marker_lines(message)) {
        if (line.size() < 2) continue;
        if (line.starts_with("+ ")) ++item.added;
        if (line.starts_with("- ")) ++item.removed;
    }
    item.creates = is_empty_file(item.backup);
    item.time = backup_time(item.backup);
    return item;
}

TimelineKind kind_of(EntryOp op) {
    switch (op) {
        case EntryOp::Mkdir: return TimelineKind::Mkdir;
        case EntryOp::Move: return TimelineKind::Move;
        case EntryOp::Copy: return TimelineKind::Copy;
        case EntryOp::Trash: return TimelineKind::Trash;
        case EntryOp::Organize: return TimelineKind::Organize;
    }
    // Reached only by a value outside the enumerators, which is then shown as Mkdir.
    return TimelineKind::Mkdir;
}

TimelineItem entry_item(Entry entry) {
    TimelineItem item;
    item.kind = kind_of(entry.op);
    // Trash and organize rows show the entry's `from`; the other kinds show its `to`.
    const bool target_is_from = entry.op == EntryOp::Trash || entry.op == EntryOp::Organize;
    item.target = target_is_from ? entry.from : entry.to;
    item.time = entry.stamp;
    // Mkdir and copy always produce something new, so their rows are always marked as creating.
    item.creates = entry.op == EntryOp::Mkdir || entry.op == EntryOp::Copy;
    item.entry = std::move(entry);
    return item;
}

// The text on disk goes into the backups folder under a fresh name, never over another backup.
Result keep_current_text(std::string_view text) {
    if (auto made = fs::create_dirs(backups_dir()); !made) return made;
    // Names start at the current nanosecond and count up until create_new_file reports Created, so
    // a taken name moves on to the next number. Any error stops the loop.
    for (std::uint64_t number = now_nanos();; ++number) {
        auto created = fs::create_new_file(backups_dir() / fmt::format("{}.txt", number), text);
        if (!created) return std::unexpected(created.error());
        if (*created == fs::CreateOutcome::Created) return {};
    }
}

// Undo runs on the window's thread: a pipe put in place of a file is refused
// instead of being opened, which would wait for a writer forever.
std::expected<std::string, std::string> read_regular(const stdfs::path& file) {
    // With the maximum size_t as the limit, only the regular-file rule applies.
    return fs::read_regular_file(file, std::numeric_limits<std::size_t>::max());
}

Result restore_edit(const TimelineItem& item) {
    auto saved = read_regular(item.backup);
    // A backup that cannot be read, or is not valid UTF-8, is reported as missing.
    if (!saved || !text::is_valid_utf8(*saved)) return std::unexpected(std::string(backup_missing));
    // A target that exists and differs from the backup has its text saved first, so the restore
    // destroys no copy. An identical or absent target skips this step.
    if (exists_followed(item.target)) {
        auto current = read_regular(item.target);
        if (!current) return std::unexpected(fmt::format("Impossible de restaurer le fichier : {}", current.error()));
        if (*current != *saved)
            if (auto kept = keep_current_text(*current); !kept)
                return std::unexpected(fmt::format("Impossible de restaurer le fichier : {}", kept.error()));
    }
    return restore_file_backup(item.backup, item.target);
}

Result set_created_file_aside(const TimelineItem& item) {
    // If the created file is already gone, there is nothing to set aside.
    if (!exists_followed(item.target)) return {};
    if (auto made = fs::create_dirs(trash_dir()); !made) return made;
    const auto names = path_names(item.target.native());
    const std::string name = names.empty() ? std::string(default_file_name) : text::decode_lossy(names.back());
    // Example: time 1700 and name notes.md give "1700-notes.md" in the trash folder. A row with
    // time 0 gives "0-notes.md".
    const stdfs::path destination = trash_dir() / fmt::format("{}-{}", decimal(item.time), name);
    // A rename that refuses to replace is tried first. If it fails, the file is copied exclusively
    // and then the original is removed.
    if (rename_no_replace(item.target, destination)) return {};
    auto set_aside = copy_file_exclusive(item.target, destination);
    if (set_aside) set_aside = remove_path(item.target);
    if (!set_aside) return std::unexpected(fmt::format("Impossible de mettre {} de côté : {}", name, set_aside.error()));
    return {};
}

Result undo_organize(const Entry& entry) {
    // For an organize entry, `to` names its journal file, which is read back to reverse the steps.
    auto text = read_regular(entry.to);
    if (!text || !text::is_valid_utf8(*text))
        return std::unexpected(std::string("Journal du rangement introuvable : annulation impossible."));
    auto journal = read_organize_journal(*text);
    if (!journal) return std::unexpected(std::string("Journal du rangement illisible : annulation impossible."));
    const std::vector<std::string> errors = undo_organize_steps(journal->steps, journal->created_dirs);
    // The journal is deleted only when every step was undone. After a partial failure it stays on
    // disk for another attempt.
    if (errors.empty()) {
        (void)::unlink(entry.to.c_str());
        return {};
    }
    std::string joined;
    for (const std::string& error : errors) {
        if (!joined.empty()) joined += " ; ";
        joined += error;
    }
    return std::unexpected(fmt::format("Rangement annulé en partie. Restent à reprendre : {}", joined));
}

Result undo_entry(const Entry& entry) {
    switch (entry.op) {
        case EntryOp::Mkdir:
            // rmdir removes only an empty folder, so a folder filled since then is refused. An
            // absent folder is taken as already undone.
            if (lexists(entry.to) && ::rmdir(entry.to.c_str()) != 0)
                return std::unexpected(fmt::format(
                    "Le dossier « {} » n'est pas vide : annulez d'abord ce qui l'a rempli.", path_display_name(entry.to)));
            break;
        case EntryOp::Move:
        case EntryOp::Trash:
            // Trash entries are undone like moves: the path goes back from `to` to `from`.
            if (auto restored = restore_move(entry.to, entry.from); !restored) return restored;
            break;
        case EntryOp::Copy:
            // The copy is moved to the trash instead of being deleted.
            if (lexists(entry.to))
                if (auto trashed = move_to_trash(entry.to, now_nanos()); !trashed)
                    return std::unexpected(trashed.error());
            break;
        case EntryOp::Organize:
            // Organize returns here without calling remove_created_dirs, because its journal lists
            // its own created folders.
            return undo_organize(entry);
    }
    // Folders the entry created are removed only after the operation itself has been reversed.
    remove_created_dirs(entry.created_dirs);
    return {};
}

}  // namespace

std::vector<TimelineItem> collect_timeline_items(const Session& session) {
    std::vector<TimelineItem> items;
    for (const Message& message : session.messages) {
        if (message.role != "tool") continue;
        // A message with a backup marker gives exactly one Edit row. Otherwise, each of its marker
        // lines may give one entry row.
        if (auto marker = parse_backup_marker(message.text)) {
            items.push_back(edit_item(*marker, message.text));
            continue;
        }
        for (std::string_view line : marker_lines(message.text))
            if (auto entry = entry_of_line(line)) items.push_back(entry_item(std::move(*entry)));
    }
    return items;
}

std::expected<void, std::string> undo_timeline_item(const TimelineItem& item) {
    if (item.kind != TimelineKind::Edit) return undo_entry(item.entry);
    return item.creates ? set_created_file_aside(item) : restore_edit(item);
}

UndoOutcome undo_back_to(const std::vector<TimelineItem>& items, std::size_t row) {
    UndoOutcome outcome;
    // Walks from the last row down to `row` inclusive. Example: with 5 items and row 2, items 4, 3
    // and 2 are undone in that order.
    for (std::size_t i = items.size(); i > row; --i) {
        if (auto undone = undo_timeline_item(items[i - 1]); !undone) {
            outcome.error = undone.error();
            return outcome;
        }
        ++outcome.undone;
    }
    return outcome;
}

std::string carry_out_timeline_action(const std::vector<TimelineItem>& items, TimelineAction action) {
    // A row out of range does nothing and gives an empty message.
    if (action.row >= items.size()) return {};
    if (action.undo == TimelineUndo::OnlyThis) {
        auto undone = undo_timeline_item(items[action.row]);
        return undone ? std::string(tr("Modification annulée.", "Change undone.")) : undone.error();
    }
    const UndoOutcome outcome = undo_back_to(items, action.row);
    if (outcome.error) return *outcome.error;
    // The number of undone rows goes into the text of the interface's language.
    return ui_language() == UiLanguage::English ? fmt::format("{} change(s) undone.", outcome.undone)
                                                : fmt::format("{} modification(s) annulée(s).", outcome.undone);
}

}  // namespace brisken
