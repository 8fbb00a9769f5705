#pragma once
// The agent's hold on the library of agents and on delegation: create, delete
// and list library agents, run one of them on a task, and hand read-only
// sub-missions to ad-hoc sub-agents, alone or up to five in parallel. The
// handlers read and check the arguments and word the answers; the library and
// the runs belong to the agent store and the engine. Creating and deleting
// are refused in mode "plan" by the executor's gates.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "agents/agent_spec.h"
#include "platform/json.h"
#include "tools/services.h"

namespace brisken::agent_library_tools {

inline constexpr std::size_t mission_line_chars = 120;

// `rounds` as create_agent reads it: a non-negative integer held to 1..15,
// anything else 8.
std::uint32_t rounds_arg(const json::Value& args);

// "- {name} (`{id}`) : {first mission line} [{sector, }mode {mode}, {n} tours…]"
std::string library_line(const AgentSpec& agent);

ToolResult create_agent(const json::Value& args);
ToolResult delete_agent(const json::Value& args);
ToolResult list_agents();
ToolResult run_agent(const std::filesystem::path& project, std::string_view mode, const json::Value& args);
ToolResult spawn_subagent(const std::filesystem::path& project, const json::Value& args);
ToolResult spawn_parallel_subagents(const std::filesystem::path& project, const json::Value& args);

// The family as the executor runs it.
std::shared_ptr<ToolHandlers> handlers();

}  // namespace brisken::agent_library_tools
