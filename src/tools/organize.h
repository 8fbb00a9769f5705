#pragma once
// A whole tidy-up of the project in one verified, reversible operation: the
// plan is validated as a whole first (nothing changes meanwhile); a real run
// writes its undo journal under the data folder before moving anything, then
// moves, creates the missing folders and checks that every item arrived with
// the same files, sizes and (up to 1 GiB) SHA-256 digests. Any failure puts
// everything back.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/organize_plan.h"

namespace brisken {

// One file or folder tree. `files` (path relative to the top, lower-case hex
// SHA-256) is filled only when digests are asked for; a file at the top has
// the empty path.
struct TreeSnapshot {
    std::vector<std::pair<std::string, std::string>> files;
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    bool operator==(const TreeSnapshot&) const = default;
};

enum class Digests { Without, With };

// A validated move: the source (canonical) and the destination (the project
// root joined with the plan's text), both absolute.
using OrganizeMove = std::pair<std::filesystem::path, std::filesystem::path>;

// The undo record of one real run, data/backups/rangements/{stamp}.json.
struct OrganizeJournal {
    std::vector<OrganizeMove> steps;                  // plan order
    std::vector<std::filesystem::path> created_dirs;  // creation order, each step's own deepest first
    bool operator==(const OrganizeJournal&) const = default;
};

inline constexpr std::size_t organize_max_steps = 2000;
inline constexpr std::uint64_t organize_max_files = 20'000;
inline constexpr std::uint64_t organize_digest_max_bytes = 1'073'741'824;

// Called with a step's index right after its item has moved, before that move
// is checked; lets a test disturb a run half-way.
using OrganizeMoveHook = std::function<void(std::size_t step)>;

// The success text (a dry run's description, or a real run's "[FICHIER:"
// record and report) or the French error text.
std::expected<std::string, std::string> organize_files(const std::filesystem::path& project,
                                                       const std::vector<OrganizeStep>& steps, bool dry_run,
                                                       const OrganizeMoveHook& after_move = {});

// Pipes, sockets and devices are refused (a digest would wait on a pipe forever).
std::expected<TreeSnapshot, std::string> snapshot_tree(const std::filesystem::path& path, Digests digests);

// Puts the moves back, last first, then removes the created folders that are
// empty, deepest first. The error texts of the moves that could not go back.
std::vector<std::string> undo_organize_steps(const std::vector<OrganizeMove>& steps,
                                             const std::vector<std::filesystem::path>& created);

std::filesystem::path organize_journal_dir();
// Replaces the file through a temporary sibling and a rename.
std::expected<void, std::string> write_organize_journal(const std::filesystem::path& file,
                                                        const OrganizeJournal& journal);
std::expected<OrganizeJournal, std::string> read_organize_journal(std::string_view text);

// "- {} → {}" per move (relative to `root`), the first `limit` of them, then
// "… et {} autre(s)." when some are left out.
std::string format_move_list(const std::filesystem::path& root, const std::vector<OrganizeMove>& steps,
                             std::size_t limit);

}  // namespace brisken
