/*
 * Tests build_mission_plan and validate_mission_plan on small hand-built inputs. The inputs are a
 * fixed registry of four models, a balanced route on the premium model with one skill, and
 * analyses that list deliverables. built() asserts that a plan came back, and ids() and step()
 * read it. Each test then checks which steps appear, their chaining through depends_on, and their
 * tools, skills and models. It also checks cost estimates derived from model prices. The last test
 * feeds hand-made step graphs to the validator.
 */
#include "engine/mission_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/text.h"
#include "router/analysis.h"
#include "router/registry.h"
#include "router/selector.h"

namespace brisken {
namespace {

using ::testing::ElementsAre;
using Names = std::vector<std::string>;

// Prices are per million tokens. The label equals the id, and latency defaults to 1000 ms with
// tool calling on.
ModelSpec model(std::string id, std::string family, ModelTier tier, double input, double output,
                std::uint32_t latency_ms = 1000, bool tool_calling = true) {
    ModelSpec model;
    model.id = std::move(id);
    model.label = model.id;
    model.family = std::move(family);
    model.tier = tier;
    model.input_per_million_usd = input;
    model.output_per_million_usd = output;
    model.observed_latency_ms = latency_ms;
    model.tool_calling = tool_calling;
    return model;
}

// A cheap fast model, a second cheap but slower one, the route's premium model
// and a reviewer of another family.
std::vector<ModelSpec> registry() {
    // The slow economy model comes before the fast one, so picking the faster model is not the
    // same as taking the first listed.
    return {
        model("vendor/premium", "vendor", ModelTier::Premium, 3.0, 15.0),
        model("vendor/slow-small", "vendor", ModelTier::Economy, 0.2, 0.8, 2500),
        model("vendor/small", "vendor", ModelTier::Economy, 0.1, 0.4, 900),
        model("other/reviewer", "other", ModelTier::Standard, 1.0, 2.0),
    };
}

RequestAnalysis analysis_of(std::vector<DeliverableKind> deliverables) {
    RequestAnalysis analysis;
    analysis.deliverables = std::move(deliverables);
    return analysis;
}

RouteDecision decision() {
    RouteDecision route;
    route.model_id = "vendor/premium";
    route.family = "vendor";
    // Steps run on the route model are expected to cost this flat 0.05, as the expert email draft
    // shows.
    route.estimated_step_cost_usd = 0.05;
    route.profile = AutoProfile::Balanced;
    route.skills = {{"audit-financier", "Audit financier", "format livrable .xlsx", 5}};
    return route;
}

// A missing plan fails the test and yields an empty plan, so the remaining checks still run.
MissionPlan built(const RequestAnalysis& analysis, const RouteDecision& route = decision(),
                  const std::vector<ModelSpec>& models = registry(), const Names& declared = {}) {
    auto plan = build_mission_plan("Prépare le budget et le rapport", analysis, route, models, declared);
    EXPECT_TRUE(plan.has_value());
    return plan.value_or(MissionPlan{});
}

Names ids(const MissionPlan& plan) {
    Names out;
    for (const MissionPlanStep& step : plan.steps) out.push_back(step.id);
    return out;
}

// An unknown id fails the test and returns a shared empty step, so the caller's checks still run.
const MissionPlanStep& step(const MissionPlan& plan, std::string_view id) {
    for (const MissionPlanStep& s : plan.steps)
        if (s.id == id) return s;
    static const MissionPlanStep none;
    ADD_FAILURE() << "no step " << id;
    return none;
}

// A single HTML deliverable with web search is not enough for a plan. Complex complexity, the
// Workflow intent or two deliverables each give one.
TEST(MissionPlanGate, only_large_requests_get_a_plan) {
    RequestAnalysis simple = analysis_of({DeliverableKind::Html});
    simple.needs_web = true;
    EXPECT_FALSE(build_mission_plan("x", simple, decision(), registry(), {}));

    RequestAnalysis complex = analysis_of({DeliverableKind::Text});
    complex.complexity = Complexity::Complex;
    EXPECT_TRUE(build_mission_plan("x", complex, decision(), registry(), {}));

    RequestAnalysis multi_part = analysis_of({DeliverableKind::Text});
    multi_part.intent = Intent::Workflow;
    EXPECT_TRUE(build_mission_plan("x", multi_part, decision(), registry(), {}));

    EXPECT_TRUE(build_mission_plan("x", analysis_of({DeliverableKind::Text, DeliverableKind::Text}), decision(),
                                   registry(), {}));
}

TEST(MissionPlan, two_office_files_chain_their_production_after_the_canonical_state) {
    const MissionPlan plan = built(analysis_of({DeliverableKind::Xlsx, DeliverableKind::Docx}));
    EXPECT_THAT(ids(plan),
                ElementsAre("s2_canonical_state", "s3_deliver_1_xlsx", "s3_deliver_2_docx", "s4_verify_deliverables"));

    const MissionPlanStep& state = step(plan, "s2_canonical_state");
    EXPECT_TRUE(state.depends_on.empty());
    EXPECT_EQ(state.title, "Calculs déterministes & verrouillage source de vérité");
    EXPECT_THAT(state.tools, ElementsAre("run_python", "mission_state", "duel"));
    EXPECT_THAT(state.skills, ElementsAre("audit-financier"));
    EXPECT_EQ(state.model, "vendor/premium");

    const MissionPlanStep& xlsx = step(plan, "s3_deliver_1_xlsx");
    // Deliveries chain one after another rather than all waiting on the state: docx waits on xlsx,
    // and verification waits on the last delivery.
    EXPECT_THAT(xlsx.depends_on, ElementsAre("s2_canonical_state"));
    EXPECT_EQ(xlsx.title, "Production du classeur Excel (.xlsx)");
    EXPECT_EQ(xlsx.objective, "Produire le livrable `.xlsx` à partir de l'état canonique.");
    EXPECT_EQ(xlsx.output, "Livrable `.xlsx` prêt à vérifier");
    EXPECT_THAT(xlsx.inputs, ElementsAre("Source de vérité unique (`mission_state`)"));
    EXPECT_THAT(xlsx.tools, ElementsAre("list_mcp_tools", "call_mcp_tool", "run_python", "mission_state"));
    EXPECT_THAT(xlsx.criteria,
                ElementsAre("Formules valides sans #REF!/#DIV/0! et montants alignés sur mission_state"));

    const MissionPlanStep& docx = step(plan, "s3_deliver_2_docx");
    EXPECT_THAT(docx.depends_on, ElementsAre("s3_deliver_1_xlsx"));
    EXPECT_EQ(docx.title, "Production du document Word (.docx)");

    const MissionPlanStep& verify = step(plan, "s4_verify_deliverables");
    EXPECT_THAT(verify.depends_on, ElementsAre("s3_deliver_2_docx"));
    EXPECT_THAT(verify.tools, ElementsAre("verify_office_deliverable", "mission_state", "review_deliverable"));
    EXPECT_TRUE(verify.skills.empty());
    // The route model is premium: the audit clause is on; the reviewer is of another family.
    EXPECT_EQ(verify.objective,
              "Contrôler chaque livrable (`verify_office_deliverable`), la cohérence inter-fichiers et les pièces "
              "jointes via `mission_state` (`verify_all`) + audit sémantique indépendant (`semantic_audit: true`).");
    EXPECT_EQ(verify.model, "other/reviewer");
    // Reviewer prices: 8000 input tokens at 1.0 plus 1000 output tokens at 2.0 per million give
    // 0.01 USD.
    EXPECT_DOUBLE_EQ(verify.estimated_cost_usd, (1.0 * 8000 + 2.0 * 1000) / 1'000'000);

    // No step here runs in parallel, and every step starts pending.
    for (const MissionPlanStep& s : plan.steps) {
        EXPECT_FALSE(s.parallelizable) << s.id;
        EXPECT_EQ(s.status, StepStatus::Pending);
    }
    double total = 0;
    for (const MissionPlanStep& s : plan.steps) total += s.estimated_cost_usd;
    EXPECT_DOUBLE_EQ(plan.estimated_cost_usd, total);
}

TEST(MissionPlan, text_only_deliverables_end_in_one_synthesis) {
    // Two text deliverables make no delivery steps, only one synthesis. There is no verification
    // unless the intent is Verify.
    const MissionPlan plan = built(analysis_of({DeliverableKind::Text, DeliverableKind::Text}));
    EXPECT_THAT(ids(plan), ElementsAre("s2_canonical_state", "s3_synthesis"));
    EXPECT_THAT(step(plan, "s3_synthesis").depends_on, ElementsAre("s2_canonical_state"));

    RequestAnalysis verify = analysis_of({DeliverableKind::Text, DeliverableKind::Text});
    verify.intent = Intent::Verify;
    const MissionPlan checked = built(verify);
    EXPECT_THAT(ids(checked), ElementsAre("s2_canonical_state", "s3_synthesis", "s4_verify_deliverables"));
    EXPECT_THAT(step(checked, "s4_verify_deliverables").depends_on, ElementsAre("s3_synthesis"));
}

TEST(MissionPlan, the_same_kind_twice_gets_two_numbered_steps) {
    // Numbering follows deliverable order, 1 then 2, even when both have the same kind.
    EXPECT_THAT(ids(built(analysis_of({DeliverableKind::Pdf, DeliverableKind::Pdf}))),
                ElementsAre("s2_canonical_state", "s3_deliver_1_pdf", "s3_deliver_2_pdf", "s4_verify_deliverables"));
}

TEST(MissionPlan, one_web_page_of_a_complex_request_needs_no_verification) {
    // One HTML deliverable skips both the canonical state and verification, leaving a lone step
    // with no dependencies.
    RequestAnalysis analysis = analysis_of({DeliverableKind::Html});
    analysis.complexity = Complexity::Complex;
    const MissionPlan plan = built(analysis);
    EXPECT_THAT(ids(plan), ElementsAre("s3_deliver_1_html"));
    EXPECT_TRUE(plan.steps[0].depends_on.empty());
    EXPECT_EQ(plan.steps[0].title, "Production du livrable visuel HTML/SVG");
}

TEST(MissionPlan, code_deliverables_are_named_vura) {
    RequestAnalysis analysis = analysis_of({DeliverableKind::Duzi, DeliverableKind::Csv});
    const MissionPlan plan = built(analysis);
    // The Duzi deliverable's step id ends in vura rather than its kind; the Csv one keeps csv and
    // is numbered 2.
    const MissionPlanStep& code = step(plan, "s3_deliver_1_vura");
    EXPECT_EQ(code.title, "Implémentation & tests du code");
    EXPECT_THAT(code.tools, ElementsAre("read_file", "edit_file", "write_file", "run_command"));
    EXPECT_EQ(step(plan, "s3_deliver_2_csv").title, "Export du livrable (.csv)");
}

TEST(MissionPlan, collection_and_research_run_first_in_parallel_with_the_light_model) {
    // A project PDF adds source collection, needs_web adds research, and with the EmailAdmin
    // domain the collection lists the mail tools. High risk sets the state step's risk to 2 while
    // the collection stays at 0.
    RequestAnalysis analysis = analysis_of({DeliverableKind::Xlsx, DeliverableKind::Text});
    analysis.project_has_pdf = true;
    analysis.needs_web = true;
    analysis.domain = Domain::EmailAdmin;
    analysis.risk = Risk::High;
    const MissionPlan plan = built(analysis);
    EXPECT_THAT(ids(plan), ElementsAre("s1_collect_sources", "s1_external_research", "s2_canonical_state",
                                       "s3_deliver_1_xlsx", "s4_verify_deliverables"));

    const MissionPlanStep& collect = step(plan, "s1_collect_sources");
    EXPECT_TRUE(collect.parallelizable);
    EXPECT_EQ(collect.risk, 0);
    EXPECT_TRUE(collect.skills.empty());
    EXPECT_THAT(collect.tools, ElementsAre("list_files", "read_document", "read_file", "mission_state", "mail_list",
                                           "mail_read", "mail_attachments"));
    // Two economy models: the faster one is the light model.
    EXPECT_EQ(collect.model, "vendor/small");
    // Light-model cost: 6000 input tokens at 0.1 plus 1500 output tokens at 0.4 per million give
    // 0.0012 USD.
    EXPECT_DOUBLE_EQ(collect.estimated_cost_usd, (0.1 * 6000 + 0.4 * 1500) / 1'000'000);

    const MissionPlanStep& research = step(plan, "s1_external_research");
    EXPECT_TRUE(research.parallelizable);
    EXPECT_THAT(research.skills, ElementsAre("audit-financier"));
    EXPECT_THAT(research.tools, ElementsAre("web_search", "fetch_url", "spawn_parallel_subagents"));

    const MissionPlanStep& state = step(plan, "s2_canonical_state");
    // The state step waits on both first-stage steps.
    EXPECT_THAT(state.depends_on, ElementsAre("s1_collect_sources", "s1_external_research"));
    EXPECT_EQ(state.risk, 2);
    EXPECT_THAT(step(plan, "s3_deliver_1_xlsx").depends_on, ElementsAre("s2_canonical_state"));
}

TEST(MissionPlan, the_mail_tools_join_the_collection_when_a_mail_tool_is_required) {
    RequestAnalysis analysis = analysis_of({DeliverableKind::Text, DeliverableKind::Text});
    analysis.tools = {"mail_list"};
    // Requiring mail_list adds all three mail tools to the collection, while requiring
    // read_document adds nothing.
    EXPECT_THAT(step(built(analysis), "s1_collect_sources").tools,
                ElementsAre("list_files", "read_document", "read_file", "mission_state", "mail_list", "mail_read",
                            "mail_attachments"));
    analysis.tools = {"read_document"};
    EXPECT_THAT(step(built(analysis), "s1_collect_sources").tools,
                ElementsAre("list_files", "read_document", "read_file", "mission_state"));
}

TEST(MissionPlan, step_tools_keep_only_what_the_turn_declares_unless_none_matches) {
    RequestAnalysis analysis = analysis_of({DeliverableKind::Xlsx, DeliverableKind::Docx});
    struct Case {
        Names declared;
        Names expected;
    };
    // Declared tools filter each step's list, keeping the step's own order. A declaration sharing
    // no tool with the step, such as web_search and write_file, leaves the full list.
    const Case cases[] = {
        {{}, {"run_python", "mission_state", "duel"}},
        {{"web_search", "write_file"}, {"run_python", "mission_state", "duel"}},
        {{"duel", "write_file", "run_python"}, {"run_python", "duel"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(step(built(analysis, decision(), registry(), c.declared), "s2_canonical_state").tools, c.expected);
}

TEST(MissionPlan, without_a_tool_calling_model_the_light_steps_use_the_route_model) {
    RequestAnalysis analysis = analysis_of({DeliverableKind::Text, DeliverableKind::Text});
    analysis.needs_web = true;
    // The only model lacks tool calling, so light steps fall back to the route model and its
    // prices. 6000 input tokens at 3 plus 1500 output tokens at 15 per million give 0.0405 USD.
    std::vector<ModelSpec> no_tools = {model("vendor/premium", "vendor", ModelTier::Premium, 3.0, 15.0, 1000, false)};
    const MissionPlanStep research = step(built(analysis, decision(), no_tools), "s1_external_research");
    EXPECT_EQ(research.model, "vendor/premium");
    EXPECT_DOUBLE_EQ(research.estimated_cost_usd, (3.0 * 6000 + 15.0 * 1500) / 1'000'000);

    RouteDecision unknown = decision();
    unknown.model_id = "nobody/knows";
    // A route model missing from the registry gives a flat estimate of 0.002.
    EXPECT_DOUBLE_EQ(step(built(analysis, unknown, no_tools), "s1_external_research").estimated_cost_usd, 0.002);
}

TEST(MissionPlan, equal_latency_keeps_the_earlier_light_model) {
    RequestAnalysis analysis = analysis_of({DeliverableKind::Text, DeliverableKind::Text});
    analysis.needs_web = true;
    const std::vector<ModelSpec> twins = {model("vendor/first", "vendor", ModelTier::Economy, 0.1, 0.4, 900),
                                          model("vendor/second", "vendor", ModelTier::Economy, 0.1, 0.4, 900)};
    // On a latency tie the model listed first is kept.
    EXPECT_EQ(step(built(analysis, decision(), twins), "s1_external_research").model, "vendor/first");
}

TEST(MissionPlan, an_email_draft_takes_the_light_model_unless_the_profile_is_expert) {
    const RequestAnalysis analysis = analysis_of({DeliverableKind::EmailDraft, DeliverableKind::Text});
    // Under the balanced profile the draft step uses the light model and its price.
    const MissionPlanStep balanced = step(built(analysis), "s3_deliver_1_email_draft");
    EXPECT_EQ(balanced.title, "Préparation du brouillon d’e-mail (validation humaine)");
    EXPECT_EQ(balanced.model, "vendor/small");
    EXPECT_DOUBLE_EQ(balanced.estimated_cost_usd, (0.1 * 6000 + 0.4 * 1500) / 1'000'000);

    RouteDecision expert = decision();
    // The expert profile keeps the route model, and the cost becomes the route's estimated step
    // cost of 0.05.
    expert.profile = AutoProfile::Expert;
    const MissionPlanStep chosen = step(built(analysis, expert), "s3_deliver_1_email_draft");
    EXPECT_EQ(chosen.model, "vendor/premium");
    EXPECT_DOUBLE_EQ(chosen.estimated_cost_usd, 0.05);
}

TEST(MissionPlan, the_audit_clause_needs_an_expert_profile_a_high_risk_or_a_strong_model) {
    const std::string_view clause = "audit sémantique indépendant";
    RouteDecision plain = decision();
    // A standard-tier model with a balanced profile and default risk gets no audit clause; either
    // an expert profile or high risk adds it.
    plain.model_id = "other/reviewer";  // standard tier
    const RequestAnalysis analysis = analysis_of({DeliverableKind::Docx, DeliverableKind::Text});
    EXPECT_THAT(step(built(analysis, plain), "s4_verify_deliverables").objective,
                ::testing::Not(::testing::HasSubstr(clause)));
    RouteDecision expert = plain;
    expert.profile = AutoProfile::Expert;
    EXPECT_THAT(step(built(analysis, expert), "s4_verify_deliverables").objective, ::testing::HasSubstr(clause));
    RequestAnalysis risky = analysis;
    risky.risk = Risk::High;
    EXPECT_THAT(step(built(risky, plain), "s4_verify_deliverables").objective, ::testing::HasSubstr(clause));
}

TEST(MissionPlan, the_goal_keeps_160_characters_without_splitting_one) {
    std::string request;
    // 250 characters alternate a two-byte é with a one-byte a, so a byte-length cut could split an
    // é. The goal must be 160 whole characters and a prefix of the request.
    for (int i = 0; i < 250; ++i) request += (i % 2 == 0) ? "é" : "a";
    RequestAnalysis analysis = analysis_of({DeliverableKind::Text, DeliverableKind::Text});
    auto plan = build_mission_plan(request, analysis, decision(), registry(), {});
    ASSERT_TRUE(plan);
    EXPECT_EQ(text::count_chars(plan->goal), 160u);
    EXPECT_TRUE(text::is_valid_utf8(plan->goal));
    EXPECT_TRUE(request.starts_with(plan->goal));

    // A request shorter than the limit is kept as it is.
    plan = build_mission_plan("court", analysis, decision(), registry(), {});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->goal, "court");
}

MissionPlanStep node(std::string id, Names depends_on) {
    MissionPlanStep s;
    s.id = std::move(id);
    s.depends_on = std::move(depends_on);
    return s;
}

TEST(ValidateMissionPlan, reports_the_first_flaw_of_the_graph) {
    struct Case {
        std::vector<MissionPlanStep> steps;
        std::string error;
    };
    const Case cases[] = {
        {{node("a", {}), node("a", {})}, "Plan invalide : identifiants d'étapes en double."},
        {{node("a", {"a"})}, "Plan invalide : auto-dépendance sur `a`."},
        {{node("a", {"ghost"}), node("b", {"b"})}, "Plan invalide : l'étape `a` dépend d'une étape inconnue `ghost`."},
        {{node("a", {"c"}), node("b", {"a"}), node("c", {"b"})}, "Plan invalide : cycle détecté dans les dépendances."},
    };
    // The third case also has b depending on itself, yet the unknown ghost of the earlier step a
    // is the flaw reported.
    for (const Case& c : cases) {
        MissionPlan plan;
        plan.steps = c.steps;
        auto checked = validate_mission_plan(plan);
        ASSERT_FALSE(checked) << c.error;
        EXPECT_EQ(checked.error(), c.error);
    }
    MissionPlan fine;
    // A diamond that shares a dependency is accepted, since no cycle exists.
    fine.steps = {node("a", {}), node("b", {"a"}), node("c", {"a", "b"})};
    EXPECT_TRUE(validate_mission_plan(fine));
}

}  // namespace
}  // namespace brisken
