/*
 * Drives run_agent_task against a fake completions server and a recording tool registry from
 * test::DelegationTest, then checks the report text, the emitted event lines, the tool calls made
 * and the JSON bodies sent. Each test queues replies with reply() or installs a server handler. It
 * opens an EventLines capture before the run and takes it afterwards, then inspects requests() and
 * tools->calls(). The AgentTeam fixture saves a member and a lead through save_agent, so a
 * delegation through ask_agent can be traced across nested runs. The last tests cover the
 * business-context and team-description helpers.
 */
#include "engine/agent_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "delegation_fixture.h"
#include "engine/budget.h"
#include "engine/mission_services.h"

namespace brisken {
namespace {

using test::Call;
using test::EventLines;
using test::text_reply;
using test::tool_reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Passed as the pause callback, so any wait the run asks for between attempts returns at once.
constexpr auto no_pause = [](std::chrono::milliseconds) {};

// Baseline agent for most tests: two read-only tools and four rounds. Tests copy it and change
// single fields instead of building specs from scratch.
AgentSpec watcher() {
    AgentSpec agent;
    agent.id = "veilleur";
    agent.name = "Veilleur";
    agent.mission = "Tu surveilles les concurrents.";
    agent.mode = "auto";
    agent.model = "vendor/agent-model";
    agent.rounds = 4;
    agent.tools = {"read_file", "list_files"};
    return agent;
}

// Collects the function names declared in a body's tools array, in order. A body without a tools
// key gives an empty list, so synthesis requests can be checked the same way.
std::vector<std::string> declared_names(const json::Value& body) {
    std::vector<std::string> names;
    for (const json::Value& declaration : body.value("tools", json::Value::array()))
        names.push_back(declaration["function"]["name"].get<std::string>());
    return names;
}

class AgentTask : public test::DelegationTest {
protected:
    // Runs the agent as a direct run, not a team member, in the fixture's project. Plan mode and a
    // fixed task are the defaults.
    std::expected<std::string, std::string> run(const AgentSpec& agent, std::string_view mode = "plan",
                                                std::string_view task = "Analyse le marché") {
        return run_agent_task(project.path(), mode, agent, task, AgentRunKind::Direct, no_pause);
    }
};

// One tool turn, then one text turn. The report is the final text under a heading with the agent's
// name, and each of the two requests emits one usage event.
TEST_F(AgentTask, works_with_its_tools_then_reports_under_its_heading) {
    reply(tool_reply({{"call_1", "read_file", R"({"path": "notes.md"})"}}, 150, 0.002));
    reply(text_reply("Trois concurrents identifiés."));
    EventLines lines;
    auto report = run(watcher());
    const auto events = lines.take();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(*report, "### Rapport de l'Agent [Veilleur]\nTrois concurrents identifiés.");

    EXPECT_THAT(test::texts_of_kind(events, "thinking_delta"),
                ElementsAre("\n⚙ Agent [Veilleur] démarré (vendor/agent-model, mode plan)…\n",
                            "  ↳ [Veilleur] exécute `read_file`…\n", "✓ Agent [Veilleur] terminé.\n"));
    EXPECT_EQ(test::texts_of_kind(events, "usage").size(), 2u);

    // The tool is dispatched with the run's mode and project, and its JSON argument string is
    // parsed into an object.
    ASSERT_EQ(tools->calls().size(), 1u);
    EXPECT_EQ(tools->calls()[0].tool, "read_file");
    EXPECT_EQ(tools->calls()[0].mode, "plan");
    EXPECT_EQ(tools->calls()[0].project, project.path());
    EXPECT_EQ(tools->calls()[0].arguments, (json::Value{{"path", "notes.md"}}));

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    const json::Value first = sent[0].json_body();
    EXPECT_EQ(first["model"], "vendor/agent-model");
    EXPECT_EQ(first["stream"], false);
    EXPECT_EQ(first["max_tokens"], 8192);
    EXPECT_EQ(first["reasoning"], (json::Value{{"effort", "low"}}));
    EXPECT_EQ(first["usage"], (json::Value{{"include", true}}));
    // Tools are declared in sorted order, not in the spec's order, where read_file came first.
    EXPECT_THAT(declared_names(first), ElementsAre("list_files", "read_file"));
    // The system message is the mission followed by the sorted tool list and the reporting
    // instruction.
    EXPECT_EQ(first["messages"][0]["content"],
              "Tu surveilles les concurrents.\n\nOutils à ta disposition : list_files, read_file. Utilise-les si "
              "nécessaire, puis synthétise un rapport structuré et factuel en français.");
    EXPECT_EQ(first["messages"][1], (json::Value{{"role", "user"}, {"content", "Analyse le marché"}}));

    // The second request replays the history: system, user, the assistant turn carrying
    // tool_calls, then the tool result answering the same call id.
    const json::Value second = sent[1].json_body()["messages"];
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[2]["tool_calls"][0]["id"], "call_1");
    EXPECT_EQ(second[3],
              (json::Value{{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", "résultat de read_file"}}));
}

// A 404 naming missing endpoints for the agent's own model triggers one retry on
// agent_fallback_model. A single stats event announces it, and the start line still names the
// original model.
TEST_F(AgentTask, an_unavailable_model_falls_back_once_with_a_stats_line) {
    server.on("POST", std::string(test::completions), [](const test::ReceivedRequest& request) {
        if (request.json_body()["model"] == "vendor/gone")
            return test::service_error(404, "No endpoints found for vendor/gone");
        return test::Reply::json(200, text_reply("Rapport de repli."));
    });
    AgentSpec agent = watcher();
    agent.model = "vendor/gone";
    EventLines lines;
    auto report = run(agent);
    const auto events = lines.take();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(*report, "### Rapport de l'Agent [Veilleur]\nRapport de repli.");
    EXPECT_THAT(
        test::texts_of_kind(events, "stats"),
        ElementsAre("Agent Veilleur : vendor/gone indisponible → repli sur " + model_label(agent_fallback_model)));
    EXPECT_EQ(test::texts_of_kind(events, "thinking_delta").front(),
              "\n⚙ Agent [Veilleur] démarré (vendor/gone, mode plan)…\n");
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].json_body()["model"], "anthropic/claude-haiku-5.5");
    // The retry resends the identical message list, so the fallback model starts from the same
    // conversation.
    EXPECT_EQ(sent[1].json_body()["messages"], sent[0].json_body()["messages"]);
}

TEST_F(AgentTask, request_errors_fall_back_unless_they_concern_the_key_or_the_credit) {
    struct Case {
        int status;
        std::string_view message;
        bool falls_back;
    };
    // 401 and 402 concern the key or the credit and 400 the request itself, so none of them
    // retries, while 503 retries. The last case shows that the unavailable status decides even
    // when the message mentions credit.
    const Case cases[] = {
        {401, "No auth credentials found", false}, {402, "Insufficient credits", false},
        {400, "Invalid request", false},           {503, "Upstream overloaded", true},
        {503, "crédit suspendu (404)", true},  // unavailable wins over the credit word
    };
    for (const Case& c : cases) {
        // Each case gets its own server and base URL, so request logs never mix between cases.
        test::HttpServer service;
        brisken::testing::ScopedBuiltinBaseUrl scoped(service.url("/api/v1"));
        service.on("POST", std::string(test::completions), test::service_error(c.status, c.message));
        EventLines lines;
        auto report = run(watcher());
        lines.take();
        ASSERT_FALSE(report) << c.message;
        const auto models_sent = [&] {
            std::vector<std::string> models;
            for (const auto& request : service.requests()) models.push_back(request.json_body()["model"]);
            return models;
        }();
        // Only the last model sent is checked: the agent's own model, or the fallback model after
        // a retry that also failed.
        EXPECT_EQ(models_sent.back(), c.falls_back ? "anthropic/claude-haiku-5.5" : "vendor/agent-model") << c.message;
        // The error carries the HTTP status in parentheses whichever model failed.
        EXPECT_THAT(report.error(), HasSubstr(fmt::format("({})", c.status)));
    }
}

// When the agent already uses the fallback model, a 404 ends the run after one request and emits
// no stats line.
TEST_F(AgentTask, the_fallback_model_gets_no_second_chance) {
    server.on("POST", std::string(test::completions), test::service_error(404, "gone"));
    AgentSpec agent = watcher();
    agent.model = std::string(agent_fallback_model);
    EventLines lines;
    auto report = run(agent);
    EXPECT_TRUE(test::texts_of_kind(lines.take(), "stats").empty());
    ASSERT_FALSE(report);
    EXPECT_THAT(report.error(), HasSubstr("(404)"));
    EXPECT_EQ(server.request_count(), 1u);
}

// Three set-up failures, each caught before any request: no tool allowed in the mode, no API key,
// and a mission budget already at its cost limit.
TEST_F(AgentTask, set_up_failures_end_the_run_before_any_request) {
    AgentSpec outsider = watcher();
    // A tool not usable in plan mode leaves the agent with nothing, and the run ends without
    // emitting any event.
    outsider.tools = {"format_disk"};
    {
        EventLines lines;
        auto report = run(outsider);
        EXPECT_TRUE(lines.take().empty());
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(),
                  "Aucun outil disponible pour l'agent « Veilleur » en mode plan. Élargis ses outils ou son mode.");
    }
    {
        // With the key variable removed, the run also stops before emitting anything.
        test::ScopedEnv no_key("OPENROUTER_API_KEY", nullptr);
        EventLines lines;
        auto report = run(watcher());
        EXPECT_TRUE(lines.take().empty());
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), "Clé OpenRouter requise pour lancer un agent.");
    }
    {
        // The budget is installed at exactly the limit. Unlike the other two failures, the start
        // line is emitted before the refusal, which gives one thinking_delta.
        auto budget = std::make_shared<MissionBudget>();
        budget->cost_micro_usd = mission_cost_limit_micro_usd;
        const ScopedMissionBudget installed(budget);
        EventLines lines;
        auto report = run(watcher());
        EXPECT_EQ(test::texts_of_kind(lines.take(), "thinking_delta").size(), 1u);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(),
                  "Agent [Veilleur] non lancé : seuil de coût de 2 $ atteint pour cette mission (agents inclus).");
    }
    // None of the three cases reached the server.
    EXPECT_EQ(server.request_count(), 0u);
}

// A rounds value of 0 still gives one tool turn. The next request drops the tools and appends a
// user message that asks for a synthesis.
TEST_F(AgentTask, the_last_allowed_turn_is_followed_by_a_synthesis_without_tools) {
    AgentSpec agent = watcher();
    agent.rounds = 0;  // counts as one
    reply(tool_reply({{"c1", "list_files", "{}"}}));
    // A text reply with null content makes the report use a fixed synthesis sentence.
    reply(text_reply(nullptr));
    EventLines lines;
    auto report = run(agent);
    lines.take();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(*report, "### Rapport de l'Agent [Veilleur]\nSynthèse de l'agent terminée.");
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    const json::Value synthesis = sent[1].json_body();
    EXPECT_FALSE(synthesis.contains("tools"));
    EXPECT_EQ(synthesis["messages"].back()["role"], "user");
    EXPECT_THAT(synthesis["messages"].back()["content"].get<std::string>(),
                HasSubstr("Arrêt de la mission : nombre de tours de l’agent atteint."));
}

// A reply holding only usage, with no content and no tool calls, ends the run with the fixed
// completion sentence.
TEST_F(AgentTask, a_reply_without_anything_is_a_finished_mission) {
    reply({{"usage", test::usage(10, 0.0)}});
    EventLines lines;
    auto report = run(watcher());
    lines.take();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(*report, "### Rapport de l'Agent [Veilleur]\nMission terminée.");
}

// A tool call written in the text with tag markup is parsed and run. The assistant message is
// replayed unchanged, and the generated result id is glm_call_0, counted from zero.
TEST_F(AgentTask, tool_calls_written_in_the_text_are_run_and_the_message_kept_as_received) {
    const std::string content =
        "Je lis.<tool_call>read_file<arg_key>path</arg_key><arg_value>a.md</arg_value></tool_call>";
    reply(text_reply(content));
    reply(text_reply("Fini."));
    EventLines lines;
    auto report = run(watcher());
    lines.take();
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(tools->calls().size(), 1u);
    EXPECT_EQ(tools->calls()[0].arguments, (json::Value{{"path", "a.md"}}));
    const json::Value messages = requests()[1].json_body()["messages"];
    EXPECT_EQ(messages[2]["content"], content);
    EXPECT_EQ(messages[3]["tool_call_id"], "glm_call_0");
}

// Four calls in one turn: run_command and ask_agent are outside the agent's tools, write_file is
// allowed, and read_file has an argument string that is not JSON.
TEST_F(AgentTask, each_call_is_checked_against_the_agents_tools) {
    AgentSpec agent = watcher();
    agent.tools = {"read_file", "write_file"};
    reply(tool_reply({{"a", "run_command", R"({"command": "ls"})"},
                      {"b", "write_file", R"({"path": "x.md", "content": "y"})"},
                      {"c", "read_file", "not json"},
                      {"d", "ask_agent", R"({"agent": "x", "task": "y"})"}}));
    reply(text_reply("ok"));
    EventLines lines;
    auto report = run(agent, "acceptEdits");
    lines.take();
    ASSERT_TRUE(report) << report.error();

    // write_file is the agent's but dispatched in the effective mode, which enforces it again.
    ASSERT_EQ(tools->calls().size(), 2u);
    // Only the two allowed calls reach the registry, in their order.
    EXPECT_EQ(tools->calls()[0].tool, "write_file");
    EXPECT_EQ(tools->calls()[0].mode, "acceptEdits");
    // The unparsable argument string is dispatched as an empty object rather than refused.
    EXPECT_EQ(tools->calls()[1].arguments, json::Value::object());

    // Every call gets a tool result, refused ones included, so each tool_call id is answered.
    // Refusals list the agent's tools.
    const auto results = test::tool_results(requests()[1].json_body()["messages"]);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].second,
              "Erreur : outil `run_command` non autorisé pour cet agent (outils disponibles : read_file, write_file).");
    EXPECT_EQ(results[3].second,
              "Erreur : outil `ask_agent` non autorisé pour cet agent (outils disponibles : read_file, write_file).");
}

// Eight failing calls arrive in one turn. The registry sees six of them, the remaining two get the
// stop message as their result, and the next request is a synthesis without tools.
TEST_F(AgentTask, the_sixth_failure_stops_the_remaining_calls_and_asks_for_a_synthesis) {
    tools->on("read_file", [](const json::Value&) -> std::expected<std::string, std::string> {
        return std::unexpected(std::string("lecture impossible"));
    });
    std::vector<Call> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back({fmt::format("c{}", i), "read_file", fmt::format(R"({{"path": "f{}"}})", i)});
    reply(tool_reply(calls));
    reply(text_reply("Synthèse après échecs."));
    EventLines lines;
    auto report = run(watcher());
    lines.take();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(*report, "### Rapport de l'Agent [Veilleur]\nSynthèse après échecs.");
    EXPECT_EQ(tools->calls().size(), 6u);

    const json::Value messages = requests()[1].json_body()["messages"];
    const auto results = test::tool_results(messages);
    ASSERT_EQ(results.size(), 8u);
    EXPECT_EQ(results[0].second, "Erreur : lecture impossible");
    EXPECT_EQ(results[6].second, "Erreur : mission arrêtée (trop d’échecs d’outils dans cette demande).");
    EXPECT_FALSE(requests()[1].json_body().contains("tools"));
    EXPECT_THAT(messages.back()["content"].get<std::string>(),
                HasSubstr("Arrêt de la mission : trop d’échecs d’outils dans cette demande."));
}

// The budget starts 1000 micro-dollars below the limit and the first reply costs 0.01 $, which is
// 10 000 micro-dollars. Recording that usage crosses the limit, so the pending tool call never
// runs and no second request is sent. The reply's 50 tokens are still counted.
TEST_F(AgentTask, a_mission_budget_spent_meanwhile_interrupts_without_a_synthesis) {
    auto budget = std::make_shared<MissionBudget>();
    budget->cost_micro_usd = mission_cost_limit_micro_usd - 1000;
    const ScopedMissionBudget installed(budget);
    reply(tool_reply({{"c1", "read_file", "{}"}}, 50, 0.01));
    EventLines lines;
    auto report = run(watcher());
    const auto events = lines.take();
    ASSERT_TRUE(report) << report.error();
    const std::string reason = "seuil de coût de 2 $ atteint pour cette mission (agents inclus)";
    EXPECT_EQ(*report, "### Rapport de l'Agent [Veilleur]\nExécution interrompue avant synthèse : " + reason + ".");
    EXPECT_EQ(test::texts_of_kind(events, "thinking_delta").back(),
              "⚠ Agent [Veilleur] interrompu (" + reason + ").\n");
    EXPECT_TRUE(tools->calls().empty());
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(budget->tokens.load(), 50u);
}

// A 50 000-character result is cut below 41 000 characters with a note giving the full length. A
// key-shaped string in another result is masked before it goes back to the model.
TEST_F(AgentTask, long_results_are_clipped_and_secrets_masked_before_the_model_sees_them) {
    const std::string secret = "sk-or-v1-0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    tools->on("read_file",
              [](const json::Value&) -> std::expected<std::string, std::string> { return std::string(50'000, 'x'); });
    tools->on("list_files",
              [&](const json::Value&) -> std::expected<std::string, std::string> { return "clé : " + secret; });
    reply(tool_reply({{"c1", "read_file", "{}"}, {"c2", "list_files", "{}"}}));
    reply(text_reply("ok"));
    EventLines lines;
    ASSERT_TRUE(run(watcher()));
    lines.take();
    const auto results = test::tool_results(requests()[1].json_body()["messages"]);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_LT(results[0].second.size(), 41'000u);
    EXPECT_THAT(results[0].second, HasSubstr("[résultat tronqué : 50000 caractères au total"));
    EXPECT_THAT(results[1].second, ::testing::Not(HasSubstr(secret)));
}

// An agent with no model of its own gets the workspace's automatic choice. Here the mission's
// wording selects the model asserted below.
TEST_F(AgentTask, without_a_model_of_its_own_the_workspace_auto_choice_is_routed) {
    AgentSpec agent = watcher();
    agent.model = "";
    agent.mission = "Tu rédiges avec opus.";
    reply(text_reply("ok"));
    EventLines lines;
    ASSERT_TRUE(run(agent));
    lines.take();
    EXPECT_EQ(requests()[0].json_body()["model"], "anthropic/claude-opus-5.5");
}

// ---------------------------------------------------------------- teams

class AgentTeam : public AgentTask {
protected:
    // Copy of the saved lead, whose tools are then replaced so that only its team remains usable.
    AgentSpec lead;
    // Copy of the saved member; its id is the one the lead's team refers to.
    AgentSpec member;

    // Saves the member first, so its id, derived from its name, can go into the lead's team. The
    // lead is saved with no tools and in acceptEdits mode.
    void SetUp() override {
        AgentTask::SetUp();
        AgentSpec draft = watcher();
        draft.name = "Analyste Prix";
        draft.mission = "Tu analyses les prix des concurrents avec précision.";
        draft.description = "Relevé des prix";
        draft.model = "vendor/member-model";
        auto saved = save_agent(draft);
        ASSERT_TRUE(saved) << saved.error();
        member = *saved;

        draft = watcher();
        draft.name = "Chef de veille";
        draft.mission = "Tu coordonnes la veille.";
        draft.model = "vendor/lead-model";
        draft.mode = "acceptEdits";
        draft.tools.clear();
        draft.team = {member.id};
        saved = save_agent(draft);
        ASSERT_TRUE(saved) << saved.error();
        lead = *saved;
        // Nothing usable of its own: only the team remains.
        lead.tools = {"nothing_assignable"};
    }
};

// The handler answers by model: member requests get a fixed report, the lead's first turn asks for
// three delegations, and its later turn gives the synthesis.
TEST_F(AgentTeam, the_lead_delegates_once_to_a_member_of_its_team) {
    int lead_turns = 0;
    server.on("POST", std::string(test::completions), [&](const test::ReceivedRequest& request) {
        const json::Value body = request.json_body();
        if (body["model"] == "vendor/member-model") return test::Reply::json(200, text_reply("Prix relevés."));
        ++lead_turns;
        // The three calls test trimming of a padded agent and task, an agent outside the team, and
        // a blank task. Only the first reaches the member, which makes three requests in all.
        if (lead_turns == 1)
            return test::Reply::json(
                200, tool_reply({{"t1", "ask_agent", R"({"agent": " analyste-prix ", "task": " Relève les prix "})"},
                                 {"t2", "ask_agent", R"({"agent": "inconnu", "task": "x"})"},
                                 {"t3", "ask_agent", R"({"agent": "analyste-prix", "task": "  "})"}}));
        return test::Reply::json(200, text_reply("Synthèse du chef."));
    });
    EventLines lines;
    auto report = run_agent_task(project.path(), "auto", lead, "Fais la veille", AgentRunKind::Direct, no_pause);
    const auto events = lines.take();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(*report, "### Rapport de l'Agent [Chef de veille]\nSynthèse du chef.");

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    const json::Value lead_body = sent[0].json_body();
    // The lead has no usable tool of its own, so it is offered only ask_agent, whose description
    // lists each team member with its id and description.
    EXPECT_THAT(declared_names(lead_body), ElementsAre("ask_agent"));
    EXPECT_EQ(lead_body["tools"][0]["function"]["description"],
              "Delegate a focused sub-mission to one member of your team and get its report back. Team: Analyste Prix "
              "(`analyste-prix`) : Relevé des prix");
    EXPECT_EQ(lead_body["tools"][0]["function"]["parameters"]["required"], (json::Value{"agent", "task"}));

    const json::Value member_body = sent[1].json_body();
    EXPECT_THAT(declared_names(member_body), ElementsAre("list_files", "read_file"));
    // The member receives the trimmed task as its user message. Its start line reports mode
    // acceptEdits, although the lead's run was started with auto.
    EXPECT_EQ(member_body["messages"][1]["content"], "Relève les prix");
    EXPECT_THAT(test::texts_of_kind(events, "thinking_delta"),
                ::testing::Contains("\n⚙ Agent [Analyste Prix] démarré (vendor/member-model, mode acceptEdits)…\n"));

    // Each delegation comes back to the lead as a tool result: the member's full report, or an
    // error naming the team or asking for the task.
    const auto results = test::tool_results(sent[2].json_body()["messages"]);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].second, "### Rapport de l'Agent [Analyste Prix]\nPrix relevés.");
    EXPECT_EQ(results[1].second, "Erreur : « inconnu » ne fait pas partie de l'équipe. Équipe : analyste-prix.");
    EXPECT_EQ(results[2].second, "Erreur : précise la sous-mission (`task`).");
}

// A member request failing with 401 does not fail the lead. The error becomes the lead's tool
// result, and the lead still finishes.
TEST_F(AgentTeam, a_member_failure_is_a_tool_result_of_the_lead) {
    server.on("POST", std::string(test::completions), [&](const test::ReceivedRequest& request) {
        const json::Value body = request.json_body();
        if (body["model"] == "vendor/member-model") return test::service_error(401, "bad key");
        // The lead's first request holds only the system and user messages, which is how its first
        // turn is recognised.
        if (body["messages"].size() == 2)
            return test::Reply::json(200,
                                     tool_reply({{"t1", "ask_agent", R"({"agent": "analyste-prix", "task": "x"})"}}));
        return test::Reply::json(200, text_reply("Sans le membre."));
    });
    EventLines lines;
    auto report = run_agent_task(project.path(), "plan", lead, "Fais la veille", AgentRunKind::Direct, no_pause);
    lines.take();
    ASSERT_TRUE(report) << report.error();
    const auto results = test::tool_results(requests().back().json_body()["messages"]);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_THAT(results[0].second,
                ::testing::StartsWith("Erreur : l'agent « Analyste Prix » a échoué : OpenRouter (401)"));
}

// Run as a team member, the lead is offered no ask_agent. With no other usable tool, it fails
// set-up with no event and no request.
TEST_F(AgentTeam, a_member_run_offers_no_delegation) {
    reply(text_reply("ok"));
    EventLines lines;
    auto report = run_agent_task(project.path(), "plan", lead, "x", AgentRunKind::TeamMember, no_pause);
    EXPECT_TRUE(lines.take().empty());
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(),
              "Aucun outil disponible pour l'agent « Chef de veille » en mode plan. Élargis ses outils ou son mode.");
    EXPECT_EQ(server.request_count(), 0u);
}

// ---------------------------------------------------------------- context

TEST(AgentBusinessContext, describes_the_environment_then_appends_each_loadable_skill) {
    // Installs a loader that returns 7000 characters for devis and an error for any other name.
    // The previous loader is returned so it can be restored at the end.
    const auto previous = mission_services::set_skill_instructions_loader(
        [](std::string_view name) -> std::expected<std::string, std::string> {
            if (name == "devis") return std::string(7000, 'r');
            return std::unexpected(std::string("introuvable"));
        });
    AgentSpec agent;
    // Sector and mail are trimmed and the blank folder is dropped. The unloadable skill is skipped
    // silently, and the loaded skill is cut to its first 6000 characters.
    agent.sector = "  Bâtiment ";
    agent.folder = "   ";
    agent.mail_account = " devis@exemple.fr";
    agent.skills = {"absent", "devis"};
    EXPECT_EQ(append_agent_business_context(agent),
              "\n\n## Environnement métier de cet agent\n- Activité / secteur : Bâtiment\n- Boîte e-mail associée "
              "(utiliser par défaut avec `mail_list`/`mail_read`/`mail_attachments`/`mail_draft`) : devis@exemple.fr"
              "\n\n## Skill « devis » (à appliquer)\n" +
                  std::string(6000, 'r'));

    // With skills only, the environment section is left out, and an empty spec adds nothing at
    // all.
    AgentSpec skills_only;
    skills_only.skills = {"devis"};
    EXPECT_TRUE(append_agent_business_context(skills_only).starts_with("\n\n## Skill « devis »"));
    EXPECT_EQ(append_agent_business_context(AgentSpec{}), "");
    // Puts the earlier loader back so later tests see it; failed EXPECTs above do not skip this
    // line.
    mission_services::set_skill_instructions_loader(previous);
}

// Saved agents get ids from their names, with accents and spaces normalised. An unknown id is
// skipped, and a member without a description is described by its mission cut to 90 characters.
TEST_F(AgentTask, team_lines_name_each_member_that_exists) {
    AgentSpec draft = watcher();
    draft.name = "Sans description";
    draft.mission = std::string(100, 'm');
    ASSERT_TRUE(save_agent(draft));
    draft.name = "Décrit";
    draft.description = "Fait les relevés";
    ASSERT_TRUE(save_agent(draft));
    EXPECT_THAT(describe_team_members({"sans-description", "fantome", "decrit"}),
                ElementsAre("Sans description (`sans-description`) : " + std::string(90, 'm'),
                            "Décrit (`decrit`) : Fait les relevés"));
}

}  // namespace
}  // namespace brisken
