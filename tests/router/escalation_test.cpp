/*
 * Runs the model-recovery policies through scripted scenarios and checks the action each step
 * returns and the model state left at the end. Each Scenario builds a fresh ModelState for
 * "p/primary" with its own fallbacks and auto-escalation flag. apply() then sends every Step, in
 * order, to the policy that matches its kind, so retry counts, switch counts and models used from
 * earlier steps shape the later answers. After the last step the scenario compares the history of
 * models used, the escalation records, the current model and the fallback list. Separate tests
 * check that switch_model resets and caps its counters, and go case by case through the chat-error
 * and tool-result classifiers.
 */
#include "router/escalation.h"

#include <gtest/gtest.h>

#include <ostream>

#include "router/tool_failure.h"

namespace brisken {

namespace recovery {
// Declared in the recovery namespace so GoogleTest finds these overloads by argument-dependent
// lookup and prints readable actions when an EXPECT_EQ on a RecoveryAction fails. An absent
// instruction prints as "-".
void PrintTo(const Retry& r, std::ostream* os) {
    *os << "Retry{" << r.notice << ", " << r.instruction.value_or("-") << ", " << r.delay_ms << "}";
}
void PrintTo(const Switch& s, std::ostream* os) { *os << "Switch{" << s.model << ", " << s.reason << "}"; }
void PrintTo(const Fail& f, std::ostream* os) { *os << "Fail{" << f.message << "}"; }
}  // namespace recovery

namespace {

using recovery::Fail;
using recovery::Retry;
using recovery::Switch;
using Ids = std::vector<std::string>;

// The scenarios compare both inputs and expected texts byte for byte. A change of wording on
// either side breaks the cases that use it.
const std::string not_found = "OpenRouter (404) : Le modèle demandé est indisponible sur OpenRouter.";
const std::string timed_out = "curl: (28) Operation timed out after 180000 milliseconds";
const std::string rejected_tool = "OpenRouter (400) : Provider returned error: invalid schema for function";
const std::string bad_request = "OpenRouter (400) : Bad request";
const std::string no_credit = "OpenRouter (402) : Crédit OpenRouter insuffisant. Rechargez votre compte.";
const std::string network_label = "Erreur réseau ou surcharge transitoire OpenRouter";
const std::string empty_failure = "OpenRouter a renvoyé une réponse vide.";
const std::string generic_instruction =
    "Ta dernière réponse était vide. Réponds directement à la demande ou exécute l\u2019outil nécessaire.";
const std::string concise_instruction = "Réponds directement de manière concise sans long raisonnement interne.";
const std::string empty_notice = "Réponse vide du modèle : nouvelle tentative concise";
const std::string bad_arguments = "Erreur : arguments invalides pour `read_file` (JSON attendu : objet)";
const std::string json_reason = "Appels d'outils JSON invalides répétés : passage à un modèle plus fiable";
const std::string check_failed = "Verdict : FAILED — 2 contrôles non conformes";
const std::string check_passed = "Verdict : OK — livrable conforme";
const std::string check_reason =
    "Vérification déterministe encore non conforme après correction : escalade de modèle";

// One thing that happens to the request, and what the policies answer.
struct Step {
    // Chooses which of the three policies apply() calls for this step.
    enum class Kind { ModelError, EmptyReply, ToolResult } kind;
    std::string text;  // error text, finish reason or tool result
    // Remaining budget passed to the policy. The scenarios put each threshold between two values:
    // a network switch needs more than 0.05 (0.06 switches), a switch for invalid JSON arguments
    // needs more than 0.1 (0.11 switches), and a switch for a failing check needs more than 0.15
    // (0.16 switches).
    double budget;
    // Only tool_result can leave this empty. model_error and empty_reply always take an action.
    std::optional<RecoveryAction> expected;  // nothing: no action (tool results only)
    // Read by apply() only for ToolResult steps. The model_error and empty_reply helpers keep this
    // default.
    std::string tool = "verify_office_deliverable";
};

// Helpers that keep each scenario row to one call. They fill the aggregate in field order and
// leave the tool at its default.
Step model_error(std::string text, double budget, RecoveryAction expected) {
    return {Step::Kind::ModelError, std::move(text), budget, std::move(expected)};
}
Step empty_reply(std::string finish, double budget, RecoveryAction expected) {
    return {Step::Kind::EmptyReply, std::move(finish), budget, std::move(expected)};
}
// With no expected action given, the step asserts that the tool result triggers nothing.
Step tool_result(std::string tool, std::string text, double budget, std::optional<RecoveryAction> expected = {}) {
    return {Step::Kind::ToolResult, std::move(text), budget, std::move(expected), std::move(tool)};
}

// models_used is the expected history, starting with the primary. escalations holds the expected
// records in order. fallbacks is also checked afterwards to confirm the policies left it as given.
struct Scenario {
    std::string name;
    Ids fallbacks;
    bool auto_escalation;
    std::vector<Step> steps;
    Ids models_used;
    std::vector<EscalationRecord> escalations;
};

// Gives all three policies one return type so each step compares directly with Step::expected.
// escalate_on_repeated_failures yields an optional Switch, which is wrapped in a RecoveryAction
// here. Its nullopt means the result calls for no action.
std::optional<RecoveryAction> apply(ModelState& state, const Step& step) {
    switch (step.kind) {
        case Step::Kind::ModelError: return handle_model_error(state, step.text, step.budget);
        case Step::Kind::EmptyReply: return retry_empty_reply(state, step.text, step.budget);
        case Step::Kind::ToolResult:
            if (auto switched = escalate_on_repeated_failures(state, step.tool, step.text, step.budget)) return *switched;
            return std::nullopt;
    }
    // Reached only if kind holds a value outside the enum. It also gives every path a return.
    return std::nullopt;
}

// Expected action for the attempt-th transient retry: no instruction, and a pause that grows
// linearly, e.g. attempt 2 gives 2000 × 2 = 4000 ms with the notice "tentative 2/2".
Retry network_retry(int attempt) {
    return {fmt::format("Connexion perturbée (tentative {}/2)", attempt), std::nullopt, 2000u * attempt};
}

TEST(Escalation, scenarios_retry_switch_or_fail_with_the_exact_reasons) {
    using enum EscalationSource;
    // The rows show these rules. A request switches at most twice, whatever the causes, and the
    // next switch-worthy error fails. A switch starts the network retry count again at 1. A
    // fallback equal to a used id apart from case is skipped. Only the exact finish reason
    // "length" gets the concise instruction. A hand-chosen model still switches on a 404 or on
    // repeated empty replies, but never after network errors. A passing mission_state check and
    // unrelated tool errors neither reset nor add to the failing-check count. After a verification
    // switch, further failures never switch again.
    const Scenario scenarios[] = {
        {"404 twice switches twice, the third ends the request even with fallbacks left",
         {"f/a", "f/b", "f/c"},
         true,
         {model_error(not_found, 1.0, Switch{"f/a", "p/primary indisponible sur OpenRouter (404)"}),
          model_error(not_found, 1.0, Switch{"f/b", "f/a indisponible sur OpenRouter (404)"}),
          model_error(not_found, 1.0, Fail{not_found})},
         {"p/primary", "f/a", "f/b"},
         {{Llm, "p/primary", "f/a", "p/primary indisponible sur OpenRouter (404)"},
          {Llm, "f/a", "f/b", "f/a indisponible sur OpenRouter (404)"}}},
        {"network errors: two paced retries, then a switch while the budget allows",
         {"f/a"},
         true,
         {model_error(timed_out, 1.0, network_retry(1)), model_error(timed_out, 1.0, network_retry(2)),
          model_error(timed_out, 0.06, Switch{"f/a", network_label}), model_error(timed_out, 1.0, network_retry(1))},
         {"p/primary", "f/a"},
         {{Network, "p/primary", "f/a", network_label}}},
        {"a budget of exactly 0.05 allows no switch after network errors",
         {"f/a"},
         true,
         {model_error(timed_out, 0.05, network_retry(1)), model_error(timed_out, 0.05, network_retry(2)),
          model_error(timed_out, 0.05, Fail{timed_out})},
         {"p/primary"},
         {}},
        {"a model chosen by hand: 404 still switches, network errors only retry, rejected requests fail",
         {"f/a", "f/b"},
         false,
         {model_error(not_found, 1.0, Switch{"f/a", "p/primary indisponible sur OpenRouter (404)"}),
          model_error(timed_out, 1.0, network_retry(1)), model_error(timed_out, 1.0, network_retry(2)),
          model_error(timed_out, 1.0, Fail{timed_out}), model_error(rejected_tool, 1.0, Fail{rejected_tool})},
         {"p/primary", "f/a"},
         {{Llm, "p/primary", "f/a", "p/primary indisponible sur OpenRouter (404)"}}},
        {"a request rejected for its tools falls back; a plain bad request and no credit are fatal",
         {"f/a"},
         true,
         {model_error(rejected_tool, 1.0, Switch{"f/a", "Requête ou appel d'outil rejeté par ce modèle (400)"}),
          model_error(bad_request, 1.0, Fail{bad_request}), model_error(no_credit, 1.0, Fail{no_credit})},
         {"p/primary", "f/a"},
         {{Llm, "p/primary", "f/a", "Requête ou appel d'outil rejeté par ce modèle (400)"}}},
        {"a fallback that differs from a used id only in case is not offered",
         {"P/PRIMARY", "f/a"},
         true,
         {model_error(not_found, 0.0, Switch{"f/a", "p/primary indisponible sur OpenRouter (404)"}),
          model_error(not_found, 0.0, Fail{not_found})},
         {"p/primary", "f/a"},
         {{Llm, "p/primary", "f/a", "p/primary indisponible sur OpenRouter (404)"}}},
        {"empty replies: a generic retry (LENGTH is not length), then a switch, even by hand",
         {"f/a"},
         false,
         {empty_reply("LENGTH", 1.0, Retry{empty_notice, generic_instruction, 0}),
          empty_reply("stop", 1.0, Switch{"f/a", "p/primary a renvoyé des réponses vides"}),
          empty_reply("", 1.0, Fail{empty_failure})},
         {"p/primary", "f/a"},
         {{Llm, "p/primary", "f/a", "p/primary a renvoyé des réponses vides"}}},
        {"an empty reply cut by length gets the concise instruction; no fallback left fails",
         {},
         true,
         {empty_reply("length", 1.0, Retry{empty_notice, concise_instruction, 0}),
          empty_reply("length", 1.0, Fail{empty_failure})},
         {"p/primary"},
         {}},
        {"a second empty reply with 0.05 dollars left fails",
         {"f/a"},
         true,
         {empty_reply("stop", 0.05, Retry{empty_notice, generic_instruction, 0}),
          empty_reply("stop", 0.05, Fail{empty_failure})},
         {"p/primary"},
         {}},
        {"invalid tool arguments: the first never switches, a success resets, two in a row switch",
         {"f/a"},
         true,
         {tool_result("read_file", bad_arguments, 1.0), tool_result("read_file", "contenu du fichier", 1.0),
          tool_result("read_file", bad_arguments, 1.0), tool_result("read_file", bad_arguments, 0.1),
          tool_result("read_file", bad_arguments, 0.11, Switch{"f/a", json_reason}),
          tool_result("read_file", bad_arguments, 1.0)},
         {"p/primary", "f/a"},
         {{Llm, "p/primary", "f/a", json_reason}}},
        {"failing checks switch once, at the second failure, and never again",
         {"f/a", "f/b"},
         true,
         {tool_result("verify_office_deliverable", check_failed, 1.0),
          tool_result("verify_office_deliverable", check_failed, 0.15),
          tool_result("verify_office_deliverable", check_failed, 0.16, Switch{"f/a", check_reason}),
          tool_result("verify_office_deliverable", check_failed, 1.0),
          tool_result("verify_office_deliverable", check_passed, 1.0),
          tool_result("verify_office_deliverable", check_failed, 1.0),
          tool_result("verify_office_deliverable", check_failed, 1.0)},
         {"p/primary", "f/a"},
         {{Verification, "p/primary", "f/a", check_reason}}},
        {"a passed mission-state check does not reset the count; MCP, network and tool errors change nothing",
         {"f/a"},
         true,
         {tool_result("verify_office_deliverable", check_failed, 1.0),
          tool_result("mission_state", "Vérification globale : conforme", 1.0),
          tool_result("call_mcp_tool", "Erreur : serveur MCP injoignable", 1.0),
          tool_result("fetch_url", "Erreur : délai dépassé", 1.0),
          tool_result("write_file", "Erreur : disque plein", 1.0),
          tool_result("mission_state", "Vérification globale : NON CONFORME", 1.0, Switch{"f/a", check_reason})},
         {"p/primary", "f/a"},
         {{Verification, "p/primary", "f/a", check_reason}}},
        {"two switches per request whatever their causes",
         {"f/a", "f/b", "f/c"},
         true,
         {model_error(not_found, 1.0, Switch{"f/a", "p/primary indisponible sur OpenRouter (404)"}),
          empty_reply("stop", 1.0, Retry{empty_notice, generic_instruction, 0}),
          empty_reply("stop", 1.0, Switch{"f/b", "f/a a renvoyé des réponses vides"}),
          model_error(not_found, 1.0, Fail{not_found}),
          tool_result("read_file", bad_arguments, 1.0), tool_result("read_file", bad_arguments, 1.0)},
         {"p/primary", "f/a", "f/b"},
         {{Llm, "p/primary", "f/a", "p/primary indisponible sur OpenRouter (404)"},
          {Llm, "f/a", "f/b", "f/a a renvoyé des réponses vides"}}},
    };
    // Each scenario gets a fresh state so counters never leak between rows.
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        ModelState state = new_model_state("p/primary", s.fallbacks, s.auto_escalation);
        for (std::size_t i = 0; i < s.steps.size(); ++i) {
            // Steps are numbered from 1 in the trace to match how the rows read.
            SCOPED_TRACE(fmt::format("step {}", i + 1));
            // EXPECT rather than ASSERT lets the later steps run after a wrong answer. They still
            // see whatever state that step left.
            EXPECT_EQ(apply(state, s.steps[i]), s.steps[i].expected);
        }
        EXPECT_EQ(state.models_used, s.models_used);
        EXPECT_EQ(state.escalations, s.escalations);
        // Every expected history starts with "p/primary", so back() always exists and names the
        // model that the last switch chose.
        EXPECT_EQ(state.current_model, s.models_used.back());
        // The fallback list is never consumed. Used ids are tracked in models_used instead.
        EXPECT_EQ(state.fallbacks, s.fallbacks);
    }
}

TEST(Escalation, a_switch_resets_the_transient_retries) {
    ModelState state = new_model_state("p", {"a"}, true);
    // The first timeout is attempt 1 and raises transient_retries to 1.
    EXPECT_EQ(handle_model_error(state, timed_out, 1.0), RecoveryAction{network_retry(1)});
    EXPECT_EQ(state.transient_retries, 1u);
    // switch_model can be called directly, with any source and any id. "b" below is not among the
    // fallbacks.
    const Switch s = switch_model(state, "a", EscalationSource::Tool, "raison");
    EXPECT_EQ(s, (Switch{"a", "raison"}));
    EXPECT_EQ(state.transient_retries, 0u);
    EXPECT_EQ(state.switches, 1u);
    // Because the switch cleared the count, the next timeout is attempt 1 again rather than 2.
    EXPECT_EQ(handle_model_error(state, timed_out, 1.0), RecoveryAction{network_retry(1)});
    // At 255 the count is at its maximum. A further switch must leave it there rather than wrap.
    state.switches = 255;
    switch_model(state, "b", EscalationSource::Tool, "r");
    EXPECT_EQ(state.switches, 255u) << "the count stays at its maximum";
}

TEST(Escalation, classifies_chat_errors) {
    struct Case {
        std::string text;
        std::string label;
        // The four flags expected from the classifier, in the order ModelErrorClass takes them.
        bool retry, fall_back, fatal, unavailable;
        EscalationSource source;
    };
    using enum EscalationSource;
    // Matching ignores case, including accented capitals ("CLÉ"). Budget and credit messages are
    // fatal like authentication. A 400 that mentions a provider error or max_tokens may fall back,
    // while a plain 400 is fatal. Only the 404 class sets unavailable. Text that matches nothing,
    // even empty text, is classed as a network error that both retries and falls back.
    const Case cases[] = {
        {not_found, "Modèle indisponible sur OpenRouter (404)", false, true, false, true, Llm},
        {"No endpoints found for vendor/x", "Modèle indisponible sur OpenRouter (404)", false, true, false, true, Llm},
        {"This model is NO LONGER AVAILABLE", "Modèle indisponible sur OpenRouter (404)", false, true, false, true, Llm},
        {"OpenRouter (401) : Clé API refusée.", "Erreur d'authentification ou de crédit (fatale)", false, false, true,
         false, Llm},
        {"CLÉ OPENROUTER MANQUANTE ou invalide.", "Erreur d'authentification ou de crédit (fatale)", false, false, true,
         false, Llm},
        {no_credit, "Erreur d'authentification ou de crédit (fatale)", false, false, true, false, Llm},
        {"Plafond budgétaire journalier atteint", "Erreur d'authentification ou de crédit (fatale)", false, false, true,
         false, Llm},
        {rejected_tool, "Requête ou appel d'outil rejeté par ce modèle (400)", false, true, false, false, Llm},
        {"OpenRouter (400) : max_tokens too large", "Requête ou appel d'outil rejeté par ce modèle (400)", false, true,
         false, false, Llm},
        {bad_request, "Requête invalide (400)", false, false, true, false, Llm},
        {timed_out, network_label, true, true, false, false, Network},
        {"", network_label, true, true, false, false, Network},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The whole struct is compared, so the label must match exactly as well as the flags.
        EXPECT_EQ(classify_model_error(c.text),
                  (ModelErrorClass{c.label, c.retry, c.fall_back, c.fatal, c.unavailable, c.source}));
    }
}

TEST(ToolFailure, classifies_tool_results) {
    using enum ToolFailureKind;
    struct Case {
        std::string tool;
        std::string result;
        std::optional<ToolFailure> failure;
    };
    // The same value is expected for every deliverable-check failure, whether it comes from
    // verify_office_deliverable or from mission_state.
    const ToolFailure check{"Contrôle déterministe du livrable non conforme", true, true, DeliverableCheck};
    // Failure verdicts match in any case, and for verify_office_deliverable a result that begins
    // with "Erreur :" counts as a check failure too, while "Erreur de lecture…" does not. A
    // generic tool error needs the exact prefix "Erreur": upper case or a leading space yields no
    // failure. MCP tools report McpServer, with the first flag true only for call_mcp_tool.
    const Case cases[] = {
        {"verify_office_deliverable", "Rapport… VERDICT : Failed", check},
        {"verify_office_deliverable", "Statut : ÉCHEC du contrôle", check},
        {"verify_office_deliverable", "Erreur : fichier introuvable", check},
        {"verify_office_deliverable", "Erreur de lecture du classeur", std::nullopt},
        {"verify_office_deliverable", "Tout est conforme", std::nullopt},
        {"mission_state", "Vérification globale : non conforme", check},
        {"mission_state", "Vérification globale : conforme", std::nullopt},
        {"mission_state", "Erreur : état introuvable",
         ToolFailure{"Erreur d'outil `mission_state`", true, false, ToolError}},
        {"read_file", "Erreur : arguments invalides (JSON attendu)",
         ToolFailure{"Arguments JSON invalides générés pour `read_file`", true, true, InvalidArguments}},
        {"fetch_url", "Erreur : délai dépassé",
         ToolFailure{"Erreur réseau sur l'outil `fetch_url`", true, false, Network}},
        {"call_mcp_tool", "Erreur : délai dépassé",
         ToolFailure{"Défaillance serveur MCP sur `call_mcp_tool`", true, false, McpServer}},
        {"list_mcp_tools", "Erreur : refusé",
         ToolFailure{"Défaillance serveur MCP sur `list_mcp_tools`", false, false, McpServer}},
        {"web_search", "Erreur JSON-RPC du serveur",
         ToolFailure{"Défaillance serveur MCP sur `web_search`", false, false, McpServer}},
        {"run_python", "Erreur : module introuvable (libdns)",
         ToolFailure{"Erreur réseau sur l'outil `run_python`", true, false, Network}},
        {"write_file", "Erreur : disque plein", ToolFailure{"Erreur d'outil `write_file`", true, false, ToolError}},
        {"write_file", "ERREUR : disque plein", std::nullopt},
        {"write_file", " Erreur : disque plein", std::nullopt},
        {"write_file", "Fichier écrit.", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + ": " + c.result);
        EXPECT_EQ(classify_tool_failure(c.tool, c.result), c.failure);
    }
    // These are the sources recorded in escalations: check failures as Verification, invalid
    // arguments as Llm, as the scenario records above show.
    EXPECT_EQ(escalation_source_of(DeliverableCheck), EscalationSource::Verification);
    EXPECT_EQ(escalation_source_of(InvalidArguments), EscalationSource::Llm);
}

}  // namespace
}  // namespace brisken
