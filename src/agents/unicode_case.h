#pragma once
// Case mappings that agents and design systems apply character by character:
// the full Unicode mapping of each code point on its own (so "ß" upper-cases to
// "SS" and a final sigma is not treated differently), no locale rules.
#include <string>
#include <string_view>

namespace brisken::unicode_case {

// Texts handed to the agent store may come from anywhere; every helper here
// works on valid UTF-8, invalid bytes having become U+FFFD.
std::string valid_utf8(std::string_view bytes);

std::string to_lower(std::string_view utf8);
std::string to_upper(char32_t c);
// The Unicode Uppercase property.
bool is_uppercase(char32_t c);

}  // namespace brisken::unicode_case
