#pragma once
// The agent's reversible operations on the project's files: create a folder,
// move, copy, put in the trash. Nothing is ever overwritten and nothing is
// deleted (removal is a move into the trash under the data folder); the
// project folder itself is never moved, copied or trashed; and every change
// that succeeds starts its answer with its "[FICHIER:" record, from which the
// timeline undoes it. Answers and errors are French only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

// Shared by every level of one recursive copy.
struct CopyCounters {
    std::uint64_t items = 0;  // files, folders and skipped items, the top one included
    std::uint64_t bytes = 0;  // file content
};

inline constexpr std::uint64_t copy_max_items = 2000;
inline constexpr std::uint64_t copy_max_bytes = 1'073'741'824;

// A copy made for `copy_path` leaves out symbolic links, pipes, sockets and
// devices. A copy that carries a move to another volume recreates symbolic
// links and refuses pipes, sockets and devices, since the source is removed
// afterwards and nothing may be lost on the way.
enum class CopyPurpose { Copy, Move };

// A path made ready for a new item, with the folders created for it (deepest first).
struct NewPath {
    std::filesystem::path path;
    std::vector<std::filesystem::path> created_dirs;
};

// ---------------------------------------------------------------------------
// Tool operations: the project folder as the executor has it, then the
// argument texts unchanged; a success text or an error text.

std::expected<std::string, std::string> create_folder(const std::filesystem::path& project, std::string_view relative);
std::expected<std::string, std::string> move_path(const std::filesystem::path& project, std::string_view from,
                                                  std::string_view to);
std::expected<std::string, std::string> copy_path(const std::filesystem::path& project, std::string_view from,
                                                  std::string_view to);
std::expected<std::string, std::string> trash_path(const std::filesystem::path& project, std::string_view relative);

// ---------------------------------------------------------------------------
// Shared with organize, the duplicate finder, the listing and the timeline.

// All links resolved; "Dossier du projet inaccessible : {}".
std::expected<std::filesystem::path, std::string> canonical_project_dir(const std::filesystem::path& project);
// An existing item of the project other than the project folder itself.
std::expected<std::filesystem::path, std::string> resolve_existing_target(const std::filesystem::path& project,
                                                                          std::string_view relative);
// The ancestors of `relative` under `root` that do not exist yet, deepest first.
std::vector<std::filesystem::path> missing_ancestors(const std::filesystem::path& root, std::string_view relative);
std::expected<NewPath, std::string> prepare_new_path(const std::filesystem::path& project, std::string_view relative);
// As prepare_new_path, refusing a destination that exists.
std::expected<NewPath, std::string> prepare_destination(const std::filesystem::path& project,
                                                        std::string_view relative);
// Refuses `root`/`relative` strictly inside `source`; `verb` is "déplacer" or "copier".
std::expected<void, std::string> check_not_inside_itself(const std::filesystem::path& root,
                                                         const std::filesystem::path& source,
                                                         std::string_view relative, std::string_view verb);
// Removes each folder if it is empty, in the order given; failures ignored.
void remove_created_dirs(const std::vector<std::filesystem::path>& dirs);

// Moves to a free destination, or renames to the same directory entry under
// another spelling (letter case on a case-insensitive volume) through a
// temporary name. Never replaces anything.
std::expected<void, std::string> relocate_path(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames without replacing; across volumes copies (as a move) then removes the source.
std::expected<void, std::string> rename_or_copy(const std::filesystem::path& from, const std::filesystem::path& to);
// Capped recursive copy into a new `destination`. The whole tree is measured
// against the caps first, so a tree over them is refused before any byte is written.
std::expected<void, std::string> copy_tree(const std::filesystem::path& source,
                                           const std::filesystem::path& destination, CopyCounters& counters,
                                           CopyPurpose purpose = CopyPurpose::Copy);
// A regular file's content, permission bits and times into a new file; the
// error is the system's text.
std::expected<void, std::string> copy_file_exclusive(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination);
// Renames without ever replacing an existing item; the system's text on failure.
std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Deletes a folder tree or a file; a missing path is a success.
std::expected<void, std::string> remove_path(const std::filesystem::path& path);
// The item's place in the trash, "{stamp}-{name}".
std::expected<std::filesystem::path, std::string> move_to_trash(const std::filesystem::path& path,
                                                                std::uint64_t stamp);
// Puts a moved or trashed item back where it was, never over another item.
std::expected<void, std::string> restore_move(const std::filesystem::path& current,
                                              const std::filesystem::path& former);

// Both exist with equal device and inode numbers (links not followed).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// One directory entry under two spellings: the same path, or names that differ
// by letter case in a folder of a case-insensitive volume. Two hard links are
// two entries.
bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b);

// `path` relative to `root` as text; the whole path when it lies outside.
std::string relative_display(const std::filesystem::path& root, const std::filesystem::path& path);
// The last component as text; the whole path when it has no plain last name.
std::string path_display_name(const std::filesystem::path& path);

// Nanoseconds since the Unix epoch; 0 before it.
std::uint64_t now_nanos();
// "1023 o", "2 Ko", "1,0 Mo", "1,5 Go".
std::string human_size(std::uint64_t bytes);
// 64 lower-case hexadecimal digits; only regular files are read.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);
// data/backups/corbeille under the data root.
std::filesystem::path trash_dir();

}  // namespace brisken
