/*
 * Builds French number text by hand: digit groups are split by inserted spaces, and the point
 * produced by fixed-point formatting is swapped for a comma.
 */
#include "ui/formats.h"

#include <cmath>

#include <fmt/format.h>

namespace brisken {

std::string format_thousands(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A space goes before each digit whose remaining count is a multiple of three. For
        // 1234567, i=1 and i=4 qualify, giving "1 234 567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(' ');
        out.push_back(digits[i]);
    }
    return out;
}

std::string format_usd_cost(double dollars) {
    if (std::isnan(dollars) || dollars < 0) dollars = 0;
    if (dollars > 0 && dollars < 0.0001) return "< 0,0001 $";
    std::string number = dollars == 0     ? std::string("0")
                         : dollars < 0.01 ? fmt::format("{:.4f}", dollars)
                                          : fmt::format("{:.2f}", dollars);
    if (const auto point = number.find('.'); point != std::string::npos) number[point] = ',';
    return number + " $";
}

}  // namespace brisken
