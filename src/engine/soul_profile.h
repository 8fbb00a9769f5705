#pragma once
// data/soul.json, the file behind the user's standing instructions. Reading
// never fails: a missing, unreadable or malformed file is the empty profile,
// so a mission simply runs without the profile section.
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/soul_prompt.h"

namespace brisken {

// data_root()/data/soul.json
std::filesystem::path soul_profile_path();

// The six string members by name, a missing one empty, unknown ones ignored;
// a repeated member, a value that is not a string or text after the object
// make the whole text unreadable (nothing). Not sanitised.
std::optional<SoulProfile> parse_soul_profile(std::string_view text);

// The file at soul_profile_path(), sanitised; the empty profile when there is
// none that reads.
SoulProfile load_soul_profile();

}  // namespace brisken
