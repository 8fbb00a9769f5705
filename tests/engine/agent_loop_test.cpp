/*
 * Exercises the agent loop at two levels: pure helpers that rewrite a plan, trim tool output and
 * patch a message history, and whole turns run by run_agent_loop against a local HTTP server that
 * replays scripted chat completions. The AgentLoopTest fixture points BRISKEN_OPENROUTER_BASE at
 * that server, installs a fake tool dispatcher and a recording sink, and builds a context whose
 * pause hook records waits instead of sleeping. Each turn test queues replies in order, runs one
 * turn, then checks the requests the server received, the tools the fake ran and the events the
 * sink collected.
 */
#include "engine/agent_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "app/ui_language.h"
#include "chat_script.h"
#include "engine/budget.h"
#include "engine/orchestrator.h"
#include "engine/tool_dispatcher.h"
#include "fake_tool_dispatcher.h"
#include "support/private_data_root.h"
#include "router/escalation.h"
#include "router/route_trace.h"
#include "store/data_root.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

using namespace std::chrono_literals;
using test::chat_reply;
using test::completions_path;
using test::error_reply;
using test::ScriptedCall;

// Model used for every request at first; model_b is the only fallback in the fixture's model
// state, so escalation tests expect requests to move from model_a to model_b.
constexpr std::string_view model_a = "anthropic/claude-haiku-5.5";
constexpr std::string_view model_b = "anthropic/claude-sonnet-5.5";

std::string tool_text(const json::Value& message) { return message.value("content", ""); }

// ---------------------------------------------------------------- helpers without a turn

TEST(AgentLoopPlanTest, DefaultPlanAdvancesByTheKindOfTool) {
    // One row per tool name: the plan expected after advancing the same four-step start plan with
    // label "L".
    struct Case {
        std::string tool;
        std::vector<PlanStep> expected;
    };
    // The first step is in progress and the rest are pending, so every case shows which earlier
    // steps get closed.
    const std::vector<PlanStep> start = {{"A", "in_progress"}, {"B", "pending"}, {"C", "pending"}, {"D", "pending"}};
    // Each tool kind targets one step. write_file and export_deliverable target the fourth,
    // run_python and remember_fact the third, and list_files the second. Every step before the
    // target becomes done, and the target is retitled with the label and marked in_progress.
    // update_plan leaves the plan as it was.
    const Case cases[] = {
        {"write_file", {{"A", "done"}, {"B", "done"}, {"C", "done"}, {"Création du livrable (L)", "in_progress"}}},
        {"export_deliverable", {{"A", "done"}, {"B", "done"}, {"C", "done"}, {"Création du livrable (L)", "in_progress"}}},
        {"run_python", {{"A", "done"}, {"B", "done"}, {"Calcul & Synthèse (L)", "in_progress"}, {"D", "pending"}}},
        {"remember_fact", {{"A", "done"}, {"B", "done"}, {"Calcul & Synthèse (L)", "in_progress"}, {"D", "pending"}}},
        {"list_files", {{"A", "done"}, {"En cours : L", "in_progress"}, {"C", "pending"}, {"D", "pending"}}},
        {"update_plan", start},
    };
    for (const Case& c : cases) {
        // Copies the start plan so that each case begins from the same state.
        std::vector<PlanStep> plan = start;
        advance_default_plan(plan, c.tool, "L");
        EXPECT_EQ(plan, c.expected) << c.tool;
    }
    // A later call can move a step back.
    std::vector<PlanStep> plan = start;
    // write_file puts the fourth step in progress. The following list_files call retitles the
    // second step and marks it in_progress, while the fourth step keeps its in_progress status, so
    // two steps can be in progress at once.
    advance_default_plan(plan, "write_file", "index.html");
    advance_default_plan(plan, "list_files", "docs");
    EXPECT_EQ(plan[1], (PlanStep{"En cours : docs", "in_progress"}));
    EXPECT_EQ(plan[3].status, "in_progress");
}

TEST(AgentLoopPlanTest, FinalPlanDependsOnWhoOwnsThePlanAndWhetherToolsRan) {
    // The finishing labels depend on the UI language, so French is set before the expected French
    // titles are compared.
    set_ui_language(UiLanguage::French);
    // Mixes all four statuses and keeps the "En cours : " prefix, so each case shows what is
    // rewritten and what is kept.
    const std::vector<PlanStep> advanced = {
        {"A", "done"}, {"En cours : lecture", "in_progress"}, {"C", "pending"}, {"D", "completed"}};
    struct Case {
        bool fixed;
        bool tools_ran;
        std::vector<PlanStep> expected;
    };
    // Plan not fixed, tools ran: the prefix is stripped, pending steps are dropped, the remaining
    // steps become done and a final-response step is appended. Not fixed, no tools: the plan
    // collapses to one direct-answer step. Fixed, tools ran: only the in_progress step becomes
    // done, with its title unchanged. Fixed, no tools: the plan is untouched.
    const Case cases[] = {
        {false, true, {{"A", "done"}, {"lecture", "done"}, {"D", "done"}, {"Réponse finale rédigée", "done"}}},
        {false, false, {{"Réponse directe (aucun outil exécuté)", "done"}}},
        {true, true, {{"A", "done"}, {"En cours : lecture", "done"}, {"C", "pending"}, {"D", "completed"}}},
        {true, false, advanced},
    };
    for (const Case& c : cases) {
        std::vector<PlanStep> plan = advanced;
        finish_plan(plan, c.fixed, c.tools_ran);
        EXPECT_EQ(plan, c.expected) << c.fixed << c.tools_ran;
    }
    // Switches to English to check that the same two generated titles follow the language.
    set_ui_language(UiLanguage::English);
    std::vector<PlanStep> plan = advanced;
    finish_plan(plan, false, false);
    EXPECT_EQ(plan, (std::vector<PlanStep>{{"Direct answer (no tools executed)", "done"}}));
    plan = advanced;
    finish_plan(plan, false, true);
    EXPECT_EQ(plan.back(), (PlanStep{"Final response drafted", "done"}));
    // Restores French because later tests in this process compare French strings.
    set_ui_language(UiLanguage::French);

    // reset_unfinished_steps turns in_progress and failed back to pending, and keeps done and
    // completed.
    plan = {{"a", "done"}, {"b", "in_progress"}, {"c", "pending"}, {"d", "completed"}, {"e", "failed"}};
    reset_unfinished_steps(plan);
    EXPECT_EQ(plan, (std::vector<PlanStep>{{"a", "done"}, {"b", "pending"}, {"c", "pending"}, {"d", "completed"},
                                           {"e", "pending"}}));
}

TEST(AgentLoopToolEventTest, ToolEventKeepsTheFirstTwentyLines) {
    std::string fifty;
    // Fifty lines ending in CRLF, so the cut has to handle a carriage return before each feed.
    for (int i = 1; i <= 50; ++i) fifty += "ligne " + std::to_string(i) + "\r\n";
    std::string twenty;
    // The kept text stops just before the twentieth line feed, so the twentieth line keeps its
    // trailing "\r".
    for (int i = 1; i <= 20; ++i) twenty += "ligne " + std::to_string(i) + (i < 20 ? "\r\n" : "\r");
    EXPECT_EQ(first_lines_of_result(fifty), twenty);
    // Text with fewer than twenty lines and no final feed comes back unchanged.
    EXPECT_EQ(first_lines_of_result("un\ndeux\ntrois"), "un\ndeux\ntrois");
    std::string exactly_twenty_feeds(20, '\n');
    // Twenty bare feeds give nineteen, because the twentieth feed is where the cut happens.
    EXPECT_EQ(first_lines_of_result(exactly_twenty_feeds), std::string(19, '\n'));
    EXPECT_EQ(first_lines_of_result(""), "");
}

// Builds an assistant tool call with empty JSON arguments, in the shape the loop stores in the
// history.
json::Value call(std::string id, std::string name) {
    return {{"id", std::move(id)}, {"type", "function"}, {"function", {{"name", std::move(name)}, {"arguments", "{}"}}}};
}

// Builds the tool-role message that answers the call with this id.
json::Value result(std::string id, std::string content) {
    return {{"role", "tool"}, {"tool_call_id", std::move(id)}, {"content", std::move(content)}};
}

TEST(AgentLoopHistoryTest, UnansweredToolCallsGetANotRunResult) {
    // Two assistant turns, each with two calls; only call "a" has a result, and a user message
    // follows the first turn.
    std::vector<json::Value> messages = {
        {{"role", "user"}, {"content", "go"}},
        {{"role", "assistant"}, {"content", ""}, {"tool_calls", {call("a", "list_files"), call("b", "read_file")}}},
        result("a", "x.txt"),
        {{"role", "user"}, {"content", "encore"}},
        {{"role", "assistant"}, {"content", "ok"}, {"tool_calls", {call("c", "list_files"), call("d", "read_file")}}},
    };
    // Returns true because it had to insert results.
    ASSERT_TRUE(answer_unanswered_tool_calls(messages, "raison"));
    // Three results are added, so the size goes from 5 to 8. The result for "b" goes right after
    // "a"'s result and before the next user message, and the results for "c" and "d" go at the
    // end.
    ASSERT_EQ(messages.size(), 8u);
    EXPECT_EQ(messages[2], result("a", "x.txt"));
    // The placeholder text is built from the given reason.
    EXPECT_EQ(messages[3], result("b", "Outil non exécuté : raison."));
    EXPECT_EQ(messages[4]["role"], "user");
    EXPECT_EQ(messages[6], result("c", "Outil non exécuté : raison."));
    EXPECT_EQ(messages[7], result("d", "Outil non exécuté : raison."));
    // A second pass finds every call answered and returns false, so the function can be run again
    // without harm.
    EXPECT_FALSE(answer_unanswered_tool_calls(messages, "raison")) << "a valid conversation is left alone";
}

// ---------------------------------------------------------------- whole turns

class AgentLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears the stored data directory so that state saved by an earlier test cannot change
        // this one.
        std::filesystem::remove_all(data_dir());
        set_ui_language(UiLanguage::French);
    }

    // Builds a one-message turn: model_a with model_b as fallback and auto escalation on, edits
    // accepted, and a fresh session in the scratch project.
    AgentLoopContext context(std::string_view prompt = "Bonjour") {
        AgentLoopContext loop;
        loop.messages = {json::Value{{"role", "user"}, {"content", std::string(prompt)}}};
        loop.budget = std::make_shared<MissionBudget>();
        loop.family = "anthropic";
        loop.sink = &m_sink;
        loop.plan = default_plan();
        loop.system_message = json::Value{{"role", "system"}, {"content", "Tu es un test."}};
        loop.current_model = std::string(model_a);
        loop.key = "sk-test";
        loop.model_state = new_model_state(std::string(model_a), {std::string(model_b)}, true);
        loop.statistics_key = "general:simple";
        loop.session = new_session(m_project.path().string());
        loop.mode = "acceptEdits";
        // Records each requested wait instead of sleeping, so backoff durations can be checked
        // without slowing the test.
        loop.pause = [this](std::chrono::milliseconds pause) { m_pauses.push_back(pause); };
        return loop;
    }

    // Keeps only the requests made to the chat completions path.
    std::vector<test::ReceivedRequest> chat_requests() const {
        std::vector<test::ReceivedRequest> found;
        for (test::ReceivedRequest& request : m_server.requests())
            if (request.path() == completions_path) found.push_back(std::move(request));
        return found;
    }

    // Each call queues one more reply for the completions endpoint, and the server answers in the
    // order the replies were queued.
    void reply(test::Reply reply) { m_server.on("POST", std::string(completions_path), std::move(reply)); }

    test::ScratchDir m_project;
    test::HttpServer m_server;
    // Members are built in declaration order, so m_server exists before its URL is read here.
    test::ScopedEnv m_base{"BRISKEN_OPENROUTER_BASE", (m_server.base_url() + "/api/v1").c_str()};
    test::RecordingSink m_sink;
    std::shared_ptr<test::FakeToolDispatcher> m_tools = std::make_shared<test::FakeToolDispatcher>();
    // Registers m_tools as the dispatcher the loop calls. It is declared after m_tools so that it
    // receives the already created pointer.
    ScopedToolDispatcher m_registered{m_tools};
    std::vector<std::chrono::milliseconds> m_pauses;
};

TEST_F(AgentLoopTest, StopBetweenToolCallsLeavesAValidHistory) {
    auto stop = std::make_shared<StopFlag>();
    ScopedStopFlag installed(stop);
    // The second call raises the stop flag while it runs, so the loop must check the flag between
    // calls of the same reply.
    m_tools->on("read_file", [&stop](const json::Value&) -> std::expected<std::string, std::string> {
        stop->request();
        return "contenu";
    });
    reply(chat_reply("", {{"c1", "list_files", "{}"}, {"c2", "read_file", R"({"path":"a.md"})"},
                          {"c3", "write_file", R"({"path":"b.md","content":"x"})"}}));
    AgentLoopContext loop = context();
    // A stop still ends the turn successfully.
    ASSERT_TRUE(run_agent_loop(loop));

    // list_files and read_file ran; write_file was skipped.
    EXPECT_EQ(m_tools->calls().size(), 2u) << "the third call does not run";
    const std::vector<std::string> kinds = m_sink.kinds();
    ASSERT_GE(kinds.size(), 2u);
    // The stop still publishes the history and then the plan, as the last two events.
    EXPECT_EQ(std::vector<std::string>(kinds.end() - 2, kinds.end()), (std::vector<std::string>{"history", "plan"}));
    const json::Value history = m_sink.last("history");
    // The history holds the user message, the assistant message with three calls, and three
    // results. The third result is the stop placeholder, so every call stays answered.
    ASSERT_EQ(history.size(), 5u) << history;
    EXPECT_EQ(history[1]["tool_calls"].size(), 3u);
    EXPECT_EQ(history[2]["tool_call_id"], "c1");
    EXPECT_EQ(history[3]["tool_call_id"], "c2");
    EXPECT_EQ(history[4], result("c3", "Outil non exécuté : la mission a été arrêtée avant cet appel."));
    // No follow-up request is sent after the stop.
    EXPECT_EQ(chat_requests().size(), 1u);
}

TEST_F(AgentLoopTest, RetryableFailuresWaitThenSucceed) {
    reply(error_reply(503, "Surcharge"));
    reply(error_reply(502, "Passerelle"));
    reply(chat_reply("Enfin."));
    AgentLoopContext loop = context();
    ASSERT_TRUE(run_agent_loop(loop));
    EXPECT_EQ(chat_requests().size(), 3u);
    // One recorded wait for each of the two failed attempts.
    ASSERT_EQ(m_pauses.size(), 2u);
    // The first wait falls in [1.5 s, 1.9 s) and the second in [3 s, 3.4 s), so the base delay
    // doubles between attempts.
    EXPECT_GE(m_pauses[0], 1500ms);
    EXPECT_LT(m_pauses[0], 1900ms);
    EXPECT_GE(m_pauses[1], 3000ms);
    EXPECT_LT(m_pauses[1], 3400ms);
    EXPECT_EQ(m_sink.of_kind("text"), std::vector<json::Value>{"Enfin."});
}

TEST_F(AgentLoopTest, ModelThatNeverAnswersEndsTheTurnWithTheKeptProgress) {
    reply(error_reply(500, "Erreur interne"));
    AgentLoopContext loop = context();
    // No fallback model and no auto escalation, so recovery can only retry the same model.
    loop.model_state = new_model_state(std::string(model_a), {}, false);
    auto ended = run_agent_loop(loop);
    ASSERT_FALSE(ended);
    EXPECT_TRUE(ended.error().ends_with(
        " (après 3 tentatives)\nVotre progression est enregistrée : écrivez « continue » pour reprendre là où l'agent "
        "s'est arrêté."))
        << ended.error();
    // Nine requests: an initial round of three attempts, then two recovery rounds of three
    // attempts each.
    EXPECT_EQ(chat_requests().size(), 9u) << "three attempts, then two retries of three attempts";
    std::vector<std::chrono::milliseconds> recovery_pauses;
    // The recovery waits of exactly 2 s and 4 s are picked out of all recorded waits. The other
    // six are the two backoff waits inside each of the three rounds: 2 + 6 = 8.
    for (std::chrono::milliseconds pause : m_pauses)
        if (pause == 2000ms || pause == 4000ms) recovery_pauses.push_back(pause);
    EXPECT_EQ(recovery_pauses, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms}));
    EXPECT_EQ(m_pauses.size(), 8u);
    // The history is still published last, which keeps the progress for a later "continue".
    EXPECT_EQ(m_sink.kinds().back(), "history");
    // The first recovery notice counts against two recovery rounds, matching the two extra rounds
    // above.
    EXPECT_EQ(m_sink.of_kind("thinking_delta").front(),
              "\n⚠ Connexion perturbée (tentative 1/2) — nouvelle tentative…\n");
}

TEST_F(AgentLoopTest, RefusedCallsBecomeResultsAndTooManyFailuresStopTheTurn) {
    m_tools->on("read_file", [](const json::Value&) -> std::expected<std::string, std::string> {
        return std::unexpected(std::string("fichier introuvable"));
    });
    // The calls cover blank arguments, broken JSON, a tool outside the allow list, a run_agent
    // target outside the team under the "agent" key, and a padded team member under the "name"
    // key.
    std::vector<ScriptedCall> calls = {
        {"no_args", "list_files", "  "},
        {"bad_json", "list_files", "{"},
        {"not_allowed", "write_file", R"({"path":"a.md","content":"x"})"},
        {"outside_team", "run_agent", R"({"agent":" intrus ","task":"t"})"},
        {"team", "run_agent", R"({"name":" redacteur ","task":"t"})"},  // as the declaration names it
    };
    // Five read_file calls that all fail, so that the failure limit is reached partway through
    // them.
    for (int i = 1; i <= 5; ++i)
        calls.push_back({"read_" + std::to_string(i), "read_file", R"({"path":"p)" + std::to_string(i) + R"(.md"})"});
    reply(chat_reply("", calls));
    reply(chat_reply("Voici où j'en suis."));
    AgentLoopContext loop = context();
    AgentSpec agent;
    agent.name = "Chef";
    agent.team = {"redacteur"};
    loop.agent = agent;
    // write_file is left out of the allow list, so the not_allowed call is refused before it is
    // dispatched.
    loop.agent_tools = std::vector<std::string>{"list_files", "read_file", "run_agent", "update_plan"};
    // Escalation is off so that repeated failures do not switch model and the follow-up request
    // stays predictable.
    loop.model_state.auto_escalation = false;
    ASSERT_TRUE(run_agent_loop(loop));

    const auto requests = chat_requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto results = test::tool_results(test::request_messages(requests[1]));
    // Every call gets a result, including the calls that never ran, so the history stays valid.
    ASSERT_EQ(results.size(), 10u);
    // Blank arguments are accepted and run as an empty object.
    EXPECT_EQ(results[0].second, "résultat de list_files");
    EXPECT_TRUE(results[1].second.starts_with("Erreur : arguments invalides pour `list_files` (JSON attendu : "))
        << results[1].second;
    EXPECT_EQ(results[2].second,
              "Erreur : outil `write_file` non autorisé pour cet agent (outils disponibles : list_files, read_file, "
              "run_agent, update_plan).");
    // The agent name is trimmed before it is put into the refusal message.
    EXPECT_EQ(results[3].second, "Erreur : « intrus » ne fait pas partie de l'équipe autorisée de cet agent.");
    EXPECT_EQ(results[4].second, "résultat de run_agent");
    EXPECT_EQ(results[5].second, "Erreur : fichier introuvable");
    // Failures so far are bad_json, not_allowed, outside_team and read_1 to read_3: six in total,
    // which is where the limit takes effect.
    EXPECT_EQ(results[7].second, "Erreur : fichier introuvable");
    // Six failures so far: the rest of the reply does not run.
    const std::string refused =
        "Erreur : mission arrêtée (trop d’échecs d’outils dans cette demande). Aucun nouvel outil exécuté.";
    EXPECT_EQ(results[8].second, refused);
    EXPECT_EQ(results[9].second, refused);
    std::vector<std::string> ran;
    for (const test::DispatchedCall& dispatched : m_tools->calls()) ran.push_back(dispatched.tool);
    // Only five calls reached the dispatcher; the calls refused for invalid arguments, the allow
    // list, the team or the limit never ran.
    EXPECT_EQ(ran, (std::vector<std::string>{"list_files", "run_agent", "read_file", "read_file", "read_file"}));
    EXPECT_EQ(m_tools->calls()[0].arguments, json::Value::object()) << "blank arguments run with an empty object";

    // After the limit stop, the follow-up request disables tools with tool_choice "none" and ends
    // with a message announcing the stop.
    const json::Value last = requests[1].json_body();
    EXPECT_EQ(last["tool_choice"], "none");
    EXPECT_EQ(last["messages"].back()["content"].get<std::string>().find(
                  "[Tormune] Arrêt de la mission : trop d’échecs d’outils dans cette demande."),
              0u);
    const std::vector<std::string> kinds = m_sink.kinds();
    EXPECT_EQ(std::vector<std::string>(kinds.end() - 3, kinds.end()),
              (std::vector<std::string>{"text", "history", "plan"}));
    // A stop caused by the limit publishes no route event at all.
    EXPECT_TRUE(m_sink.of_kind("route").empty()) << "a limit stop publishes no final route";
    const json::Value plan = m_sink.last("plan");
    // The final plan has no step left in progress.
    for (const json::Value& step : plan) EXPECT_NE(step["status"], "in_progress") << plan;
}

TEST_F(AgentLoopTest, PlanSentByTheModelIsKeptWhenNoToolRan) {
    // The model's steps are normalized: titles are trimmed, a missing status becomes pending, and
    // a blank title is dropped.
    reply(chat_reply("", {{"p", "update_plan",
                           R"({"steps":[{"title":" Lire ","status":"done"},{"title":"Écrire"},{"title":"  "}]})"}}));
    reply(chat_reply("Plan prêt."));
    AgentLoopContext loop = context();
    ASSERT_TRUE(run_agent_loop(loop));
    // A plan sent by the model marks the plan as fixed, which tells finish_plan to keep it instead
    // of collapsing it.
    EXPECT_TRUE(loop.plan_is_fixed);
    const std::vector<PlanStep> expected = {{"Lire", "done"}, {"Écrire", "pending"}};
    EXPECT_EQ(loop.plan, expected);
    EXPECT_EQ(m_sink.last("plan"), plan_steps_json(expected));
    // update_plan still goes through the dispatcher, so the fake counts it.
    EXPECT_EQ(m_tools->calls().size(), 1u) << "update_plan is dispatched like any tool";
}

TEST_F(AgentLoopTest, EmptyReplyIsAskedAgainConcisely) {
    reply(chat_reply(""));
    reply(chat_reply("Réponse."));
    AgentLoopContext loop = context();
    ASSERT_TRUE(run_agent_loop(loop));
    const auto requests = chat_requests();
    ASSERT_EQ(requests.size(), 2u);
    // An empty reply is answered with a user nudge appended to the next request.
    EXPECT_EQ(test::request_messages(requests[1]).back(),
              json::Value({{"role", "user"},
                           {"content", "Ta dernière réponse était vide. Réponds directement à la demande ou exécute "
                                       "l’outil nécessaire."}}));
    EXPECT_EQ(m_sink.of_kind("thinking_delta").front(), "\n⚠ Réponse vide du modèle : nouvelle tentative concise…\n");
}

TEST_F(AgentLoopTest, RepeatedInvalidArgumentsSwitchModelsKeepingTheHistory) {
    // Two consecutive replies carry truncated JSON arguments for the same tool.
    reply(chat_reply("", {{"x1", "read_file", "{\"path\":"}}));
    reply(chat_reply("", {{"x2", "read_file", "{\"path\":"}}));
    reply(chat_reply("Corrigé."));
    AgentLoopContext loop = context();
    ASSERT_TRUE(run_agent_loop(loop));
    const auto requests = chat_requests();
    ASSERT_EQ(requests.size(), 3u);
    // The second request still uses model_a and only the third moves to model_b, so escalation
    // happens after the second invalid round.
    EXPECT_EQ(requests[1].json_body()["model"], model_a);
    EXPECT_EQ(requests[2].json_body()["model"], model_b);
    EXPECT_EQ(loop.current_model, model_b);
    const json::Value route = m_sink.of_kind("route").front();
    // The route event records the single escalation and the model it went to.
    ASSERT_EQ(route["escalations"].size(), 1u);
    EXPECT_EQ(route["escalations"][0]["to_model"], model_b);
    bool announced = false;
    for (const json::Value& text : m_sink.of_kind("thinking_delta"))
        announced |= text.get<std::string>().starts_with("\n⚡ Escalade intelligente : Appels d'outils JSON invalides");
    EXPECT_TRUE(announced);
    // The third request still carries both earlier tool results, so the switch to model_b keeps
    // the history.
    EXPECT_EQ(test::tool_results(test::request_messages(requests[2])).size(), 2u) << "history conserved";
}

TEST_F(AgentLoopTest, CapturesAreShownThenWithdrawnForAModelWithoutImages) {
    const std::filesystem::path shot = m_project.write("captures/1-ordinateur.png", "PNGDATA");
    m_tools->on("screenshot_page", [&shot](const json::Value&) -> std::expected<std::string, std::string> {
        // The tool result points to one real capture and one missing file.
        return "[CAPTURE:" + shot.string() + "]\n[CAPTURE:/nulle/part.png]\nRAS";
    });
    reply(chat_reply("", {{"s1", "screenshot_page", R"({"path":"index.html"})"}}));
    // The model rejects the request that carries images with a 400, which triggers the fallback
    // without images.
    reply(error_reply(400, "This model does not support image input"));
    reply(chat_reply("Page vérifiée."));
    AgentLoopContext loop = context();
    loop.model_state.auto_escalation = false;
    ASSERT_TRUE(run_agent_loop(loop));

    const auto requests = chat_requests();
    ASSERT_EQ(requests.size(), 3u);
    const json::Value with_images = test::request_messages(requests[1]).back();
    ASSERT_TRUE(with_images["content"].is_array()) << with_images;
    // Two content parts: the missing capture adds no image part.
    ASSERT_EQ(with_images["content"].size(), 2u) << "the unreadable capture is skipped";
    // The capture file's bytes are sent inline as a base64 PNG data URL.
    EXPECT_EQ(with_images["content"][1]["image_url"]["url"], "data:image/png;base64,UE5HREFUQQ==");
    const std::string withdrawn =
        "Les captures n'ont pas pu être montrées : le modèle actif ne lit pas les images. Appuie-toi sur les "
        "contrôles automatiques du résultat de screenshot_page.";
    // The retry replaces the images with a plain user notice.
    EXPECT_EQ(test::request_messages(requests[2]).back(), json::Value({{"role", "user"}, {"content", withdrawn}}));
    const json::Value history = m_sink.last("history");
    // The history keeps that notice, in brackets, just before the final answer.
    EXPECT_EQ(history[history.size() - 2], json::Value({{"role", "user"}, {"content", "[" + withdrawn + "]"}}));
    EXPECT_EQ(history.back()["content"], "Page vérifiée.");
}

TEST_F(AgentLoopTest, DeliverableChecksDecideTheVerificationStatus) {
    struct Case {
        std::string check_result;
        std::string status;
    };
    // A check result reporting conformity maps to VERIFIED, and one reporting FAILED / NON
    // CONFORME maps to NON CONFORME.
    const Case cases[] = {
        {"Vérification déterministe : conforme (3 sections).", "VERIFIED"},
        {"Verdict : FAILED — montant manquant, NON CONFORME.", "NON CONFORME"},
    };
    for (const Case& c : cases) {
        // Uses a fresh sink and server for each case, so replies and events from one case cannot
        // reach the next.
        test::RecordingSink sink;
        m_tools->on("verify_office_deliverable",
                    [&c](const json::Value&) -> std::expected<std::string, std::string> { return c.check_result; });
        test::HttpServer server;
        // Points the loop at this case's server for as long as the iteration lasts.
        test::ScopedEnv base("BRISKEN_OPENROUTER_BASE", (server.base_url() + "/api/v1").c_str());
        server.on("POST", std::string(completions_path),
                  chat_reply("", {{"v", "verify_office_deliverable", R"({"path":"rapport.docx"})"}}));
        server.on("POST", std::string(completions_path), chat_reply("Livré."));
        AgentLoopContext loop = context();
        loop.sink = &sink;
        loop.model_state.auto_escalation = false;
        ASSERT_TRUE(run_agent_loop(loop));
        // The final route event carries the status taken from the check result.
        EXPECT_EQ(sink.last("route")["verification_status"], c.status) << c.check_result;
    }
}

TEST_F(AgentLoopTest, PythonScriptCallsCountInTheRoute) {
    // The script calls list_files through the brisken module instead of as a direct tool call.
    reply(chat_reply("", {{"py", "run_python",
                           R"py({"script":"import brisken\nprint(brisken.call('list_files', {}))","timeout_seconds":30})py"}}));
    reply(chat_reply("Calcul fait."));
    AgentLoopContext loop = context();
    loop.mode = "auto";  // no confinement needed for this script
    ASSERT_TRUE(run_agent_loop(loop));
    // The nested call is counted in the trace's ptc_calls_count.
    EXPECT_EQ(loop.trace.ptc_calls_count, 1u);
    const std::vector<json::Value> routes = m_sink.of_kind("route");
    // One route event is published right after the script and one at the end of the turn.
    ASSERT_EQ(routes.size(), 2u) << "after the script, at the end";
    EXPECT_EQ(routes[0]["ptc_calls_count"], 1);
    ASSERT_EQ(m_tools->calls().size(), 1u);
    // Only the nested list_files reached the fake dispatcher; run_python itself is not recorded
    // there.
    EXPECT_EQ(m_tools->calls()[0].tool, "list_files");
    // The tool event for the script includes the nested call's output.
    EXPECT_NE(m_sink.of_kind("tool").front().get<std::string>().find("résultat de list_files"), std::string::npos);
}

}  // namespace
}  // namespace brisken
