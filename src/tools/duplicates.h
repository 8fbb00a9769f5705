#pragma once
// Files of identical content in the project, or in one of its folders, and
// the space their extra copies take. Only reads: files are grouped by size
// first, and only sizes shared by two files or more are read and compared by
// SHA-256, each such file read once, within a 2 GiB reading budget.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

struct DuplicateGroup {
    std::uint64_t size = 0;
    std::vector<std::filesystem::path> files;  // two or more, sorted by path
};

struct DuplicateScan {
    std::vector<DuplicateGroup> groups;  // discovery order: ascending size, then ascending digest
    std::uint64_t examined = 0;          // non-empty regular files counted
    std::uint64_t hashed_files = 0;      // files whose content was read
    std::uint64_t bytes_read = 0;        // sizes counted against the budget
    bool stopped_at_limit = false;       // the budget ran out
};

inline constexpr std::uint64_t duplicates_max_files = 20'000;
inline constexpr std::uint64_t duplicates_max_read_bytes = 2'147'483'648;
inline constexpr std::size_t duplicates_max_listed_groups = 30;

// The walk and the digests from `start`, a folder inside the project.
std::expected<DuplicateScan, std::string> scan_duplicates(const std::filesystem::path& start);

// The tool's answer; `folder` is the optional `path` argument (empty: the whole project).
std::expected<std::string, std::string> find_duplicates(const std::filesystem::path& project, std::string_view folder);

}  // namespace brisken
