#pragma once
// Agent memory: short facts about the user, oldest first, recalled in every
// conversation. Stored in data/memories.json, secrets masked.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

// Any problem with the file reads as an empty list.
std::vector<std::string> load_memories();
std::expected<void, std::string> save_memories(const std::vector<std::string>& facts);
// Adds the trimmed fact unless an equal one (ASCII case aside) is stored; returns the whole list.
std::expected<std::vector<std::string>, std::string> remember_fact(std::string_view fact);
// Removes the entry at `position` of the list as the file holds it now; returns that list.
std::vector<std::string> forget_fact_at(std::size_t position);

std::filesystem::path memories_path();

}  // namespace brisken
