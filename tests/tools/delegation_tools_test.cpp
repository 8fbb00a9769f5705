// The review, duel, agent-library and memory handlers, called through the
// executor (so its gates run first), against the loopback chat server.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/agent_store.h"
#include "chat/curl_request.h"
#include "engine/budget.h"
#include <map>
#include <set>

#include "handlers_fixture.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "router/registry.h"
#include "store/data_root.h"
#include "store/memory.h"
#include "support/http_server.h"
#include "tools/duel_tool.h"
#include "tools/review_tool.h"
#include "tools/services.h"

namespace brisken::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Route answered by the loopback server; the client's base URL is redirected to
// server.url("/api/v1"), so chat calls land here.
constexpr std::string_view completions = "/api/v1/chat/completions";

// A chat completion body with one assistant message and usage figures (80 tokens and 0.002 by
// default); content may be null, which the empty-review test uses.
json::Value text_reply(json::Value content, std::uint64_t tokens = 80, double cost = 0.002) {
    return {{"choices", json::Value::array({{{"message", {{"role", "assistant"}, {"content", std::move(content)}}}}})},
            {"usage", {{"total_tokens", tokens}, {"cost", cost}}}};
}

// An error reply of the form {"error":{"message":…}} with the given HTTP status.
Reply service_error(int status, std::string_view message) {
    return Reply::json(status, {{"error", {{"message", std::string(message)}}}});
}

// Members are initialised in declaration order, so the server exists before base reads its URL;
// the key and vault variables are set for every test.
class DelegationTools : public HandlersTest {
protected:
    HttpServer server;
    brisken::testing::ScopedBuiltinBaseUrl base{server.url("/api/v1")};
    ScopedEnv key{"OPENROUTER_API_KEY", "sk-test"};
    ScopedEnv vault_only{"BRISKEN_USE_VAULT", "1"};

    // Removes agents, memories, the model registry and workspace.json so no test sees a library,
    // facts or models left by another; the error_code overloads do not throw when a path is
    // absent.
    void SetUp() override {
        HandlersTest::SetUp();
        std::error_code ignored;
        std::filesystem::remove_all(agents_dir(), ignored);
        std::filesystem::remove(memories_path(), ignored);
        std::filesystem::remove(model_registry_path(), ignored);
        std::filesystem::remove(data_dir() / "workspace.json", ignored);
    }

    // Unregisters the four handler families so later tests do not reach them, and removes the
    // registry file again because the one-family duel test writes one.
    void TearDown() override {
        for (ToolFamily family : {ToolFamily::Review, ToolFamily::Duel, ToolFamily::Agents, ToolFamily::MemoryPlan})
            set_tool_handlers(family, nullptr);
        std::error_code ignored;
        std::filesystem::remove(model_registry_path(), ignored);
        HandlersTest::TearDown();
    }

    // Without the event lines that agent runs and model calls write.
    ToolResult quiet_call(std::string_view mode, std::string_view tool, const json::Value& arguments) {
        ::testing::internal::CaptureStdout();
        // The captured stdout is read and discarded only to end the capture.
        ToolResult result = call(mode, tool, arguments);
        ::testing::internal::GetCapturedStdout();
        return result;
    }

    // Returns "" on failure so the caller's comparison also fails, next to the message that holds
    // the error text.
    std::string ok(std::string_view mode, std::string_view tool, const json::Value& arguments) {
        auto result = quiet_call(mode, tool, arguments);
        EXPECT_TRUE(result) << tool << ": " << (result ? "" : result.error());
        return result.value_or("");
    }

    // The mirror of ok: expects a refusal and returns its message, or "" if the call succeeded.
    std::string refused(std::string_view mode, std::string_view tool, const json::Value& arguments) {
        auto result = quiet_call(mode, tool, arguments);
        EXPECT_FALSE(result) << tool << ": " << result.value_or("");
        return result ? std::string() : result.error();
    }
};

// ---------------------------------------------------------------- review

TEST_F(DelegationTools, a_review_comes_back_under_its_marker) {
    write("livrables/rapport.html", "<h1>Rapport</h1><p>Total : 1 200 €</p>");
    // The reviewer's reply has surrounding blanks; the answer below shows them trimmed.
    server.on("POST", std::string(completions), Reply::json(200, text_reply("  - [2] Total faux\nSCORE : 7/10  ")));
    const std::string answer =
        ok("plan", "review_deliverable", {{"path", "livrables/rapport.html"}, {"focus", "chiffres"}});
    // The marker carries the model and the file's absolute path, which at() builds inside the test
    // project.
    EXPECT_EQ(answer, fmt::format("[RELECTURE:deepseek/deepseek-v4.1-flash|{}]\nDeuxième avis indépendant sur "
                                  "livrables/rapport.html :\n- [2] Total faux\nSCORE : 7/10\n\nCorrige les défauts "
                                  "pertinents avec edit_file, puis livre.",
                                  at("livrables/rapport.html").string()));

    // The request sends the fixed model, a 3000-token cap, the reviewer prompt as the first
    // message and the file as the second.
    const json::Value body = server.requests().at(0).json_body();
    EXPECT_EQ(body["model"], "deepseek/deepseek-v4.1-flash");
    EXPECT_EQ(body["max_tokens"], 3000);
    EXPECT_EQ(body["messages"][0]["content"], review_tool::reviewer_prompt);
    // Pins the prompt's length, so any edit to the prompt shows up here.
    EXPECT_EQ(review_tool::reviewer_prompt.size(), 410u);
    EXPECT_EQ(body["messages"][1]["content"],
              "Fichier : livrables/rapport.html\n\n```\n<h1>Rapport</h1><p>Total : 1 200 €</p>\n```\n\nListe au "
              "maximum 10 défauts, chaque ligne : « - [gravité 1-3] défaut précis + où ». Focus demandé : chiffres.");
}

// 100 000 "é" take 200 000 bytes; the fenced excerpt holds exactly 60 000 characters, so the cut
// is counted in characters, not in bytes.
TEST_F(DelegationTools, a_review_reads_at_most_sixty_thousand_characters_and_no_blank_focus) {
    std::string long_text;
    for (int i = 0; i < 100'000; ++i) long_text += "é";
    write("long.md", long_text);
    server.on("POST", std::string(completions), Reply::json(200, text_reply("RAS")));
    ok("plan", "review_deliverable", {{"path", "long.md"}, {"focus", "   "}});
    const std::string sent = server.requests().at(0).json_body()["messages"][1]["content"];
    const std::string fence = "```\n";
    // The excerpt sits between the first "```\n" and the next "\n```".
    const std::size_t start = sent.find(fence) + fence.size();
    EXPECT_EQ(text::count_chars(sent.substr(start, sent.find("\n```", start) - start)), 60'000u);
    // A whitespace-only focus is dropped, so the message ends right after the instruction.
    EXPECT_TRUE(sent.ends_with("où ». "));
}

TEST_F(DelegationTools, a_review_refuses_what_it_cannot_read) {
    // Whitespace-only content counts as empty.
    write("vide.md", "  \n\n\t");
    struct Case {
        json::Value arguments;
        std::string error;
    };
    const Case cases[] = {
        {json::Value::object(), "Argument manquant : path"},
        {{{"path", "absent.md"}}, "Fichier introuvable : absent.md"},
        {{{"path", "vide.md"}}, "Fichier vide : rien à relire."},
    };
    for (const Case& c : cases) EXPECT_EQ(refused("plan", "review_deliverable", c.arguments), c.error);

    write("bon.md", "texte");
    {
        // Without a key the review is refused before any request is sent.
        ScopedEnv no_key("OPENROUTER_API_KEY", nullptr);
        EXPECT_EQ(refused("plan", "review_deliverable", {{"path", "bon.md"}}),
                  "Clé OpenRouter requise pour la relecture.");
    }
    auto budget = std::make_shared<MissionBudget>();
    budget->cost_micro_usd = mission_cost_limit_micro_usd;
    const ScopedMissionBudget installed(budget);
    // Empty arguments still get the budget message, so the budget gate runs before the path check.
    EXPECT_EQ(refused("plan", "review_deliverable", json::Value::object()),
              "Relecture annulée : seuil de coût de 2 $ atteint pour cette mission (agents inclus).");
    // None of the refusals above reached the server.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(DelegationTools, an_empty_review_still_counts_its_usage) {
    write("bon.md", "texte");
    // Null content, with 40 tokens and a cost of 0.5 in the usage.
    server.on("POST", std::string(completions), Reply::json(200, text_reply(nullptr, 40, 0.5)));
    auto budget = std::make_shared<MissionBudget>();
    const ScopedMissionBudget installed(budget);
    EXPECT_EQ(refused("plan", "review_deliverable", {{"path", "bon.md"}}), "Le relecteur n'a rien renvoyé.");
    // Usage is booked even though the review is refused: 0.5 dollar becomes 500 000 micro-dollars.
    EXPECT_EQ(budget->tokens.load(), 40u);
    EXPECT_EQ(budget->cost_micro_usd.load(), 500'000u);
}

// ---------------------------------------------------------------- duel

TEST(DuelVerdict, agrees_below_fifteen_percent) {
    // 4% agrees, while exactly 15% already diverges; nullopt means too few shared amounts.
    EXPECT_EQ(duel_tool::duel_verdict(0.04),
              "D'ACCORD à 4% près : les deux modèles convergent, retiens la moyenne des deux valeurs centrales.");
    EXPECT_EQ(duel_tool::duel_verdict(0.15),
              "DIVERGENCE de 15% : montre IMPÉRATIVEMENT les deux réponses à l'utilisateur et explique ce qui peut "
              "expliquer l'écart.");
    EXPECT_EQ(duel_tool::duel_verdict(std::nullopt),
              "Pas assez de montants communs pour un verdict : montre les deux réponses à l'utilisateur.");
}

TEST(DuelPick, takes_two_families_other_than_the_authors) {
    // The built-in list yields the deepseek and z-ai models.
    const duel_tool::DuelPick builtins = duel_tool::pick_duel_models(builtin_models());
    EXPECT_EQ(builtins.model_a, "deepseek/deepseek-v4.1-flash");
    EXPECT_EQ(builtins.model_b, "z-ai/glm-5.3-flash");
    EXPECT_TRUE(builtins.independent());

    // An empty list still yields a pair, with the same two models in the other order.
    const duel_tool::DuelPick empty = duel_tool::pick_duel_models({});
    EXPECT_EQ(empty.model_a, "z-ai/glm-5.3-flash");
    EXPECT_EQ(empty.family_a, "z-ai");
    EXPECT_EQ(empty.model_b, "deepseek/deepseek-v4.1-flash");
    EXPECT_TRUE(empty.independent());

    std::vector<ModelSpec> anthropic_only;
    for (const ModelSpec& model : builtin_models())
        if (model.family == "anthropic") anthropic_only.push_back(model);
    // With a single family both slots hold the same model, which is not independent.
    const duel_tool::DuelPick one_family = duel_tool::pick_duel_models(anthropic_only);
    EXPECT_EQ(one_family.model_a, one_family.model_b);
    EXPECT_FALSE(one_family.independent());

    // Families are compared without regard to case ("vendor" and "Vendor"), and so are model ids
    // ("v/one" and "V/ONE"), even across different families.
    EXPECT_FALSE((duel_tool::DuelPick{"v/one", "vendor", "v/two", "Vendor"}.independent()));
    EXPECT_FALSE((duel_tool::DuelPick{"v/one", "vendor", "V/ONE", "other"}.independent()));
    EXPECT_TRUE((duel_tool::DuelPick{"v/one", "vendor", "o/two", "other"}.independent()));
}

class Duel : public DelegationTools {
protected:
    // Each model answers its own text; `failing` models meet a refused request.
    void answers(std::map<std::string, std::string> texts, std::set<std::string> failing = {}) {
        // Replies according to the request's model field: models in failing get a 400 and unknown
        // models answer "?".
        server.on("POST", std::string(completions), [texts, failing](const ReceivedRequest& request) {
            const std::string model = request.json_body()["model"];
            if (failing.contains(model)) return service_error(400, "Requête refusée");
            const auto found = texts.find(model);
            return Reply::json(200, text_reply(found == texts.end() ? "?" : found->second, 50, 0.001));
        });
    }

    const std::string label_a = model_label("deepseek/deepseek-v4.1-flash");
    const std::string label_b = model_label("z-ai/glm-5.3-flash");
};

TEST_F(Duel, two_close_answers_agree_under_the_duel_marker) {
    answers({{"deepseek/deepseek-v4.1-flash", "Environ.\nVALEUR CENTRALE : 100 000 €"},
             {"z-ai/glm-5.3-flash", "Estimation.\nVALEUR CENTRALE : 102 000 €"}});
    auto budget = std::make_shared<MissionBudget>();
    const ScopedMissionBudget installed(budget);
    const std::string answer = ok("plan", "duel", {{"question", "Prix d'un T2 à Lyon ?"}});
    // Expected verdict for 100 000 against 102 000, a gap of about 2%, which falls in the agreeing
    // range.
    const std::string verdict = duel_tool::duel_verdict(
        compare_duel_answers("Environ.\nVALEUR CENTRALE : 100 000 €", "Estimation.\nVALEUR CENTRALE : 102 000 €"));
    EXPECT_THAT(verdict, ::testing::StartsWith("D'ACCORD"));
    EXPECT_EQ(answer, fmt::format("[DUEL:deepseek/deepseek-v4.1-flash|z-ai/glm-5.3-flash]\nQuestion : Prix d'un T2 à "
                                  "Lyon ?\n\nRelecture indépendante : oui — deux familles distinctes ({} × {}).\n\n— "
                                  "Réponse A ({}):\nEnviron.\nVALEUR CENTRALE : 100 000 €\n\n— Réponse B ({}):\n"
                                  "Estimation.\nVALEUR CENTRALE : 102 000 €\n\nVerdict : {}",
                                  label_a, label_b, label_a, label_b, verdict));
    // One request per model; at 50 tokens each the mission budget shows 100.
    EXPECT_EQ(server.request_count(), 2u);
    EXPECT_EQ(budget->tokens.load(), 100u);
}

TEST_F(Duel, a_reference_file_follows_the_question) {
    write("bail.md", "Loyer : 900 €");
    answers({});
    ok("plan", "duel", {{"question", "Loyer annuel ?"}, {"file", "bail.md"}});
    // Both models receive the question followed by the fenced document.
    for (const auto& request : server.requests())
        EXPECT_EQ(request.json_body()["messages"][1]["content"],
                  "Loyer annuel ?\n\nDocument de référence :\n```\nLoyer : 900 €\n```");
    // rfind(…, 0) == 0 checks that the error starts with this prefix.
    EXPECT_EQ(refused("plan", "duel", {{"question", "x"}, {"file", "absent.md"}})
                  .rfind("Lecture de absent.md impossible : ", 0),
              0u);
    // A pipe is refused, never opened: opening it would wait for a writer forever.
    ASSERT_EQ(::mkfifo(at("tube.md").c_str(), 0644), 0);
    EXPECT_EQ(refused("plan", "duel", {{"question", "x"}, {"file", "tube.md"}})
                  .rfind("Lecture de tube.md impossible : ", 0),
              0u);
    // A blank file argument is ignored and only the question is sent.
    ok("plan", "duel", {{"question", "Sans document ?"}, {"file", "   "}});
    EXPECT_EQ(server.requests().back().json_body()["messages"][1]["content"], "Sans document ?");
}

TEST_F(Duel, one_failed_model_leaves_the_figure_unconfirmed) {
    answers({{"z-ai/glm-5.3-flash", "VALEUR CENTRALE : 5 €"}}, {"deepseek/deepseek-v4.1-flash"});
    // One failure still succeeds, with the lone answer and a warning that it was not
    // cross-checked.
    const std::string answer = ok("plan", "duel", {{"question", "Combien ?"}});
    EXPECT_THAT(answer,
                ::testing::StartsWith("[DUEL:deepseek/deepseek-v4.1-flash|z-ai/glm-5.3-flash]\nQuestion : "
                                      "Combien ?\n\nUn seul modèle a répondu (l'autre a échoué : OpenRouter (400)"));
    EXPECT_THAT(answer, ::testing::EndsWith(
                            ") :\nVALEUR CENTRALE : 5 €\n\nVerdict : PAS DE SECOND AVIS. Présente ce chiffre comme non "
                            "recoupé et invite l'utilisateur à le vérifier."));
}

TEST_F(Duel, two_failed_models_make_the_duel_impossible) {
    answers({}, {"deepseek/deepseek-v4.1-flash", "z-ai/glm-5.3-flash"});
    // Only when both fail is the duel refused; the error names each label and its status.
    const std::string error = refused("plan", "duel", {{"question", "Combien ?"}});
    EXPECT_THAT(error, ::testing::StartsWith(fmt::format("Duel impossible : {} (OpenRouter (400)", label_a)));
    EXPECT_THAT(error, HasSubstr(fmt::format(") et {} (OpenRouter (400)", label_b)));
}

TEST_F(Duel, one_family_only_gives_no_independent_second_opinion) {
    std::vector<ModelSpec> models = builtin_models();
    // Only anthropic models stay available in the written registry, so the pick can yield just one
    // family.
    for (ModelSpec& model : models) model.available = model.family == "anthropic";
    ASSERT_TRUE(fs::create_dirs(model_registry_path().parent_path()));
    ASSERT_TRUE(fs::write_file(model_registry_path(), registry_file_text(models)));
    // Computes the same pick the tool will make from the loaded registry.
    const std::string same = duel_tool::pick_duel_models(load_model_registry()).model_a;
    answers({{same, "VALEUR CENTRALE : 100 €"}});

    const std::string answer = ok("plan", "duel", {{"question", "Combien ?"}});
    EXPECT_THAT(answer, ::testing::StartsWith(fmt::format("[DUEL:{}|{}]", same, same)));
    EXPECT_THAT(answer, ::testing::Not(HasSubstr("deux familles distinctes")));
    EXPECT_THAT(answer, HasSubstr("Relecture indépendante : non — les deux modèles sont de la même famille (anthropic) "
                                  ": aucun second avis indépendant n'était possible."));
    EXPECT_THAT(answer, ::testing::EndsWith("Verdict : PAS DE SECOND AVIS INDÉPENDANT : les deux réponses viennent de "
                                            "la même famille de modèles. Présente ce chiffre comme non recoupé et "
                                            "invite l'utilisateur à le vérifier."));
}

TEST_F(Duel, refuses_before_asking_anyone) {
    // Each refusal comes before any request: missing question, no key, token budget at the limit.
    EXPECT_EQ(refused("plan", "duel", json::Value::object()), "Argument manquant : question");
    {
        ScopedEnv no_key("OPENROUTER_API_KEY", nullptr);
        EXPECT_EQ(refused("plan", "duel", {{"question", "x"}}), "Clé OpenRouter requise pour un duel.");
    }
    auto budget = std::make_shared<MissionBudget>();
    budget->tokens = mission_token_limit;
    const ScopedMissionBudget installed(budget);
    EXPECT_EQ(refused("plan", "duel", {{"question", "x"}}),
              "Duel annulé : budget de tokens de la mission atteint (agents inclus).");
    EXPECT_EQ(server.request_count(), 0u);
}

// ---------------------------------------------------------------- memory and plan

TEST_F(DelegationTools, facts_are_remembered_and_recalled_without_regard_to_case) {
    // The reply reports the count of active facts after saving.
    EXPECT_EQ(ok("plan", "remember_fact", {{"fact", "Le client préfère le vouvoiement"}}),
              "Fait mémorisé dans la mémoire long-terme (1 faits actifs) :\n« Le client préfère le vouvoiement »");
    ok("plan", "remember_fact", {{"fact", "Devise : EUR"}});
    EXPECT_EQ(refused("plan", "remember_fact", json::Value::object()), "Argument manquant : fact");

    // The query is trimmed and matched without regard to case, accented letters included
    // ("PRÉFÈRE" finds "préfère").
    EXPECT_EQ(ok("plan", "recall_memory", {{"query", "  CLIENT "}}),
              "Mémoire long-terme (1 faits) :\n- Le client préfère le vouvoiement");
    // Without a query all facts are listed in the order they were saved.
    EXPECT_EQ(ok("plan", "recall_memory", json::Value::object()),
              "Mémoire long-terme (2 faits) :\n- Le client préfère le vouvoiement\n- Devise : EUR");
    EXPECT_EQ(ok("plan", "recall_memory", {{"query", "PRÉFÈRE"}}),
              "Mémoire long-terme (1 faits) :\n- Le client préfère le vouvoiement");
    EXPECT_EQ(ok("plan", "recall_memory", {{"query", "dollar"}}),
              "Aucun fait correspondant dans la mémoire long-terme.");
}

TEST_F(DelegationTools, a_plan_update_becomes_a_numbered_checklist) {
    const json::Value steps = json::Value::array({{{"title", "  Lire  "}, {"status", "done"}},
                                                  {{"title", "Calculer"}, {"status", "in_progress"}},
                                                  {{"title", "Livrer"}, {"status", "Done"}},
                                                  "texte nu",
                                                  {{"title", "Vérifier"}, {"status", "completed"}},
                                                  {{"title", "Relire"}, {"status", "active"}}});
    // "done" and "completed" map to [OK], "in_progress" and "active" to in progress; "Done" with a
    // capital gets [ ], so statuses are case-sensitive. Titles are trimmed and a bare string
    // becomes "Étape".
    EXPECT_EQ(ok("plan", "update_plan", {{"steps", steps}}),
              "Plan de mission mis à jour (6 étapes) :\n1. [OK] Lire\n2. [En cours…] Calculer\n3. [ ] Livrer\n4. [ ] "
              "Étape\n5. [OK] Vérifier\n6. [En cours…] Relire");
    EXPECT_EQ(ok("plan", "update_plan", {{"steps", json::Value::array()}}),
              "Plan de mission mis à jour (0 étapes) :\n");
    // A string instead of an array is refused.
    EXPECT_EQ(refused("plan", "update_plan", {{"steps", "1. Lire"}}), "Argument `steps` manquant ou invalide.");
}

// ---------------------------------------------------------------- agent library

TEST_F(DelegationTools, create_agent_reads_its_rounds_and_reports_what_was_saved) {
    struct Case {
        json::Value rounds;
        std::uint32_t saved;
    };
    // Integers are clamped to 1..15 (0 → 1, 40 → 15, 12 → 12); a fraction, a string or a negative
    // number falls back to 8.
    const Case cases[] = {{0, 1}, {40, 15}, {2.5, 8}, {"5", 8}, {-2, 8}, {12, 12}};
    for (const Case& c : cases) {
        // Each iteration saves under the same name, so find_agent reads the newest value.
        ok("auto", "create_agent", {{"name", "Veille"}, {"mission", "Surveiller"}, {"rounds", c.rounds}});
        auto saved = find_agent("veille");
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->rounds, c.saved) << c.rounds.dump();
    }

    // The id is the name in lowercase with hyphens for spaces; mode plan and 8 rounds are the
    // defaults.
    EXPECT_EQ(
        ok("acceptEdits", "create_agent", {{"name", "Veille concurrentielle"}, {"mission", "Surveiller"}}),
        "Agent « Veille concurrentielle » créé (id : `veille-concurrentielle`, mode plan, 8 tours). Lance-le avec "
        "run_agent ({\"name\":\"veille-concurrentielle\",\"task\":\"…\"}).");
    // The non-string entry 3 is dropped and the remaining tools are listed sorted.
    EXPECT_EQ(
        ok("auto", "create_agent",
           {{"name", "Lecteur"}, {"mission", "Lire"}, {"mode", "auto"}, {"tools", {"read_file", 3, "list_files"}}}),
        "Agent « Lecteur » créé (id : `lecteur`, mode auto, 8 tours, outils : list_files, read_file). Lance-le "
        "avec run_agent ({\"name\":\"lecteur\",\"task\":\"…\"}).");
    // Creation writes to the library, so plan mode refuses it.
    EXPECT_EQ(refused("plan", "create_agent", {{"name", "x"}, {"mission", "y"}}),
              "La création d'agent enregistre un fichier dans la bibliothèque : sélectionne le mode Modifier ou "
              "Automatique.");
    EXPECT_EQ(refused("auto", "create_agent", {{"name", "x"}}), "Argument manquant : mission");
}

TEST_F(DelegationTools, list_agents_shows_one_line_per_agent) {
    EXPECT_EQ(ok("plan", "list_agents", json::Value::object()),
              "Aucun agent enregistré dans la bibliothèque. Utilise `create_agent` pour en créer un (ex : veille "
              "concurrentielle, générateur d'audits GEO).");
    ok("auto", "create_agent", {{"name", "Analyste"}, {"mission", "Analyser les prix\nen détail"}});
    ok("auto", "create_agent",
       {{"name", "Veille"},
        {"mission", std::string(130, 'v')},
        {"mode", "acceptEdits"},
        {"rounds", 5},
        {"sector", "Immobilier"},
        {"folder", "/dossiers/veille"},
        {"tools", {"web_search"}},
        {"team", {"analyste"}}});
    // Only the mission's first line is shown, cut to 120 characters (130 "v" become 120); the
    // extra fields follow in a fixed order.
    EXPECT_EQ(ok("plan", "list_agents", json::Value::object()),
              "- Analyste (`analyste`) : Analyser les prix [mode plan, 8 tours]\n- Veille (`veille`) : " +
                  std::string(120, 'v') +
                  " [Immobilier, mode acceptEdits, 5 tours, dossier : /dossiers/veille, outils : web_search, équipe : "
                  "analyste]");
}

TEST_F(DelegationTools, delete_agent_removes_it_from_the_library) {
    ok("auto", "create_agent", {{"name", "Analyste"}, {"mission", "Analyser"}});
    EXPECT_EQ(ok("auto", "delete_agent", {{"name", "Analyste"}}), "Agent « Analyste » supprimé de la bibliothèque.");
    EXPECT_FALSE(find_agent("analyste"));
    // A second delete finds nothing, and plan mode refuses deletion.
    EXPECT_THAT(refused("auto", "delete_agent", {{"name", "Analyste"}}), HasSubstr("Aucun agent « Analyste »"));
    EXPECT_THAT(refused("plan", "delete_agent", {{"name", "Analyste"}}), HasSubstr("sélectionne le mode Modifier"));
}

TEST_F(DelegationTools, run_agent_runs_a_library_agent_capped_by_the_turns_mode) {
    ok("auto", "create_agent",
       {{"name", "Analyste"},
        {"mission", "Analyser"},
        {"mode", "auto"},
        {"model", "vendor/analyst"},
        {"tools", {"read_file"}}});
    server.on("POST", std::string(completions), Reply::json(200, text_reply("Analyse faite.")));
    // Runs from acceptEdits although the agent was saved in auto mode.
    EXPECT_EQ(ok("acceptEdits", "run_agent", {{"name", "analyste"}, {"task", "Analyse les prix"}}),
              "### Rapport de l'Agent [Analyste]\nAnalyse faite.");
    const json::Value body = server.requests().at(0).json_body();
    // The agent's saved model is used, and the task is sent as the second message.
    EXPECT_EQ(body["model"], "vendor/analyst");
    EXPECT_EQ(body["messages"][1]["content"], "Analyse les prix");

    EXPECT_EQ(refused("plan", "run_agent", {{"name", "analyste"}}), "Argument manquant : task");
    EXPECT_THAT(refused("plan", "run_agent", {{"name", "inconnu"}, {"task", "x"}}),
                HasSubstr("Aucun agent « inconnu »"));
}

TEST_F(DelegationTools, parallel_sub_agents_run_at_most_five) {
    server.on("POST", std::string(completions), Reply::json(200, text_reply("Fait.")));
    json::Value agents = json::Value::array();
    // Seven agents are requested but only five are run.
    for (int i = 1; i <= 7; ++i) agents.push_back({{"role", fmt::format("Analyste {}", i)}, {"task", "Cherche"}});
    const std::string answer = ok("plan", "spawn_parallel_subagents", {{"agents", agents}});
    EXPECT_THAT(answer, ::testing::StartsWith("## Wide Research — 5 Sous-Agents exécutés en parallèle\n\n"));
    EXPECT_THAT(answer, HasSubstr("### Rapport de l'Agent [Analyste 5]\nFait."));
    EXPECT_THAT(answer, ::testing::Not(HasSubstr("Analyste 6")));
    // One request per agent that ran.
    EXPECT_EQ(server.request_count(), 5u);

    // A single object instead of an array is refused, as is a missing list.
    EXPECT_EQ(refused("plan", "spawn_parallel_subagents", {{"agents", {{"role", "x"}, {"task", "y"}}}}),
              "Argument `agents` manquant ou invalide.");
    EXPECT_EQ(refused("plan", "spawn_parallel_subagents", json::Value::object()),
              "Argument `agents` manquant ou invalide.");
}

TEST_F(DelegationTools, a_single_sub_agent_needs_a_role_and_a_task) {
    server.on("POST", std::string(completions), Reply::json(200, text_reply("Trouvé.")));
    EXPECT_EQ(ok("auto", "spawn_subagent", {{"role", "Chercheur"}, {"task", "Trouve"}}),
              "### Rapport de l'Agent [Chercheur]\nTrouvé.");
    // A task without a role is refused.
    EXPECT_EQ(refused("auto", "spawn_subagent", {{"task", "Trouve"}}), "Argument manquant : role");
}

}  // namespace
}  // namespace brisken::test
