#pragma once
// The identifiers of the installed skills, which an agent's `skills` list
// must name exactly. Listing only: the skill library itself (reading SKILL.md
// headers, creating and loading skills) belongs to the extensions area.
#include <filesystem>
#include <string>
#include <vector>

namespace brisken {

// The folder names holding a SKILL.md file, from ~/.agents/skills first, then
// from data/skills; a name already listed from the first root is not repeated.
// Within a root, names are in ascending byte order. Never fails.
std::vector<std::string> installed_skill_ids();

// The two roots, in scanning order.
std::filesystem::path user_skills_root();
std::filesystem::path data_skills_root();

}  // namespace brisken
