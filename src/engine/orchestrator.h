#pragma once
// The mission orchestrator: prepares and runs one turn. It refuses the turn
// when the daily budget is spent, applies the library agent the role names
// (its permission mode, tools and model), filters the tool declarations,
// routes the request, writes the system prompt, chooses the plan, reports the
// route and the plan, and hands everything to the agent loop with the turn's
// budget installed in the calling thread.
//
// The same algorithm serves the worker, phone jobs and the router benchmark;
// only the sink differs.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_spec.h"
#include "engine/agent_loop.h"
#include "engine/events.h"
#include "router/selector.h"
#include "store/session.h"

namespace brisken {

// A prompt of exactly this text continues the session's own plan.
inline constexpr std::string_view resume_prompt = "Reprends la dernière demande à partir des étapes déjà accomplies.";

// The four steps in the UI language, the first in progress.
std::vector<PlanStep> default_plan();

// "⚡ Modèle actif : {} — Analyse de la mission en cours…\n"
std::string active_model_notice(std::string_view model_id);

// The tools a library agent may use in a turn: its own list narrowed to the
// assignable tools (all of them when empty), "run_agent" with a team,
// "update_plan" always; sorted, without duplicates.
std::vector<std::string> agent_turn_tools(const AgentSpec& agent);

// Everything a turn needs before its loop starts, and the events that
// announce it.
struct PreparedMission {
    AgentLoopContext loop;
    RouteDecision decision;
    std::string system_prompt;
    std::optional<std::string> agent_stats;  // the "stats" line, when any
};

// Steps 2 to 21 of a turn: nothing is sent and nothing is checked against the
// daily budget. `sink` is only stored for the loop.
PreparedMission prepare_mission(const Session& session, std::string_view prompt,
                                const std::vector<std::string>& images, std::string_view mode,
                                std::string_view selection, std::string_view role, std::string_view key,
                                EventSink& sink);

// One whole turn. Nothing or the error text (the daily-budget refusal, or
// the agent loop's error). `pause` is how the loop waits before a retry.
std::expected<void, std::string> run_mission(const Session& session, std::string_view prompt,
                                             const std::vector<std::string>& images, std::string_view mode,
                                             std::string_view selection, std::string_view role, std::string_view key,
                                             EventSink& sink, const RetryPause& pause = sleep_pause);

}  // namespace brisken
