#pragma once
// The agent loop: one mission turn after routing. Each step sends the
// conversation with the tool declarations, streams the reply, runs its tool
// calls in order and appends their results, until the model answers without
// tools, a limit is reached, the user stops the turn or the model cannot be
// reached. Around that core it keeps the live plan, retries and switches
// models on failures, hands page captures back to the model, counts tool
// failures and records the turn's outcome for the model statistics.
//
// Everything it reports goes to the turn's sink; it returns only success or
// an error text. The conversation it keeps is always valid for the next
// turn: every tool call of an assistant message has its tool result.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_spec.h"
#include "chat/blocking_request.h"
#include "chat/streaming.h"
#include "engine/budget.h"
#include "engine/events.h"
#include "platform/json.h"
#include "router/escalation.h"
#include "router/route_trace.h"
#include "store/session.h"

namespace brisken {

inline constexpr std::uint64_t max_steps_before_stop = 39;  // the 40th request is the last with tools
inline constexpr std::uint32_t max_tool_failures = 5;
inline constexpr std::uint32_t max_screenshots = 3;
inline constexpr std::uint64_t turn_max_tokens = 32768;
inline constexpr double turn_cost_limit_usd = 2.0;

inline constexpr std::string_view continue_hint =
    "\nVotre progression est enregistrée : écrivez « continue » pour reprendre là où l'agent s'est arrêté.";

// Sends one streamed chat request and folds its reply (the chat client's
// stream_chat_completion); benchmarks stand in for the service with it.
using ChatStreamer = std::function<std::expected<json::Value, StreamError>(
    std::string_view base_url, std::string_view key, const json::Value& body, bool& shown, EventSink& sink)>;
std::expected<json::Value, StreamError> stream_chat_reply(std::string_view base_url, std::string_view key,
                                                          const json::Value& body, bool& shown, EventSink& sink);

// What the orchestrator hands to the loop. The loop owns the messages; the
// plan, current model, model state, trace and plan-is-fixed flag are updated
// in place for the orchestrator.
struct AgentLoopContext {
    std::vector<json::Value> messages;  // no system message
    std::shared_ptr<MissionBudget> budget;
    std::string family;
    EventSink* sink = nullptr;
    std::vector<PlanStep> plan;
    json::Value system_message;
    std::string current_model;
    json::Value declarations = json::Value::array();
    std::string key;
    ModelState model_state;
    std::string statistics_key;
    MissionRouteTrace trace;
    bool plan_is_fixed = false;
    std::optional<std::vector<std::string>> agent_tools;  // when present, only these may run
    std::optional<AgentSpec> agent;
    Session session;
    std::string mode;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // How the loop waits before a retry; tests pass a recorder.
    RetryPause pause = sleep_pause;
    ChatStreamer stream = stream_chat_reply;
};

std::expected<void, std::string> run_agent_loop(AgentLoopContext& context);

// Gives every tool call of the conversation's assistant messages that has no
// tool result one saying it was not run, placed after the results it has.
// True when a result was added.
bool answer_unanswered_tool_calls(std::vector<json::Value>& messages, std::string_view reason);

// The default plan's automatic advance for a call of `tool` shown as `label`.
void advance_default_plan(std::vector<PlanStep>& plan, std::string_view tool, std::string_view label);

// The plan at the end of a turn that answered without stopping.
void finish_plan(std::vector<PlanStep>& plan, bool plan_is_fixed, bool tools_ran);

// At a limit stop: every step neither "done" nor "completed" becomes "pending".
void reset_unfinished_steps(std::vector<PlanStep>& plan);

// The text before the twentieth line feed (all of it when it has fewer).
std::string_view first_lines_of_result(std::string_view result);

}  // namespace brisken
