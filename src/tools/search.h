#pragma once
// A case-insensitive search for a term in the project's text files, answered
// one line per matching line ("path:line: text"), like a command-line search.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brisken {

inline constexpr std::size_t search_max_results = 80;
inline constexpr std::size_t search_max_line_chars = 180;

// `filter` narrows the files to relative paths containing it (any case).
std::expected<std::string, std::string> search_files(const std::filesystem::path& project, std::string_view query,
                                                     std::string_view filter);

}  // namespace brisken
