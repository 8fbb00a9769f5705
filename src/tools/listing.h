#pragma once
// The detailed listing of the project: every visible folder and file with its
// type, size and modification time, optionally narrowed by a filter on the
// relative path; bounded in depth and length, and showing only what the path
// guard lets the agent open.
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

inline constexpr std::size_t listing_max_lines = 700;
inline constexpr std::size_t listing_max_depth = 7;

// Always a text: the lines, or the reason there are none.
std::string list_files(const std::filesystem::path& project, std::string_view filter);

// The walk of one folder at `depth`; `filter` is already lower-cased.
void list_dir_details(const std::filesystem::path& root, const std::filesystem::path& folder, std::size_t depth,
                      std::string_view filter, std::vector<std::string>& lines, bool& truncated);

// "2024-03-07 09:05" in local time ("… UTC" when local time is unknown).
std::string listing_date(std::time_t seconds);

}  // namespace brisken
