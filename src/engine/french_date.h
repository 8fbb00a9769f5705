#pragma once
// Today's date as the system prompt writes it for the model: "5 mars 2026".
#include <cstdint>
#include <string>

namespace brisken {

// By the UTC clock: the day, the lower-case French month name and the year,
// separated by single spaces.
std::string today_french_date();
// The same for a count of seconds since 1970 (earlier counts give 1 janvier 1970).
std::string french_date_of(std::int64_t unix_seconds);

}  // namespace brisken
