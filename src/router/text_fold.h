#pragma once
// Lower-casing for the router's keyword tests: full Unicode lower-casing (the
// unconditional special mappings and the final sigma included), the same
// result for a request whatever case its user typed.
#include <string>
#include <string_view>

namespace brisken {

// Invalid UTF-8 is decoded with replacement first.
std::string lower_unicode(std::string_view text);

// The pieces of an id around its separator: "vendor/model" gives "model"
// after the last "/" and "vendor" before the first (the whole text without one).
std::string_view after_last_slash(std::string_view id);
std::string_view before_first_slash(std::string_view id);

}  // namespace brisken
