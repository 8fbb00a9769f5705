#pragma once
// Ad-hoc sub-agents: a read-only specialist described on the spot by a role,
// run through the agent task runner, one at a time or up to five at once on
// worker threads that share the mission's budget.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_spec.h"
#include "engine/budget.h"
#include "platform/json.h"

namespace brisken {

inline constexpr std::size_t max_parallel_subagents = 5;

// One entry of the `agents` argument that holds a role and a task.
struct SubagentSpec {
    std::string role;  // trimmed, not empty
    std::string task;  // trimmed, not empty
    bool operator==(const SubagentSpec&) const = default;
};

// The throw-away agent behind a role: mode "plan", four turns, the five read tools.
AgentSpec ad_hoc_agent(std::string_view role);

// The sub-agent's report, or its error text.
std::expected<std::string, std::string> run_subagent(const std::filesystem::path& project, std::string_view role,
                                                     std::string_view task);

// Among the first five entries only, the objects whose `role` and `task` are
// strings that are not blank; the others are skipped silently.
std::vector<SubagentSpec> read_subagent_specs(std::span<const json::Value> entries);

// The body of one worker: installs `budget` in its thread for the run; the
// report, or "### Sous-Agent [{role}]\nErreur : {error}".
std::string parallel_subagent_thread(const std::filesystem::path& project, std::string_view role, std::string_view task,
                                     std::shared_ptr<MissionBudget> budget);

// Runs every sub-agent at once and waits for all of them; the reports under one
// "## Wide Research" heading, or the error text when nothing could start.
std::expected<std::string, std::string> run_parallel_subagents(const std::filesystem::path& project,
                                                               std::span<const json::Value> entries);

}  // namespace brisken
