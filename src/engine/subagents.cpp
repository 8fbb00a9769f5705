/*
 * Runs throw-away sub-agents, each defined only by a role and a task, either one at a time or as a
 * batch of up to max_parallel_subagents worker threads. run_parallel_subagents checks the JSON
 * entries through read_subagent_specs and refuses to start when the mission budget already gives a
 * stop reason. It then gives each worker its own result slot and the shared budget. Once every
 * worker has been joined, the slots are joined into one report in entry order.
 */
#include "engine/subagents.h"

#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "engine/agent_task.h"
#include "platform/text.h"

namespace brisken {
namespace {

// Stands in for the section of any worker that produced no text, so the joined report still has
// one section per sub-agent.
constexpr std::string_view abnormal_end = "Erreur d’exécution parallèle.";

// Yields the value of `key` after text::trim, or nullopt when the key is absent, is not a string,
// or trims to nothing; for example a value of "   " gives nullopt.
std::optional<std::string> trimmed_text(const json::Value& entry, std::string_view key) {
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_string()) return std::nullopt;
    const std::string_view trimmed = text::trim(found->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

// Only the name comes from the caller; the id, mission text, plan mode, four rounds and the
// read-oriented tool list are the same for every ad-hoc agent.
AgentSpec ad_hoc_agent(std::string_view role) {
    AgentSpec agent;
    agent.id = "_ad_hoc";
    agent.name = std::string(role);
    agent.mission =
        "Tu es un Sous-Agent Autonome spécialisé au sein d'Tormune. Accomplis la sous-mission confiée avec rigueur et "
        "concision en français, puis synthétise un rapport structuré et factuel.";
    agent.mode = "plan";
    agent.rounds = 4;
    agent.tools = {"web_search", "fetch_url", "list_files", "read_file", "search_files"};
    return agent;
}

std::expected<std::string, std::string> run_subagent(const std::filesystem::path& project, std::string_view role,
                                                     std::string_view task) {
    return run_agent_task(project, "plan", ad_hoc_agent(role), task);
}

std::vector<SubagentSpec> read_subagent_specs(std::span<const json::Value> entries) {
    std::vector<SubagentSpec> subagents;
    // The cap applies to the raw entries before they are checked. With seven entries where the
    // second is not an object, entries six and seven are never read and four specs come back.
    for (const json::Value& entry : entries.first(std::min(entries.size(), max_parallel_subagents))) {
        if (!entry.is_object()) continue;
        std::optional<std::string> role = trimmed_text(entry, "role");
        std::optional<std::string> task = trimmed_text(entry, "task");
        if (role && task) subagents.push_back({std::move(*role), std::move(*task)});
    }
    return subagents;
}

std::string parallel_subagent_thread(const std::filesystem::path& project, std::string_view role, std::string_view task,
                                     std::shared_ptr<MissionBudget> budget) {
    // The guard keeps the shared budget installed in this thread for the whole run. An error from
    // the runner becomes a titled section instead of being passed up, so one failed sub-agent does
    // not sink the batch.
    const ScopedMissionBudget installed(std::move(budget));
    auto report = run_subagent(project, role, task);
    if (!report) return fmt::format("### Sous-Agent [{}]\nErreur : {}", role, report.error());
    return std::move(*report);
}

std::expected<std::string, std::string> run_parallel_subagents(const std::filesystem::path& project,
                                                               std::span<const json::Value> entries) {
    // All three early exits happen before any thread starts, so an exhausted budget rejects the
    // whole batch at once instead of failing inside each worker.
    if (entries.empty()) return std::unexpected(std::string("Spécifiez au moins 1 sous-agent dans `agents`."));
    const std::vector<SubagentSpec> subagents = read_subagent_specs(entries);
    if (subagents.empty()) return std::unexpected(std::string("Aucun sous-agent valide (rôle + mission) fourni."));
    const std::shared_ptr<MissionBudget> budget = current_mission_budget();
    if (auto reason = mission_budget_stop_reason(budget))
        return std::unexpected(fmt::format("Sous-agents annulés : {}.", *reason));

    // A worker whose run escapes with an exception, or that the system
    // refuses to start, leaves its slot empty.
    std::vector<std::optional<std::string>> sections(subagents.size());
    {
        // The jthreads join when this block ends, so every worker has finished writing its own
        // sections[i] before the slots are read below. That join is also what keeps the
        // by-reference captures of project, subagents, sections and budget valid while the workers
        // run.
        std::vector<std::jthread> workers;
        workers.reserve(subagents.size());
        for (std::size_t i = 0; i < subagents.size(); ++i) {
            try {
                workers.emplace_back([&, i] {
                    try {
                        sections[i] = parallel_subagent_thread(project, subagents[i].role, subagents[i].task, budget);
                    } catch (...) {
                    }
                });
            } catch (const std::system_error&) {
            }
        }
    }

    // The heading counts every accepted sub-agent, including any whose slot fell back to
    // abnormal_end.
    std::vector<std::string> texts;
    for (std::optional<std::string>& section : sections)
        texts.push_back(section ? std::move(*section) : std::string(abnormal_end));
    return fmt::format("## Wide Research — {} Sous-Agents exécutés en parallèle\n\n{}", subagents.size(),
                       fmt::join(texts, "\n\n---\n\n"));
}

}  // namespace brisken
