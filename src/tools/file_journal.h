#pragma once
// The records of project file changes. A change is not written to a journal
// file: its record travels as the first line of the tool's answer
// ("[FICHIER:{json}]" for file operations, "[BACKUP:{}|TARGET:{}]" for written
// files) and is read back from the conversation's tool messages.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

enum class EntryOp { Mkdir, Move, Copy, Trash, Organize };

// One file operation. Paths are absolute.
struct Entry {
    EntryOp op = EntryOp::Mkdir;
    std::filesystem::path from;
    std::filesystem::path to;
    std::vector<std::filesystem::path> created_dirs;  // deepest first; omitted from JSON when empty
    std::uint64_t stamp = 0;                          // nanoseconds since the Unix epoch
    std::uint64_t count = 0;                          // organize: plan steps; omitted from JSON when 0
    bool operator==(const Entry&) const = default;
};

// A written file's record: the backup holding the text before the write.
struct BackupMarker {
    std::string backup;
    std::string target;
    bool operator==(const BackupMarker&) const = default;
};

inline constexpr std::string_view entry_marker_prefix = "[FICHIER:";

// "mkdir", "move", "copy", "trash", "organize".
std::string_view entry_op_name(EntryOp op);
std::optional<EntryOp> entry_op_from_name(std::string_view name);

// "[FICHIER:" + compact JSON (op, from, to, created_dirs, stamp, count) + "]";
// "[FICHIER:]" when a path is not valid UTF-8.
std::string entry_marker(const Entry& entry);

// One JSON value read from the start of `text` (leading white space skipped,
// whatever follows the value ignored) as an Entry; nothing when it does not read.
std::optional<Entry> read_entry(std::string_view text);

// The Entry of a line holding "[FICHIER:", read after its first occurrence.
std::optional<Entry> entry_of_line(std::string_view line);

// The first line holding "[BACKUP:" followed, before the next "]", by "|TARGET:".
std::optional<BackupMarker> parse_backup_marker(std::string_view text);

// Lines split at line feeds, one carriage return before a line feed dropped.
std::vector<std::string_view> marker_lines(std::string_view text);

}  // namespace brisken
