#pragma once
// Small pure helpers of the phone companion.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

// The Content-Type of the file types the phone may open (extension compared
// in ASCII lower case); none for any other.
std::optional<std::string_view> content_type_for_extension(std::string_view extension);

// Whole seconds since the Unix epoch; 0 before it.
std::uint64_t unix_seconds_of(std::filesystem::file_time_type time);

// The paths a tool line marks with "|TARGET:" … "]", trimmed, empty ones
// dropped; a marker without its "]" ends the list.
std::vector<std::string> tool_targets(std::string_view line);

}  // namespace brisken
