#pragma once
// The running account of how one request was routed and how its model changed
// while it ran. Its JSON form is read by the worker-event reader, the chat
// view, phone jobs, the phone application and the router benchmark, always by
// member name; members are printed in ascending key order.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace brisken {

struct RouteDecision;

// In this order: the codes 0 to 4, which tool-failure kinds share.
enum class EscalationSource : std::uint8_t { Llm, Mcp, Network, Tool, Verification };

// One model change inside a request.
struct EscalationRecord {
    EscalationSource source = EscalationSource::Llm;
    std::string from_model;
    std::optional<std::string> to_model;  // records made by the system always carry one
    std::string reason;                   // French
    bool operator==(const EscalationRecord&) const = default;
};

// Every member reads as its default when absent.
struct MissionRouteTrace {
    std::string profile;     // "Rapide", "Équilibré", "Expert"
    std::string domain;      // domain label
    std::string complexity;  // "Simple", "Modérée", "Complexe"
    std::string risk;        // "Faible", "Modéré", "Élevé"
    std::string primary_model;
    std::vector<std::string> models_used;
    std::vector<std::string> skills_activated;
    std::string reason;
    std::vector<EscalationRecord> escalations;
    double estimated_step_cost_usd = 0.0;
    bool warrants_structured_plan = false;
    std::uint64_t planned_steps_count = 0;
    std::uint64_t parallel_steps_count = 0;
    bool soul_active = false;
    std::optional<std::uint64_t> elapsed_ms;            // set when the request ends with an answer
    std::optional<std::string> verification_status;     // likewise
    std::uint32_t ptc_calls_count = 0;
    bool operator==(const MissionRouteTrace&) const = default;
};

// "llm", "mcp", "network", "tool", "verification".
std::string_view escalation_source_text(EscalationSource source);
std::optional<EscalationSource> parse_escalation_source(std::string_view text);
// "Faible", "Modéré", "Élevé" by the risk code.
std::string_view risk_label(std::uint8_t risk_code);

MissionRouteTrace new_route_trace(const RouteDecision& decision);

// The data of every "route" event.
json::Value route_trace_to_json(const MissionRouteTrace& trace);
json::Value escalation_record_to_json(const EscalationRecord& record);

// A parsed value (an event's data) ...
std::expected<MissionRouteTrace, std::string> read_route_trace(const json::Value& value);
// ... or the same object met while reading JSON text, where a repeated key
// also fails the read.
std::expected<MissionRouteTrace, std::string> read_route_trace(const json::Reader& reader, json::Node& node);
std::expected<EscalationRecord, std::string> read_escalation_record(const json::Reader& reader, json::Node& node);

}  // namespace brisken
