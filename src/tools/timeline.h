#pragma once
// The timeline of a session's file changes and their undo. It has no store of
// its own: the rows are rebuilt from the markers at the head of the session's
// tool messages, and undoing a change leaves its row in place.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/session.h"
#include "tools/file_journal.h"

namespace brisken {

__extension__ typedef unsigned __int128 TimelineTime;  // nanoseconds since the Unix epoch

enum class TimelineKind { Edit, Mkdir, Move, Copy, Trash, Organize };

struct TimelineItem {
    TimelineKind kind = TimelineKind::Edit;
    Entry entry;                   // every kind but Edit
    std::filesystem::path backup;  // Edit: the text before the write
    std::filesystem::path target;  // Edit: the written file; mkdir, move, copy: `to`; trash, organize: `from`
    TimelineTime time = 0;         // 0 when the marker gives no time
    std::size_t added = 0;         // Edit: "+ " lines of the answer
    std::size_t removed = 0;       // Edit: "- " lines of the answer
    bool creates = false;          // Edit: the backup is empty; mkdir and copy: always
    bool operator==(const TimelineItem&) const = default;
};

enum class TimelineUndo { OnlyThis, BackToHere };

struct TimelineAction {
    std::size_t row = 0;
    TimelineUndo undo = TimelineUndo::OnlyThis;
};

struct UndoOutcome {
    std::size_t undone = 0;
    std::optional<std::string> error;  // the first failure, which stopped the walk
};

// The rows of the session's tool messages, in conversation order.
std::vector<TimelineItem> collect_timeline_items(const Session& session);

// Undoes one change. A restored file's text on disk, when it differs from the
// backup, is first kept as a new backup, so an undo never destroys the only
// copy of a text.
std::expected<void, std::string> undo_timeline_item(const TimelineItem& item);

// Undoes the rows from the last one down to `row`, newest first, stopping at
// the first failure; those undone before it stay undone.
UndoOutcome undo_back_to(const std::vector<TimelineItem>& items, std::size_t row);

// Carries out a click on a row and returns the status-line message (empty
// for a row that does not exist).
std::string carry_out_timeline_action(const std::vector<TimelineItem>& items, TimelineAction action);

}  // namespace brisken
