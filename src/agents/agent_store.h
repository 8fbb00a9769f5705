#pragma once
// The agent library: one JSON file per agent in data/agents. Missions,
// sub-agents, schedules, the relay, the agent tools and the agent pages reach
// agents only through these operations; nothing is kept in memory between calls.
//
// Every failure is a French sentence shown to the user or handed to the model
// as it is.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_spec.h"

namespace brisken {

inline constexpr std::size_t max_mission_chars = 8000;
inline constexpr std::size_t max_team_size = 5;

// data_root()/data/agents and the file of one id in it.
std::filesystem::path agents_dir();
std::filesystem::path agent_file_path(std::string_view id);

// Whether `key` can name a file of the agents folder: not empty, ".", "..",
// and holding no "/", "\" or NUL. Lookups and deletions never join any other
// key to the folder.
bool is_safe_agent_key(std::string_view key);

// Validates and normalises the agent (its id becomes the slug of its name),
// then replaces its file atomically. Returns the record as written.
std::expected<AgentSpec, std::string> save_agent(AgentSpec agent);

// Every readable stored agent, sorted by lower-cased name (stable).
std::vector<AgentSpec> list_user_agents();

// Nothing when the file cannot be read or parsed.
std::optional<AgentSpec> read_agent_file(const std::filesystem::path& path);

// By file (the lower-cased key as id), then by name or id among the stored agents.
std::expected<AgentSpec, std::string> find_agent(std::string_view name_or_id);

// Removes the file of the agent that find_agent finds.
std::expected<void, std::string> delete_agent(std::string_view name_or_id);

}  // namespace brisken
