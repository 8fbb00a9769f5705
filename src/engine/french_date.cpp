/*
 * Formats a Unix time as a French calendar date for the system prompt, by flooring the seconds to
 * a UTC day and naming the month from a fixed table; today_french_date applies it to the system
 * clock.
 */
#include "engine/french_date.h"

#include <array>
#include <chrono>
#include <string_view>

#include <fmt/format.h>

namespace brisken {
namespace {

constexpr std::array<std::string_view, 12> french_months = {
    "janvier", "février", "mars",      "avril",   "mai",      "juin",
    "juillet", "août",    "septembre", "octobre", "novembre", "décembre",
};

}  // namespace

std::string french_date_of(std::int64_t unix_seconds) {
    using namespace std::chrono;
    // Negative counts are clamped to zero before flooring to whole days, so any time before 1970
    // gives "1 janvier 1970"; 86400 gives "2 janvier 1970".
    const sys_days day = floor<days>(sys_seconds{seconds{unix_seconds < 0 ? 0 : unix_seconds}});
    const year_month_day date{day};
    // Months are numbered 1 to 12, hence the minus one to index the table.
    return fmt::format("{} {} {}", static_cast<unsigned>(date.day()),
                       french_months[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()));
}

std::string today_french_date() {
    using namespace std::chrono;
    return french_date_of(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace brisken
