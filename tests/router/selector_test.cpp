/*
 * Tests how the router picks a model: parsing the profile name, select_model over the builtin
 * registry and over hand-built ones, the per-model score, the lookup by tier, the fallback chain
 * and the bench entry point. Every test builds its inputs with the three helpers below. So unless
 * a test changes a field, a request asks for tool calling with 8000 context tokens in plan mode,
 * and an analysis expects one text deliverable. Costs are compared to 1e-12 and scores exactly. A
 * change to any weight or price in the scorer therefore shows up here as a numeric failure, even
 * when the chosen model stays the same.
 */
#include "router/selector.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace brisken {
namespace {

using Ids = std::vector<std::string>;

// Ids of builtin models that the expected decisions refer to; the decisions compare these strings
// exactly, so the spelling and case must match the registry.
const std::string haiku = "anthropic/claude-haiku-5.5";
const std::string luna = "openai/gpt-6-luna";
const std::string gemini = "google/gemini-3.8-flash";
const std::string deepseek = "deepseek/deepseek-v4.1-flash";
const std::string glm = "z-ai/glm-5.3-flash";
const std::string kimi = "moonshotai/kimi-k2.7-code";
const std::string sol = "openai/gpt-6.2-sol";
const std::string sonnet = "anthropic/claude-sonnet-5.5";
const std::string opus = "anthropic/claude-opus-5.5";

// select_model must hand this analysis back unchanged in its decision, so each field set here is
// also compared on the way out.
RequestAnalysis analysis_of(Domain domain, Complexity complexity, Risk risk, bool needs_reasoning = false) {
    RequestAnalysis a;
    a.domain = domain;
    a.complexity = complexity;
    a.risk = risk;
    a.needs_reasoning = needs_reasoning;
    a.deliverables = {DeliverableKind::Text};
    return a;
}

// The 2.0-dollar default keeps budgets far above the 0.25 threshold, below which the level is
// forced to 0; only one selection case passes a smaller budget.
RouteRequest request_for(std::string selection, std::string text = "bonjour", double budget = 2.0) {
    RouteRequest r;
    r.selection = std::move(selection);
    r.role = "orchestrator";
    r.request = std::move(text);
    r.mode = "plan";
    r.budget_usd = budget;
    r.context_tokens = 8000;
    r.needs_tool_calling = true;
    return r;
}

// Only the id, label and tier are set, so each test starts from the defaults and sets just the
// fields it probes.
ModelSpec plain_model(std::string id, ModelTier tier) {
    ModelSpec m;
    m.id = std::move(id);
    m.label = m.id;
    m.tier = tier;
    return m;
}

// The selection is trimmed and case-folded, and an optional "auto:" prefix is accepted. "rapide"
// is another name for Fast, and a blank selection means Balanced. Anything else gives nullopt,
// which select_model then treats as a model id (see the manual cases below).
TEST(AutoProfile, parses_the_profile_ids) {
    struct Case {
        std::string_view selection;
        std::optional<AutoProfile> profile;
    };
    const Case cases[] = {
        {" AUTO:Expert ", AutoProfile::Expert}, {"rapide", AutoProfile::Fast},  {"", AutoProfile::Balanced},
        {"  ", AutoProfile::Balanced},          {"Balanced", AutoProfile::Balanced}, {"auto:FAST", AutoProfile::Fast},
        {"expert", AutoProfile::Expert},        {"gpt", std::nullopt},         {"auto:turbo", std::nullopt},
    };
    // The guillemets make any leading or trailing spaces in the selection visible in a failure
    // message.
    for (const Case& c : cases) EXPECT_EQ(parse_auto_profile(c.selection), c.profile) << "«" << c.selection << "»";
}

// One row holds the inputs (selection, analysis, request text, budget) followed by every
// RouteDecision field it expects.
struct SelectCase {
    std::string name;
    std::string selection;
    RequestAnalysis analysis;
    std::string request_text;
    double budget;
    std::string model;
    std::string reason;
    Ids fallbacks;
    bool manual;
    AutoProfile profile;
    double step_cost;
};

TEST(SelectModel, chooses_and_explains_over_the_builtins) {
    const RequestAnalysis general = analysis_of(Domain::General, Complexity::Simple, Risk::Low);
    const RequestAnalysis vura = analysis_of(Domain::Duzi, Complexity::Moderate, Risk::Low, true);
    const RequestAnalysis office = analysis_of(Domain::Office, Complexity::Moderate, Risk::Low);
    // A reason reads "profile label → model label (domain · complexity)". A model named in the
    // request text replaces the complexity part with the matched word. Manual and custom picks use
    // fixed texts, and an alias names the id it replaces. Rows show that Expert maps a moderate
    // low-risk code request to level 1 and a moderate office request to level 2. A 0.2-dollar
    // budget forces level 0, and a manual or custom id ignores a model named in the text.
    const SelectCase cases[] = {
        {"balanced simple request: the economy model strong in the domain", "auto", general, "bonjour", 2.0, haiku,
         "Équilibré → Claude Haiku 5.5 (rapide & éco) (général · simple)", {sol, gemini}, false,
         AutoProfile::Balanced, 0.0014},
        {"expert, moderate code request of low risk: level 1", "auto:expert", vura, "corrige", 2.0, kimi,
         "Expert → Kimi K2.7 Duzi (Agentique) (duzi & développement · modérée)", {sol, haiku}, false,
         AutoProfile::Expert, 0.012},
        {"expert, moderate office request: level 2", "expert", office, "un rapport", 2.0, sol,
         "Expert → GPT-6.2 Sol (bureautique · modérée)", {opus, haiku}, false, AutoProfile::Expert, 0.04},
        {"a budget under 0.25 dollars means level 0 whatever the profile", "expert", office, "un rapport", 0.2, haiku,
         "Expert → Claude Haiku 5.5 (rapide & éco) (bureautique · modérée)", {sol, gemini}, false, AutoProfile::Expert,
         0.0023},
        {"opus named in the request", "auto:fast", general, "Fais-le avec OPUS", 2.0, opus,
         "Rapide → Claude Opus 5.5 (flagship) (exception demandée : « opus »)", {gemini, haiku}, false,
         AutoProfile::Fast, 0.21},
        {"sonnet named in the request: the last premium model", "", general, "avec sonnet stp", 2.0, sonnet,
         "Équilibré → Claude Sonnet 5.5 (exception demandée : « sonnet »)", {opus, gemini, haiku}, false,
         AutoProfile::Balanced, 0.042},
        {"a model chosen by hand", " anthropic/claude-sonnet-5.5 ", general, "bonjour", 2.0, sonnet,
         "Modèle sélectionné manuellement", {haiku, opus, gemini}, true, AutoProfile::Balanced, 0.042},
        {"a model chosen by one of its aliases", "google/gemini-4-hydrogen", general, "bonjour", 2.0, gemini,
         "Gemini 3.8 Flash (1M) (remplace google/gemini-4-hydrogen)", {haiku, sol, glm}, true,
         AutoProfile::Balanced, 0.00192},
        {"a custom model of the chat service", "mistralai/x", general, "avec opus", 2.0, "mistralai/x",
         "Modèle personnalisé OpenRouter", {haiku, sol, gemini}, true, AutoProfile::Balanced, 0.02},
    };
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The skills list is empty here; only the custom-model test checks that skills are passed
        // through to the decision.
        const RouteDecision d =
            select_model(builtin_models(), c.analysis, {}, request_for(c.selection, c.request_text, c.budget));
        EXPECT_EQ(d.model_id, c.model);
        EXPECT_EQ(d.reason, c.reason);
        EXPECT_EQ(d.fallbacks, c.fallbacks);
        EXPECT_EQ(d.manual, c.manual);
        EXPECT_EQ(d.profile, c.profile);
        // The step cost is checked to 1e-12, so it must come from a fixed computation over the
        // token estimate and the model's prices.
        EXPECT_NEAR(d.estimated_step_cost_usd, c.step_cost, 1e-12);
        EXPECT_EQ(d.analysis, c.analysis);
    }
}

// The family is the text before the first slash, lowercased, so "MistralAI" becomes "mistralai".
// The label is the text after the last slash with its case kept.
TEST(SelectModel, a_custom_model_takes_its_family_and_label_from_its_id) {
    const RouteDecision d = select_model(builtin_models(), analysis_of(Domain::General, Complexity::Simple, Risk::Low),
                                         {{"pdf", "PDF", "mention", 15}}, request_for("MistralAI/Large-2"));
    EXPECT_EQ(d.model_id, "MistralAI/Large-2");
    EXPECT_EQ(d.model_label, "Large-2");
    EXPECT_EQ(d.family, "mistralai");
    ASSERT_EQ(d.skills.size(), 1u);
    EXPECT_EQ(d.skills[0].name, "pdf");
}

TEST(SelectModel, without_a_tier_3_model_opus_leaves_the_automatic_choice) {
    std::vector<ModelSpec> models = builtin_models();
    // This test relies on pop_back removing the tier-3 model. Without it, "avec opus" in the
    // request no longer triggers the exception, and the balanced choice and its reason stand.
    models.pop_back();
    const RouteDecision d =
        select_model(models, analysis_of(Domain::General, Complexity::Simple, Risk::Low), {}, request_for("auto", "avec opus"));
    EXPECT_EQ(d.model_id, haiku);
    EXPECT_EQ(d.reason, "Équilibré → Claude Haiku 5.5 (rapide & éco) (général · simple)");
}

// x/b is listed before x/a, so the test shows that ties are settled by registry order rather than
// by id.
TEST(SelectModel, equal_scores_keep_registry_order) {
    const std::vector<ModelSpec> models = {plain_model("x/b", ModelTier::Economy), plain_model("x/a", ModelTier::Economy)};
    const RouteDecision d =
        select_model(models, analysis_of(Domain::General, Complexity::Simple, Risk::Low), {}, request_for("auto"));
    EXPECT_EQ(d.model_id, "x/b");
    // The only other model shares the family "x", so no other-family fallback exists and the chain
    // stays empty.
    EXPECT_EQ(d.fallbacks, Ids{}) << "a model of the same family is no other-family fallback";
}

TEST(SelectModel, needs_narrow_the_candidates_then_widen_when_nothing_fits) {
    std::vector<ModelSpec> models = {plain_model("x/text", ModelTier::Economy), plain_model("x/eyes", ModelTier::Flagship)};
    models[1].multimodal = true;
    RouteRequest request = request_for("auto");
    request.needs_multimodal = true;
    const RequestAnalysis a = analysis_of(Domain::General, Complexity::Simple, Risk::Low);
    // Only x/eyes is multimodal, so the need narrows the candidates to it even though its tier
    // differs.
    EXPECT_EQ(select_model(models, a, {}, request).model_id, "x/eyes");
    models[1].available = false;
    // With x/eyes unavailable, no model meets the need, and the candidates widen to every
    // available model.
    EXPECT_EQ(select_model(models, a, {}, request).model_id, "x/text") << "no model meets the needs: any available one";
    models[0].available = false;
    // With nothing available, the candidates widen to the whole registry, and the first registry
    // entry wins.
    EXPECT_EQ(select_model(models, a, {}, request).model_id, "x/text") << "none available: any model";
}

// An empty registry is replaced by the builtins, so the plain balanced case yields `haiku`.
TEST(SelectModel, an_empty_registry_routes_over_the_builtins) {
    const RouteDecision d = select_model({}, analysis_of(Domain::General, Complexity::Simple, Risk::Low), {}, request_for("auto"));
    EXPECT_EQ(d.model_id, haiku);
}

TEST(SelectModel, three_consecutive_failures_cost_50_points_and_the_place_in_the_chain) {
    std::vector<ModelSpec> models = builtin_models();
    const RequestAnalysis a = analysis_of(Domain::General, Complexity::Simple, Risk::Low);
    // The stats key is "domain:complexity". Entries 0 and 6 are the two models the chain below
    // expects as `haiku` and `sol`. At 3 consecutive failures each loses 50 points, and `gemini`
    // takes the lead.
    models[0].category_stats["general:simple"].consecutive_failures = 3;
    models[6].category_stats["general:simple"].consecutive_failures = 3;
    const RouteDecision d = select_model(models, a, {}, request_for("auto"));
    EXPECT_EQ(d.model_id, gemini);
    // Sol loses the upgrade to Sonnet; Haiku stays the safety net of the whole registry.
    EXPECT_EQ(d.fallbacks, (Ids{sonnet, glm, haiku}));

    // At 2 consecutive failures no penalty applies, and `haiku` wins again even though `sol` stays
    // penalised.
    models[0].category_stats["general:simple"].consecutive_failures = 2;
    EXPECT_EQ(select_model(models, a, {}, request_for("auto")).model_id, haiku);
}

TEST(ModelScore, the_quality_bonus_needs_20_runs_and_falls_back_to_the_category_latency) {
    ModelSpec m = plain_model("x/m", ModelTier::Economy);
    m.observed_latency_ms = 1500;
    // The fields in order are: level, profile, needs_reasoning, domain, category key, domain key,
    // budget in dollars, and the token estimate (8000 in, 1200 out).
    const ScoreContext context{0, AutoProfile::Balanced, false, Domain::General, "general:simple", "general", 2.0,
                               {8000, 1200}};
    const double base = model_score(m, context);

    CategoryPerf& perf = m.category_stats["general:simple"];
    perf.verified_runs = 19;
    perf.verified_successes = 19;
    // The quality bonus needs 20 verified runs, so 19 perfect runs leave the score exactly at
    // base.
    EXPECT_DOUBLE_EQ(model_score(m, context), base);
    // 20 successes, no cost, no latency sample: Q = 75 + 15 × 0.9 + 10 × 0.9 = 97.5.
    perf.verified_runs = 20;
    perf.verified_successes = 20;
    EXPECT_DOUBLE_EQ(model_score(m, context) - base, 16.5);
    // All failures, costly, slow: the bonus bottoms out at -18.
    perf.verified_successes = 0;
    perf.failures = 20;
    perf.total_cost_usd = 100;
    perf.total_latency_ms = 20 * 30000;
    perf.latency_samples = 20;
    // With 20 latency samples averaging 30000 ms, the category latency replaces the model's 1500
    // ms. At 1.8 points per second the penalty would be 54, capped at 18, against 2.7 before, so
    // the base drops by 15.3.
    const double slow_base = base - (std::min(30.0 * 1.8, 18.0) - 1.5 * 1.8);
    EXPECT_NEAR(model_score(m, context), slow_base - 18, 1e-9);
    perf.consecutive_failures = 3;
    // Consecutive failures subtract a flat 50 on top of the worst quality bonus, so the two
    // penalties add up.
    EXPECT_NEAR(model_score(m, context), slow_base - 18 - 50, 1e-9);
}

TEST(ModelScore, strengths_reasoning_budget_and_size) {
    ModelSpec m = plain_model("x/m", ModelTier::Standard);
    m.observed_latency_ms = 1000;
    m.input_per_million_usd = 0;
    m.output_per_million_usd = 0;
    // Both prices are zero, so no cost term applies. Under Expert, 1000 ms costs only 0.4 points,
    // while under Balanced above each second cost 1.8.
    ScoreContext c{1, AutoProfile::Expert, false, Domain::Office, "office:simple", "office", 2.0, {8000, 1200}};
    const double base = model_score(m, c);
    // A Standard model is worth 40 points at level 1.
    EXPECT_DOUBLE_EQ(base, 40 - 0.4);
    m.strengths = {"OFFICE"};
    // Strengths match the domain regardless of case; an office strength adds 10.
    EXPECT_DOUBLE_EQ(model_score(m, c), base + 10);
    c.domain = Domain::VisualDesign;
    c.domain_key = "visual_design";
    m.strengths = {"visual_design"};
    // A visual_design strength is worth 26, more than the office one.
    EXPECT_DOUBLE_EQ(model_score(m, c), base + 26);
    c.domain = Domain::Duzi;
    c.domain_key = "vura";
    m.strengths = {"vura"};
    const double coding_bonus = model_score(m, c);
    EXPECT_GT(coding_bonus, base);
    m.strengths = {"code"};  // how the model table names the same domain
    // For Duzi, the strength "code" scores exactly as "vura" does, so both spellings must stay
    // accepted.
    EXPECT_DOUBLE_EQ(model_score(m, c), coding_bonus);
    c.domain = Domain::VisualDesign;
    c.domain_key = "visual_design";
    m.strengths.clear();
    c.needs_reasoning = true;
    // When reasoning is needed, a model without it loses 8 points.
    EXPECT_DOUBLE_EQ(model_score(m, c), base - 8);
    m.reasoning = true;
    // A reasoning model gains 6 instead, a swing of 14 points between the two.
    EXPECT_DOUBLE_EQ(model_score(m, c), base + 6);
    c.needs_reasoning = false;
    m.multimodal = true;
    m.context_window = 400000;
    // Multimodality and a 400000-token window, neither of which is needed, add 3 points together.
    EXPECT_DOUBLE_EQ(model_score(m, c), base + 3);
    m.multimodal = false;
    // A call costing more than half the budget.
    m.input_per_million_usd = 100;  // 0.8 dollars for 8000 tokens
    c.budget_usd = 1.0;
    // One call costs 0.8 of a 1.0-dollar budget, which is more than half: 30 points off, plus 4
    // points per dollar of cost.
    EXPECT_DOUBLE_EQ(model_score(m, c), base - 30 - 0.8 * 4);
    // With a zero budget, the half-budget penalty disappears and only the tier points vary by
    // level: Standard is worth 40 at level 1, 18 at level 0 and 4 at level 3.
    for (auto [level, points] : {std::pair<std::uint8_t, double>{1, 40}, {0, 18}, {3, 4}}) {
        c.level = level;
        c.budget_usd = 0;
        EXPECT_DOUBLE_EQ(model_score(m, c), points - 0.4 - 0.8 * 4) << int(level);
    }
    m.tier = ModelTier::Flagship;
    c.level = 0;
    // A Flagship model at level 0 is scored −10, which pushes it below every Standard model.
    EXPECT_DOUBLE_EQ(model_score(m, c), -10 - 0.4 - 0.8 * 4);
}

TEST(FirstModelOfTier, prefers_the_last_fitting_model_then_the_last_available) {
    std::vector<ModelSpec> models = {plain_model("x/a", ModelTier::Premium), plain_model("x/b", ModelTier::Premium),
                                     plain_model("x/c", ModelTier::Premium)};
    // x/c is unavailable, so it is never returned, even though it is the last Premium model.
    models[2].available = false;
    RouteRequest r = request_for("auto");
    r.needs_multimodal = true;
    models[0].multimodal = true;
    // When x/a is the only model meeting the multimodal need, it wins even though later Premium
    // models exist.
    EXPECT_EQ(first_model_of_tier(models, ModelTier::Premium, r)->id, "x/a");
    models[0].multimodal = false;
    // When no model meets the need, the last available model of the tier is returned.
    EXPECT_EQ(first_model_of_tier(models, ModelTier::Premium, r)->id, "x/b");
    // A tier with no model gives nullptr, so callers must check the result.
    EXPECT_EQ(first_model_of_tier(models, ModelTier::Flagship, r), nullptr);
}

TEST(FallbackChain, upgrade_other_family_and_safety_net) {
    // Each model gets an explicit family and one price for both input and output, which makes call
    // costs easy to trace.
    auto with = [](std::string id, std::string family, ModelTier tier, double price, std::uint32_t latency) {
        ModelSpec m = plain_model(std::move(id), tier);
        m.family = std::move(family);
        m.input_per_million_usd = price;
        m.output_per_million_usd = price;
        m.observed_latency_ms = latency;
        return m;
    };
    std::vector<ModelSpec> models = {
        with("a/primary", "a", ModelTier::Standard, 1, 1000), with("a/net", "a", ModelTier::Economy, 1, 900),
        with("b/up-plain", "b", ModelTier::Premium, 1, 5000), with("b/up-strong", "b", ModelTier::Flagship, 1, 5000),
        with("c/quick", "c", ModelTier::Standard, 1, 2000),   with("d/quicker-but-dear", "d", ModelTier::Standard, 500, 10),
        with("e/tied", "e", ModelTier::Standard, 1, 2000),
    };
    // The finance strength is what lets the Flagship upgrade beat the Premium one in the first
    // chain.
    models[3].strengths = {"finance"};
    const RouteRequest request = request_for("auto", "x", 2.0);
    const TokenEstimate tokens{8000, 3000};  // 0.011 dollars per call at 1 $/M; 5.5 at 500 $/M
    // The strong upgrade beats the lower tier; the dear model is over the cap of 0.9.
    EXPECT_EQ(build_fallback_chain(models, "A/PRIMARY", false, Complexity::Moderate, Domain::Finance, request,
                                   AutoProfile::Balanced, tokens),
              (Ids{"b/up-strong", "c/quick", "a/net"}));
    // Chosen by hand, the safety net comes first; without the strength the lower tier wins.
    EXPECT_EQ(build_fallback_chain(models, "a/primary", true, Complexity::Moderate, Domain::Office, request,
                                   AutoProfile::Balanced, tokens),
              (Ids{"a/net", "b/up-plain", "c/quick"}));
    // A full tie of upgrades goes to the later one; the fast cap (0.5) still lets them in.
    models[3].strengths.clear();
    models[3].tier = ModelTier::Premium;
    EXPECT_EQ(build_fallback_chain(models, "a/primary", false, Complexity::Moderate, Domain::Office, request,
                                   AutoProfile::Fast, tokens),
              (Ids{"b/up-strong", "c/quick", "a/net"}));
    // An unknown primary counts as tier 0 of the family before its "/": the upgrade is the
    // last of the cheapest standard models, and "c/quick" shares its family.
    EXPECT_EQ(build_fallback_chain(models, "C/custom", false, Complexity::Moderate, Domain::Office, request,
                                   AutoProfile::Balanced, tokens),
              (Ids{"e/tied", "a/net"}));
    // The safety net is never the primary.
    EXPECT_EQ(build_fallback_chain(models, "a/net", true, Complexity::Moderate, Domain::Office, request,
                                   AutoProfile::Balanced, tokens),
              (Ids{"e/tied", "c/quick"}));
}

// bench_select_model takes the selection, analysis, request text and mode directly. It should
// agree with the Expert office row of the table (`sol`, 0.04 dollars) and attach no skills.
TEST(SelectModel, bench_selection_uses_the_fixed_request) {
    const RequestAnalysis a = analysis_of(Domain::Office, Complexity::Moderate, Risk::Low);
    const RouteDecision d = bench_select_model(builtin_models(), "expert", a, "un rapport", "plan");
    EXPECT_EQ(d.model_id, sol);
    EXPECT_NEAR(d.estimated_step_cost_usd, 0.04, 1e-12);
    EXPECT_TRUE(d.skills.empty());
}

}  // namespace
}  // namespace brisken
