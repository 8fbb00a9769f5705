#pragma once
// Numbers as the interface writes them: French grouping and decimal comma.
#include <cstdint>
#include <string>

namespace brisken {

// 12345 -> "12 345": a plain space between groups of three digits.
std::string format_thousands(std::uint64_t value);

// Dollars: "0 $", "< 0,0001 $", "0,0012 $" below one cent, "12,35 $" above.
// A negative or NaN amount counts as 0.
std::string format_usd_cost(double dollars);

}  // namespace brisken
