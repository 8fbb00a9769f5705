#pragma once
// Unicode case mappings of file names and search texts: the full mappings of
// the root locale ("ß" upper-cases to "SS", a word-final sigma lower-cases to
// "ς"), never the rules of the user's locale. Invalid UTF-8 is decoded with
// replacement characters first.
#include <string>
#include <string_view>

namespace brisken {

std::string lower_full(std::string_view text);
std::string upper_full(std::string_view text);
// Case folding, for telling whether two names differ by letter case only.
std::string fold_case(std::string_view text);

}  // namespace brisken
