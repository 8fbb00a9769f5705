#pragma once
// One agent working on one task in a short conversation of its own with the
// chat model, apart from the mission's conversation: a library agent, a
// member of another agent's team, or an ad-hoc sub-agent. The run narrows the
// tools to what the agent may use in the mode, calls the model with blocking
// requests until it answers without tools or a limit is reached (then asks
// for a synthesis), and hands back one Markdown report.
//
// Everything a run spends goes to the mission budget installed in the calling
// thread (when there is one), so parallel runs see each other's spending.
// Progress goes out as event lines on standard output. The mission's stop
// flag is not consulted: a run ends on its own limits.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_spec.h"
#include "chat/blocking_request.h"

namespace brisken {

// The model a run falls back to, once, when its own cannot answer.
inline constexpr std::string_view agent_fallback_model = "anthropic/claude-haiku-5.5";

inline constexpr std::uint32_t agent_max_tool_failures = 5;
inline constexpr double agent_cost_limit_usd = 2.0;
inline constexpr std::uint64_t agent_token_limit = 900'000;
inline constexpr std::size_t skill_instructions_chars = 6000;
inline constexpr std::size_t team_mission_chars = 90;

// A team member's run never offers delegation: teams are one level deep.
enum class AgentRunKind : std::uint8_t { Direct, TeamMember };

// The report ("### Rapport de l'Agent [{name}]\n…"), or the error text of a
// run that could not start or whose model could not be reached. Blocking.
// `pause` is how the transport waits between attempts.
std::expected<std::string, std::string> run_agent_task(const std::filesystem::path& project, std::string_view mode,
                                                       const AgentSpec& agent, std::string_view task,
                                                       AgentRunKind kind = AgentRunKind::Direct,
                                                       const RetryPause& pause = sleep_pause);

// The agent's working environment (sector, folder, mailbox) and the
// instructions of its skills, to append to its system prompt; possibly empty.
std::string append_agent_business_context(const AgentSpec& agent);

// "{name} (`{id}`) : {description or start of mission}" for each team id that
// names an agent, in team order.
std::vector<std::string> describe_team_members(const std::vector<std::string>& team);

}  // namespace brisken
