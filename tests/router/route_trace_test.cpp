/*
 * Tests the route trace record: writing it to JSON and reading it back, the key order of the
 * printed text, what the reader accepts and what it refuses. The reader accepts members in any
 * order, skips unknown ones and gives missing ones their defaults. It refuses wrong types,
 * out-of-range integers, malformed escalations and, in text, repeated keys. Each refusal is
 * checked twice: through read_route_trace on an already parsed value, and through read_text, which
 * parses first. The last test checks that new_route_trace fills a trace from a RouteDecision,
 * including the display labels and the structured-plan flag.
 */
#include "router/route_trace.h"

#include <gtest/gtest.h>

#include "router/selector.h"

namespace brisken {
namespace {

// Sets every member away from its default so a round trip would show any member that is dropped.
// elapsed_ms and ptc_calls_count take the largest uint64 and uint32 values, and the test expects
// both back exactly.
MissionRouteTrace full_trace() {
    MissionRouteTrace t;
    t.profile = "Expert";
    t.domain = "Finance & chiffrage";
    t.complexity = "Complexe";
    t.risk = "Élevé";
    t.primary_model = "anthropic/claude-sonnet-5.5";
    t.models_used = {"anthropic/claude-sonnet-5.5", "anthropic/claude-opus-5.5", "google/gemini-3.8-flash"};
    t.skills_activated = {"factures", "pdf"};
    t.reason = "Expert → Claude Sonnet 5.5 (finance & chiffrage · complexe)";
    // The second escalation has no target model, so the round trip also covers a to_model written
    // as null.
    t.escalations = {
        {EscalationSource::Llm, "anthropic/claude-sonnet-5.5", "anthropic/claude-opus-5.5",
         "anthropic/claude-sonnet-5.5 indisponible sur OpenRouter (404)"},
        {EscalationSource::Verification, "anthropic/claude-opus-5.5", std::nullopt, "« vérification »"},
    };
    t.estimated_step_cost_usd = 0.069;
    t.warrants_structured_plan = true;
    t.planned_steps_count = 5;
    t.parallel_steps_count = 2;
    t.soul_active = true;
    t.elapsed_ms = 18446744073709551615ull;
    t.verification_status = "VERIFIED";
    t.ptc_calls_count = 4294967295u;
    return t;
}

// Parse errors are returned unchanged. On success the reader gets both the original text and the
// node, which the repeated-key test below depends on.
std::expected<MissionRouteTrace, std::string> read_text(std::string_view text) {
    auto node = json::parse(text);
    if (!node) return std::unexpected(node.error());
    return read_route_trace(json::Reader(text), *node);
}

// Three round trips are compared: value to value, value through compact text, and the default
// trace.
TEST(RouteTrace, a_written_trace_reads_back_equal) {
    const MissionRouteTrace trace = full_trace();
    const json::Value value = route_trace_to_json(trace);
    EXPECT_EQ(read_route_trace(value), trace);
    EXPECT_EQ(read_text(json::dump_compact(value)), trace);
    // A default trace holds unset optionals and empty lists, and these must come back equal as
    // well.
    EXPECT_EQ(read_route_trace(route_trace_to_json(MissionRouteTrace{})), MissionRouteTrace{});
}

// Missing members take their defaults. The optional members stay unset rather than becoming zero
// or an empty string.
TEST(RouteTrace, an_empty_object_reads_as_the_default_trace) {
    const auto trace = read_text("{}");
    ASSERT_TRUE(trace) << trace.error();
    EXPECT_EQ(*trace, MissionRouteTrace{});
    EXPECT_EQ(trace->elapsed_ms, std::nullopt);
    EXPECT_EQ(trace->verification_status, std::nullopt);
}

// Keys print in ascending order, inside escalation objects too. Unset optionals print as null
// instead of being left out, and a zero cost prints as 0.0.
TEST(RouteTrace, prints_members_in_ascending_key_order) {
    MissionRouteTrace t;
    t.primary_model = "m";
    t.models_used = {"m"};
    t.escalations = {{EscalationSource::Network, "m", "n", "r"}};
    EXPECT_EQ(json::dump_compact(route_trace_to_json(t)),
              R"({"complexity":"","domain":"","elapsed_ms":null,"escalations":[{"from_model":"m","reason":"r",)"
              R"("source":"network","to_model":"n"}],"estimated_step_cost_usd":0.0,"models_used":["m"],)"
              R"("parallel_steps_count":0,"planned_steps_count":0,"primary_model":"m","profile":"","ptc_calls_count":0,)"
              R"("reason":"","risk":"","skills_activated":[],"soul_active":false,"verification_status":null,)"
              R"("warrants_structured_plan":false})");
}

// The cost is given as the integer 2 and must read as 2.0. Escalation sources are lower-case
// names. A to_model that is null or absent reads as nullopt, and unknown members are skipped at
// both levels.
TEST(RouteTrace, reads_members_in_any_order_and_skips_unknown_ones) {
    const auto trace = read_text(
        R"({"extra": {"a": [1]}, "estimated_step_cost_usd": 2, "escalations": [{"reason": "r", "to_model": null,
            "from_model": "a", "source": "tool", "note": 1}, {"source": "mcp", "from_model": "b", "reason": "s"}],
            "elapsed_ms": 1500, "verification_status": "NON CONFORME"})");
    ASSERT_TRUE(trace) << trace.error();
    EXPECT_EQ(trace->estimated_step_cost_usd, 2.0);
    ASSERT_EQ(trace->escalations.size(), 2u);
    EXPECT_EQ(trace->escalations[0], (EscalationRecord{EscalationSource::Tool, "a", std::nullopt, "r"}));
    EXPECT_EQ(trace->escalations[1], (EscalationRecord{EscalationSource::Mcp, "b", std::nullopt, "s"}));
    EXPECT_EQ(trace->elapsed_ms, 1500u);
    EXPECT_EQ(trace->verification_status, "NON CONFORME");
}

// Null is refused for the cost even though unset optionals print as null. Negative and fractional
// values are refused for counters, and 4294967296 is one past the uint32 range. The escalation
// cases show that source, from_model and reason are all required, that the source is matched with
// its exact case, that to_model must be a string or null, and that every list element must be an
// object. The top level must be an object.
TEST(RouteTrace, refuses_wrong_types_and_bad_escalations) {
    const char* cases[] = {
        R"({"profile": 1})",
        R"({"models_used": "m"})",
        R"({"estimated_step_cost_usd": null})",
        R"({"estimated_step_cost_usd": "0.1"})",
        R"({"elapsed_ms": -1})",
        R"({"elapsed_ms": 1.5})",
        R"({"ptc_calls_count": 4294967296})",
        R"({"soul_active": 1})",
        R"({"verification_status": false})",
        R"({"escalations": [{"source": "LLM", "from_model": "a", "reason": "r"}]})",
        R"({"escalations": [{"source": "llm", "reason": "r"}]})",
        R"({"escalations": [{"from_model": "a", "reason": "r"}]})",
        R"({"escalations": [{"source": "llm", "from_model": "a"}]})",
        R"({"escalations": [{"source": "llm", "from_model": "a", "reason": "r", "to_model": 3}]})",
        R"({"escalations": [{"source": "llm", "from_model": "a", "reason": "r"}, 7]})",
        R"("trace")",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_text(text));
        // Asserting that each case parses as JSON makes sure the refusal comes from the trace
        // reader and not from the parser.
        auto value = json::parse_value(text);
        ASSERT_TRUE(value);
        EXPECT_FALSE(read_route_trace(*value));
    }
}

// Only the text path is checked. The repeated key is refused both at the top level and inside an
// escalation.
TEST(RouteTrace, json_text_with_a_repeated_key_is_refused) {
    for (const char* text : {R"({"primary_model": "a", "primary_model": "b"})",
                             R"({"escalations": [{"source": "llm", "from_model": "a", "reason": "r", "source": "llm"}]})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_text(text));
    }
}

// The enums become display labels. models_used starts with just the chosen model, skills keep the
// decision's order and only their ids are kept, and the reason and cost are copied. The manual
// flag adds nothing to the trace. The plan flag stays false for a moderate Modify with one
// deliverable.
TEST(RouteTrace, is_seeded_from_the_route_decision) {
    RouteDecision d;
    d.model_id = "anthropic/claude-haiku-5.5";
    d.reason = "Modèle sélectionné manuellement";
    d.estimated_step_cost_usd = 0.0014;
    d.manual = true;
    d.profile = AutoProfile::Balanced;
    d.skills = {{"pdf", "PDF", "mention explicite « pdf »", 15}, {"factures", "Factures", "domaine Finance", 8}};
    d.analysis.domain = Domain::Duzi;
    d.analysis.complexity = Complexity::Moderate;
    d.analysis.risk = Risk::High;
    d.analysis.intent = Intent::Modify;
    d.analysis.deliverables = {DeliverableKind::Duzi};

    const MissionRouteTrace t = new_route_trace(d);
    MissionRouteTrace expected;
    expected.profile = "Équilibré";
    expected.domain = "Duzi & développement";
    expected.complexity = "Modérée";
    expected.risk = "Élevé";
    expected.primary_model = "anthropic/claude-haiku-5.5";
    expected.models_used = {"anthropic/claude-haiku-5.5"};
    expected.skills_activated = {"pdf", "factures"};
    expected.reason = "Modèle sélectionné manuellement";
    expected.estimated_step_cost_usd = 0.0014;
    EXPECT_EQ(t, expected);

    struct PlanCase {
        Complexity complexity;
        Intent intent;
        std::vector<DeliverableKind> kinds;
        bool warrants;
    };
    // In these cases a complex mission, a Workflow intent or more than one deliverable is each
    // enough to set the plan flag. A moderate Produce with one deliverable is not.
    const PlanCase plan_cases[] = {
        {Complexity::Moderate, Intent::Produce, {DeliverableKind::Docx}, false},
        {Complexity::Complex, Intent::Produce, {DeliverableKind::Docx}, true},
        {Complexity::Simple, Intent::Workflow, {DeliverableKind::Text}, true},
        {Complexity::Simple, Intent::Answer, {DeliverableKind::Duzi, DeliverableKind::Text}, true},
    };
    for (const PlanCase& c : plan_cases) {
        d.analysis.complexity = c.complexity;
        d.analysis.intent = c.intent;
        d.analysis.deliverables = c.kinds;
        // On failure the message shows the complexity key, the intent as a number and the
        // deliverable count.
        EXPECT_EQ(new_route_trace(d).warrants_structured_plan, c.warrants)
            << complexity_key(c.complexity) << " " << int(c.intent) << " " << c.kinds.size();
    }
    // The loop left complexity at Simple, so it is set to Complex again here.
    d.profile = AutoProfile::Fast;
    d.analysis.risk = Risk::Low;
    d.analysis.complexity = Complexity::Complex;
    const MissionRouteTrace fast = new_route_trace(d);
    EXPECT_EQ(fast.profile, "Rapide");
    EXPECT_EQ(fast.risk, "Faible");
    EXPECT_EQ(fast.complexity, "Complexe");
}

}  // namespace
}  // namespace brisken
