/*
 * Table-driven checks of the number formats: digits grouped by three with a space, and dollar
 * costs with a decimal comma whose decimals depend on the size of the value.
 */
#include "ui/formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brisken {
namespace {

TEST(FormatThousands, groups_digits_by_three_from_the_right) {
    // The largest uint64 checks the longest value, 20 digits in seven groups.
    const std::pair<std::uint64_t, std::string_view> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1 000"},
        {1234, "1 234"},
        {12345, "12 345"},
        {123456, "123 456"},
        {1234567, "1 234 567"},
        {std::numeric_limits<std::uint64_t>::max(), "18 446 744 073 709 551 615"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(format_thousands(value), expected) << value;
}

TEST(FormatUsdCost, picks_decimals_by_size_with_a_decimal_comma) {
    // Negative and NaN costs show "0 $"; below 0.0001 a bound is shown; below 0.01 four rounded
    // decimals (0.00999 gives "0,0100"); from 0.01 two decimals; 1500 shows no thousands grouping.
    const std::pair<double, std::string_view> cases[] = {
        {0.0, "0 $"},         {-3.5, "0 $"},        {std::nan(""), "0 $"}, {0.00001, "< 0,0001 $"},
        {0.0001, "0,0001 $"}, {0.0012, "0,0012 $"}, {0.00999, "0,0100 $"}, {0.01, "0,01 $"},
        {12.346, "12,35 $"},  {1500, "1500,00 $"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(format_usd_cost(value), expected) << value;
}

}  // namespace
}  // namespace brisken
