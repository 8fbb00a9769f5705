/*
 * Builds, prints and reads back the route trace of one request. new_route_trace fills a trace from
 * a routing decision using French labels. route_trace_to_json and escalation_record_to_json write
 * it out. The read functions parse it back through two constant field tables that json::read_one
 * walks, and the escalation list is read item by item with the record table. source_texts serves
 * both printing and parsing, so the enum order and that table must stay aligned.
 */
#include "router/route_trace.h"

#include <limits>

#include <fmt/format.h>

#include "router/selector.h"

namespace brisken {
namespace {

using json::Field;
using json::Node;
using json::Presence;
using json::Reader;
using Result = std::expected<void, std::string>;

// Indexed by the EscalationSource value: Llm is 0 and maps to the first text, and Verification is
// 4 and maps to the last. Reordering either this table or the enum changes both the printed and
// the parsed sources.
constexpr std::string_view source_texts[] = {"llm", "mcp", "network", "tool", "verification"};

// Turns the source text into the enum. A text outside the table fails with the reader's position
// and the list of accepted names instead of defaulting to Llm.
Result read_source(const Reader& r, Node& n, EscalationRecord& record) {
    auto v = r.string(n);
    if (!v) return std::unexpected(std::move(v.error()));
    auto source = parse_escalation_source(*v);
    if (!source)
        return std::unexpected(r.error_at(
            n, fmt::format("unknown variant `{}`, expected one of `llm`, `mcp`, `network`, `tool`, `verification`", *v)));
    record.source = *source;
    return {};
}

// source, from_model and reason must be present. to_model may be absent and then stays empty,
// which matches the null that escalation_record_to_json prints for it.
constexpr Field<EscalationRecord> escalation_fields[] = {
    {"source", Presence::Required, read_source},
    {"from_model", Presence::Required, json::member<&EscalationRecord::from_model>},
    {"to_model", Presence::Optional, json::member<&EscalationRecord::to_model>},
    {"reason", Presence::Required, json::member<&EscalationRecord::reason>},
};

// Each item goes through read_escalation_record, so one bad item fails the whole trace. On success
// the parsed list replaces the trace's escalations.
Result read_escalations(const Reader& r, Node& n, MissionRouteTrace& trace) {
    auto v = r.list<EscalationRecord>(n, [&](Node& item) { return read_escalation_record(r, item); });
    if (!v) return std::unexpected(std::move(v.error()));
    trace.escalations = std::move(*v);
    return {};
}

using T = MissionRouteTrace;
// Every key is optional, so a partial object, even an empty one, reads as a trace with defaults
// for whatever is missing.
constexpr Field<MissionRouteTrace> trace_fields[] = {
    {"profile", Presence::Optional, json::member<&T::profile>},
    {"domain", Presence::Optional, json::member<&T::domain>},
    {"complexity", Presence::Optional, json::member<&T::complexity>},
    {"risk", Presence::Optional, json::member<&T::risk>},
    {"primary_model", Presence::Optional, json::member<&T::primary_model>},
    {"models_used", Presence::Optional, json::member<&T::models_used>},
    {"skills_activated", Presence::Optional, json::member<&T::skills_activated>},
    {"reason", Presence::Optional, json::member<&T::reason>},
    {"escalations", Presence::Optional, read_escalations},
    {"estimated_step_cost_usd", Presence::Optional, json::member<&T::estimated_step_cost_usd>},
    {"warrants_structured_plan", Presence::Optional, json::member<&T::warrants_structured_plan>},
    {"planned_steps_count", Presence::Optional, json::member<&T::planned_steps_count>},
    {"parallel_steps_count", Presence::Optional, json::member<&T::parallel_steps_count>},
    {"soul_active", Presence::Optional, json::member<&T::soul_active>},
    {"elapsed_ms", Presence::Optional, json::member<&T::elapsed_ms>},
    {"verification_status", Presence::Optional, json::member<&T::verification_status>},
    {"ptc_calls_count", Presence::Optional, json::member<&T::ptc_calls_count>},
};

}  // namespace

std::string_view escalation_source_text(EscalationSource source) {
    return source_texts[static_cast<std::size_t>(source)];
}

// Linear search that returns the matching position as the enum value. The comparison is exact, so
// "LLM" or " llm" gives nullopt.
std::optional<EscalationSource> parse_escalation_source(std::string_view text) {
    for (std::size_t i = 0; i < std::size(source_texts); ++i)
        if (source_texts[i] == text) return static_cast<EscalationSource>(i);
    return std::nullopt;
}

// Codes above 2 fall back to the last label, so risk code 7 reads "Élevé" instead of indexing past
// the array.
std::string_view risk_label(std::uint8_t risk_code) {
    constexpr std::string_view labels[] = {"Faible", "Modéré", "Élevé"};
    return labels[risk_code < 3 ? risk_code : 2];
}

// The trace starts with only the primary model in models_used and no escalations. Step counts,
// timing and verification keep their defaults until later updates fill them.
MissionRouteTrace new_route_trace(const RouteDecision& decision) {
    const RequestAnalysis& a = decision.analysis;
    MissionRouteTrace trace;
    trace.profile = std::string(auto_profile_label(decision.profile));
    trace.domain = std::string(domain_label(a.domain));
    trace.complexity = std::string(complexity_label(a.complexity));
    trace.risk = std::string(risk_label(static_cast<std::uint8_t>(a.risk)));
    trace.primary_model = decision.model_id;
    trace.models_used = {decision.model_id};
    for (const SkillMatch& skill : decision.skills) trace.skills_activated.push_back(skill.name);
    trace.reason = decision.reason;
    trace.estimated_step_cost_usd = decision.estimated_step_cost_usd;
    // Example: a moderate request with one deliverable and no workflow intent gives false, while
    // the same request with two deliverables gives true.
    trace.warrants_structured_plan =
        a.complexity == Complexity::Complex || a.intent == Intent::Workflow || a.deliverables.size() > 1;
    return trace;
}

json::Value escalation_record_to_json(const EscalationRecord& record) {
    return json::Value{
        {"source", escalation_source_text(record.source)},
        {"from_model", record.from_model},
        {"to_model", record.to_model ? json::Value(*record.to_model) : json::Value()},
        {"reason", record.reason},
    };
}

// The escalations array is built first and moved in. elapsed_ms and verification_status are
// written as null until they are set, so every key is always present.
json::Value route_trace_to_json(const MissionRouteTrace& t) {
    json::Value escalations = json::Value::array();
    for (const EscalationRecord& record : t.escalations) escalations.push_back(escalation_record_to_json(record));
    return json::Value{
        {"profile", t.profile},
        {"domain", t.domain},
        {"complexity", t.complexity},
        {"risk", t.risk},
        {"primary_model", t.primary_model},
        {"models_used", t.models_used},
        {"skills_activated", t.skills_activated},
        {"reason", t.reason},
        {"escalations", std::move(escalations)},
        {"estimated_step_cost_usd", t.estimated_step_cost_usd},
        {"warrants_structured_plan", t.warrants_structured_plan},
        {"planned_steps_count", t.planned_steps_count},
        {"parallel_steps_count", t.parallel_steps_count},
        {"soul_active", t.soul_active},
        {"elapsed_ms", t.elapsed_ms ? json::Value(*t.elapsed_ms) : json::Value()},
        {"verification_status", t.verification_status ? json::Value(*t.verification_status) : json::Value()},
        {"ptc_calls_count", t.ptc_calls_count},
    };
}

std::expected<EscalationRecord, std::string> read_escalation_record(const Reader& reader, Node& node) {
    return json::read_one(reader, node, escalation_fields, "EscalationRecord");
}

std::expected<MissionRouteTrace, std::string> read_route_trace(const Reader& reader, Node& node) {
    return json::read_one(reader, node, trace_fields, "MissionRouteTrace");
}

// Converts the parsed value into a node and reads it with a new reader, through the same field
// table as the text path.
std::expected<MissionRouteTrace, std::string> read_route_trace(const json::Value& value) {
    Node node = json::to_node(value);
    return read_route_trace(Reader(""), node);
}

}  // namespace brisken
