#pragma once
// Model escalation within one request: the per-request model state and the
// small policies that decide, after a failed chat call, an empty reply or a
// failing tool result, whether to retry on the same model, switch to the next
// fallback of the route, or give up. The policies never call the chat
// service; the agent loop carries out the action they return.
//
// Limits that follow: at most 2 switches per request, 2 transient retries on
// one model between successful calls, one switch for failing checks, one
// concise retry per run of empty replies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "router/route_trace.h"

namespace brisken {

// One per request, owned by the orchestrator and lent to the agent loop.
struct ModelState {
    std::string current_model;
    std::vector<std::string> models_used;  // in order of first use
    std::vector<std::string> fallbacks;    // the route's, fixed for the request
    std::vector<EscalationRecord> escalations;
    bool auto_escalation = true;  // false for a model chosen by hand
    std::uint8_t switches = 0;
    std::uint8_t transient_retries = 0;
    std::uint8_t empty_reply_stage = 0;  // 0 none yet, 1 concise retry made, 2 remedy used up
    std::uint8_t invalid_json_failures = 0;
    std::uint8_t check_failures = 0;
    std::uint8_t check_escalations = 0;
    bool operator==(const ModelState&) const = default;
};

// The verdict on one failed chat call.
struct ModelErrorClass {
    std::string label;  // French
    bool retry_same_model = false;
    bool may_fall_back = false;
    bool fatal = false;
    bool model_unavailable = false;
    EscalationSource source = EscalationSource::Llm;
    bool operator==(const ModelErrorClass&) const = default;
};

namespace recovery {
// Call again on the same model after `delay_ms`; first append `instruction`
// as a user message when there is one.
struct Retry {
    std::string notice;
    std::optional<std::string> instruction;
    std::uint64_t delay_ms = 0;
    bool operator==(const Retry&) const = default;
};
// `model` is now the model of every following call.
struct Switch {
    std::string model;
    std::string reason;
    bool operator==(const Switch&) const = default;
};
// End the request with this message.
struct Fail {
    std::string message;
    bool operator==(const Fail&) const = default;
};
}  // namespace recovery

using RecoveryAction = std::variant<recovery::Retry, recovery::Switch, recovery::Fail>;

ModelState new_model_state(std::string model_id, std::vector<std::string> fallbacks, bool auto_escalation);

ModelErrorClass classify_model_error(std::string_view error);

// `remaining_budget_usd`: the dollars left under the request's 2-dollar ceiling.
RecoveryAction handle_model_error(ModelState& state, std::string_view error, double remaining_budget_usd);

// After a tool result (as the model will see it): a switch, or nothing.
std::optional<recovery::Switch> escalate_on_repeated_failures(ModelState& state, std::string_view tool_name,
                                                              std::string_view result, double remaining_budget_usd);

// After a reply with neither text nor tool calls.
RecoveryAction retry_empty_reply(ModelState& state, std::string_view finish_reason, double remaining_budget_usd);

recovery::Switch switch_model(ModelState& state, std::string new_model, EscalationSource source, std::string reason);

// The first fallback not used yet (ASCII case ignored).
std::optional<std::string> next_fallback_model(const ModelState& state);

}  // namespace brisken
