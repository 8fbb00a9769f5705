/*
 * Tests the routing layer: skill scoring, choosing document engines from MCP servers, and the
 * process-wide extension catalogue. It also covers full mission routing, the lighter preview, the
 * route explanation shown to users, and recording run outcomes in the model metrics. FixedCatalog
 * serves fixed lists. ScopedCatalog installs one globally and puts the previous catalogue back
 * when it is destroyed, so it must stay in scope while routing runs. ModelFiles tests start from
 * an empty model folder, and one test writes a registry to change the outcome.
 */
#include "router/routing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "router/router_fixture.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

using test::ModelFiles;

// Returns a copy of the lists given at construction on every call.
class FixedCatalog final : public ExtensionCatalog {
public:
    FixedCatalog(std::vector<SkillInfo> skills, std::vector<McpServerConfig> servers)
        : m_skills(std::move(skills)), m_servers(std::move(servers)) {}
    std::vector<SkillInfo> list_skills() const override { return m_skills; }
    std::vector<McpServerConfig> list_mcp_servers() const override { return m_servers; }

private:
    std::vector<SkillInfo> m_skills;
    std::vector<McpServerConfig> m_servers;
};

// Registers a catalogue for the life of the object.
class ScopedCatalog {
public:
    // Keeps whatever set_extension_catalog returns and passes it back on destruction, so nested
    // scopes unwind in reverse order.
    explicit ScopedCatalog(std::shared_ptr<const ExtensionCatalog> catalog)
        : m_previous(set_extension_catalog(std::move(catalog))) {}
    ~ScopedCatalog() { set_extension_catalog(std::move(m_previous)); }

private:
    std::shared_ptr<const ExtensionCatalog> m_previous;
};

// Uses the id as the name too, with a path under /skills/ and a fixed source label.
SkillInfo skill(std::string id, std::string description = "") {
    return {id, id, std::move(description), "/skills/" + id, "Tormune (data/skills)"};
}

// Fixes the role and mode so that only the request text varies between cases.
RequestAnalysis analysis_of(std::string request) {
    AnalysisInput input;
    input.request = std::move(request);
    input.role = "orchestrator";
    input.mode = "plan";
    return analyze_request(input);
}

// The expected results show the following. Only the two best matches are kept, and equal scores
// are ordered by id. A plain mention scores 10, or 15 when the requested format matches as well.
// Domain words need at least two matches, which count 4, are capped at 8, and match whole words
// without regard to case, so "wo" does not match "word". When both a format and a domain apply,
// the reason names the format.
TEST(SkillMatching, scores_mentions_formats_and_domain_words) {
    struct Case {
        std::string name;
        std::string request;
        std::vector<SkillInfo> skills;
        std::vector<SkillMatch> expected;
    };
    const Case cases[] = {
        {"a mentioned skill whose text holds the format",
         "génère un pdf",
         {skill("pdf")},
         {{"pdf", "pdf", "mention explicite « pdf »", 15}}},
        {"the two best, equal scores by identifier",
         "fais un document word avec beta et alpha",
         {skill("beta"), skill("gamma", "export docx"), skill("alpha")},
         {{"alpha", "alpha", "mention explicite « alpha »", 10}, {"beta", "beta", "mention explicite « beta »", 10}}},
        {"domain words count from two on, at most 8 points; 4 points are not enough",
         "prépare le rapport word",
         {skill("one-kw", "un rapport"), skill("two-kw", "word rapport"), skill("five-kw", "WORD excel pdf office document"),
          skill("wo")},
         {{"five-kw", "five-kw", "domaine Bureautique", 8}}},
        {"the format reason comes before the domain reason",
         "prépare le rapport word",
         {skill("office-suite", "docx word xlsx excel pptx")},
         {{"office-suite", "office-suite", "format livrable .docx", 13}}},
        {"a general request has no domain words", "bonjour", {skill("general", "general chat help")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(match_skills(c.skills, analysis_of(c.request), c.request), c.expected);
    }
}

// Only pagonis, " Tabrix " and slydel are kept. Names keep their spaces, github is dropped even
// though its source matches, and the second pagonis entry, whose source is in lower case, is not
// repeated.
TEST(SkillMatching, engines_are_the_document_engines_of_our_own_sources) {
    const std::vector<McpServerConfig> servers = {
        {.name = "pagonis", .source = "Tormune"},      {.name = "vorbex", .source = "Claude Desktop"},
        {.name = " Tabrix ", .source = "Brisken OS"},  {.name = "slydel", .source = "Brisken Duzi"},
        {.name = "github", .source = "Tormune"},       {.name = "pagonis", .source = "tormune"},
    };
    EXPECT_EQ(installed_engine_names(servers), (std::vector<std::string>{"pagonis", " Tabrix ", "slydel"}));
}

// The lists are empty before and after the scope, which shows that the previous empty state is
// restored.
TEST(Extensions, lists_are_empty_until_a_catalogue_is_registered) {
    EXPECT_TRUE(list_skills().empty());
    EXPECT_TRUE(list_mcp_servers().empty());
    {
        ScopedCatalog scoped(std::make_shared<FixedCatalog>(std::vector<SkillInfo>{skill("pdf")},
                                                            std::vector<McpServerConfig>{}));
        EXPECT_EQ(list_skills().size(), 1u);
    }
    EXPECT_TRUE(list_skills().empty());
}

// The project folder holds one PDF file, so the analysis counts one file and flags a PDF. Of the
// two servers only pagonis counts as an installed engine. Only the skill named in the request is
// matched.
TEST_F(ModelFiles, route_mission_gathers_engines_project_and_skills) {
    test::ScratchDir project;
    project.write("source.pdf", "%PDF");
    ScopedCatalog scoped(std::make_shared<FixedCatalog>(
        std::vector<SkillInfo>{skill("pdf"), skill("notes", "prise de notes")},
        std::vector<McpServerConfig>{{.name = "pagonis", .source = "Tormune"}, {.name = "vorbex", .source = "Cursor MCP"}}));
    RouteRequest request;
    request.selection = "auto";
    request.role = "orchestrator";
    request.request = "génère un pdf du rapport";
    request.mode = "plan";
    request.project = project.path().string();
    request.budget_usd = 2.0;
    request.context_tokens = 8000;
    request.needs_tool_calling = true;

    const RouteDecision d = route_mission(request);
    EXPECT_EQ(d.model_id, "anthropic/claude-haiku-5.5");
    EXPECT_EQ(d.analysis.installed_engines, std::vector<std::string>{"pagonis"});
    EXPECT_TRUE(d.analysis.project_has_pdf);
    EXPECT_EQ(d.analysis.project_file_count, 1u);
    EXPECT_EQ(d.skills, (std::vector<SkillMatch>{{"pdf", "pdf", "mention explicite « pdf »", 15}}));
    EXPECT_EQ(d.reason, "Équilibré → Claude Haiku 5.5 (rapide & éco) (bureautique · modérée)");
}

// Even with a catalogue registered, the preview matches no skills and scans no project. The
// trailing message notes that the medium risk comes from the office deliverable and not from the
// mode.
TEST_F(ModelFiles, preview_route_reads_a_plan_mode_request_without_project_or_skills) {
    ScopedCatalog scoped(std::make_shared<FixedCatalog>(std::vector<SkillInfo>{skill("pdf")}, std::vector<McpServerConfig>{}));
    const RouteDecision d = preview_route("auto", "orchestrator", "génère un pdf", true);
    EXPECT_TRUE(d.skills.empty());
    EXPECT_EQ(d.analysis.project_file_count, 0u);
    EXPECT_EQ(d.analysis.deliverables, std::vector<DeliverableKind>{DeliverableKind::Pdf});
    EXPECT_EQ(d.model_id, "anthropic/claude-haiku-5.5");
    EXPECT_EQ(d.analysis.risk, Risk::Medium) << "the office kind, not the mode";
}

// Each case returns the model id and its label. A replaced id is trimmed and mapped to its
// replacement. An explicit selection wins over a model named in the request. Auto modes honour a
// model name in the request whatever its case, even when the word is used in another sense. An
// empty selection falls back to Balanced, and the designer role or a logo request picks the visual
// model.
TEST_F(ModelFiles, route_explanations) {
    struct Case {
        std::string selection;
        std::string role;
        std::string request;
        std::pair<std::string, std::string> expected;
    };
    const std::string haiku_balanced = "Équilibré → Claude Haiku 5.5 (rapide & économique)";
    const Case cases[] = {
        {" google/gemini-4-hydrogen ", "orchestrator", "x",
         {"google/gemini-3.8-flash", "Gemini 3.8 Flash (remplace Gemini 4 Hydrogen)"}},
        {" openai/gpt-6.2-sol ", "orchestrator", "avec opus", {"openai/gpt-6.2-sol", "Modèle sélectionné"}},
        {"auto", "orchestrator", "fais-le avec OPUS",
         {"anthropic/claude-opus-5.5", "Auto → Claude Opus 5.5 (exception demandée : « opus »)"}},
        {"auto:fast", "orchestrator", "un sonnet en alexandrins",
         {"anthropic/claude-sonnet-5.5", "Auto → Claude Sonnet 5.5 (exception demandée : « sonnet »)"}},
        {"rapide", "designer", "bonjour",
         {"anthropic/claude-haiku-5.5", "Rapide → Claude Haiku 5.5 (vitesse & coût minimal)"}},
        {"", "designer", "bonjour", {"openai/gpt-6-luna", "Équilibré → GPT-6 Luna (création visuelle)"}},
        {"auto", "orchestrator", "crée un logo", {"openai/gpt-6-luna", "Équilibré → GPT-6 Luna (création visuelle)"}},
        {"auto", "orchestrator", "bonjour", {"anthropic/claude-haiku-5.5", haiku_balanced}},
        {"expert", "orchestrator", "crée une maquette de site web pour notre nouvelle boutique en ligne",
         {"anthropic/claude-sonnet-5.5", "Expert → Claude Sonnet 5.5 (qualité maximale)"}},
        {"auto:expert", "orchestrator", "rédige un contrat word et une présentation powerpoint",
         {"anthropic/claude-opus-5.5", "Expert → Claude Opus 5.5 (mission complexe)"}},
        // The preview chooses neither: one of the Balanced texts.
        {"expert", "orchestrator", "vérifie la conformité RGPD de ce contrat",
         {"anthropic/claude-haiku-5.5", haiku_balanced}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection + " / " + c.role + " / " + c.request);
        EXPECT_EQ(route_explanation(c.selection, c.role, c.request), c.expected);
    }
}

// With those two models marked unavailable, the Balanced preview for a complex request falls back
// to another model. A model named in the request is still returned even though it is marked
// unavailable.
TEST_F(ModelFiles, route_explanation_follows_the_registry_for_the_balanced_preview) {
    write_registry(R"({"models": [{"id": "openai/gpt-6.2-sol", "available": false},
                                  {"id": "anthropic/claude-opus-5.5", "available": false}]})");
    EXPECT_EQ(route_explanation("auto", "orchestrator", "rédige un contrat word et une présentation powerpoint"),
              (std::pair<std::string, std::string>{"anthropic/claude-sonnet-5.5",
                                                   "Équilibré → Claude Sonnet 5.5 (mission complexe à risque élevé)"}));
    EXPECT_EQ(route_explanation("auto", "orchestrator", "avec opus").first, "anthropic/claude-opus-5.5");
}

// The two calls differ only in the case of the model id and land in the same category, so they add
// up. That gives two runs, one failure, one success, two corrections, and the 3000 ms and the cost
// from the first call only, since the second has no latency and zero cost. The update time must be
// no earlier than the moment taken before the calls.
TEST_F(ModelFiles, record_route_outcome_saves_the_run_in_the_metrics_file) {
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    record_route_outcome("Z-AI/GLM-5.3-flash", "office:simple", RouteOutcome::Failed, 2, 3000, 0.004);
    record_route_outcome("z-ai/glm-5.3-flash", "office:simple", RouteOutcome::Verified, 0, std::nullopt, 0);
    const std::vector<ModelSpec> models = load_model_registry();
    const ModelSpec* glm = find_model(models, "z-ai/glm-5.3-flash");
    ASSERT_NE(glm, nullptr);
    const CategoryPerf& perf = glm->category_stats.at("office:simple");
    EXPECT_EQ(perf.verified_runs, 2u);
    EXPECT_EQ(perf.failures, 1u);
    EXPECT_EQ(perf.verified_successes, 1u);
    EXPECT_EQ(perf.corrections, 2u);
    EXPECT_EQ(perf.total_latency_ms, 3000u);
    EXPECT_DOUBLE_EQ(perf.total_cost_usd, 0.004);
    EXPECT_GE(static_cast<std::int64_t>(perf.last_updated_unix), before);
    EXPECT_EQ(glm->observed_latency_ms, 2250u);

    // An unknown model changes nothing.
    record_route_outcome("vendor/none", "office:simple", RouteOutcome::Failed, 0, 10, 1);
    EXPECT_EQ(load_model_registry(), models);
}

}  // namespace
}  // namespace brisken
