/*
 * Covers delegation to sub-agents against a fake completions server. read_subagent_specs keeps
 * valid role/task pairs from the first five entries. run_parallel_subagents runs them, joins their
 * reports in input order and charges the caller's mission budget. run_subagent runs one sub-agent
 * with read-only tools. The fixture helper answers every request at once by echoing its task, and
 * the set of tasks sent shows which sub-agents actually ran.
 */
#include "engine/subagents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "delegation_fixture.h"
#include "engine/budget.h"

namespace brisken {
namespace {

using test::EventLines;
using test::text_reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

json::Value entry(std::string_view role, std::string_view task) {
    return {{"role", std::string(role)}, {"task", std::string(task)}};
}

// Roles and tasks are numbered from 1, so entries(7) ends at "Rôle 7".
std::vector<json::Value> entries(std::size_t count) {
    std::vector<json::Value> out;
    for (std::size_t i = 1; i <= count; ++i)
        out.push_back(entry(fmt::format("Rôle {}", i), fmt::format("tâche {}", i)));
    return out;
}

class Subagents : public test::DelegationTest {
protected:
    // Every sub-agent answers at once with a report naming its task; the
    // task "échoue" meets a refused key.
    void answer_by_task() {
        server.on("POST", std::string(test::completions), [](const test::ReceivedRequest& request) {
            // The task is read from the second message, and "échoue" gets a 401 so one sub-agent
            // can fail.
            const std::string task = request.json_body()["messages"][1].value("content", "");
            if (task == "échoue") return test::service_error(401, "No auth credentials found");
            return test::Reply::json(200, text_reply("Rapport sur " + task, 100, 0.01));
        });
    }

    // A set, because parallel sub-agents send their requests in no fixed order.
    std::set<std::string> tasks_sent() const {
        std::set<std::string> tasks;
        for (const auto& request : requests()) tasks.insert(request.json_body()["messages"][1].value("content", ""));
        return tasks;
    }
};

TEST(AdHocAgent, is_a_read_only_specialist_named_after_its_role) {
    // The ad hoc agent has read-only plan mode, four rounds, five read and search tools, and no
    // model or team of its own.
    const AgentSpec agent = ad_hoc_agent("Chercheur B2B");
    EXPECT_EQ(agent.id, "_ad_hoc");
    EXPECT_EQ(agent.name, "Chercheur B2B");
    EXPECT_EQ(agent.mode, "plan");
    EXPECT_EQ(agent.rounds, 4u);
    EXPECT_THAT(agent.tools, ElementsAre("web_search", "fetch_url", "list_files", "read_file", "search_files"));
    EXPECT_TRUE(agent.model.empty());
    EXPECT_TRUE(agent.team.empty());
}

TEST(ReadSubagentSpecs, keeps_the_valid_pairs_among_the_first_five_entries) {
    // Only the first five entries are read: a blank role, a non-object and a missing task are
    // skipped, roles and tasks are trimmed, and "Six" is never reached.
    std::vector<json::Value> list = {entry("   ", "vide"),     entry("  Analyste  ", "  compare  "),
                                     json::Value("texte"),     json::Value{{"role", "Sans tâche"}},
                                     entry("Quatre", "4"),     entry("Cinq", "5"),
                                     entry("Six", "jamais lu")};
    EXPECT_EQ(read_subagent_specs(list), (std::vector<SubagentSpec>{{"Analyste", "compare"}, {"Quatre", "4"}}));
    // A non-string role drops entry 4, leaving only "Analyste".
    list[4] = json::Value{{"role", 4}, {"task", "4"}};
    EXPECT_EQ(read_subagent_specs(list).size(), 1u);
}

TEST_F(Subagents, seven_entries_run_the_first_five_in_parallel) {
    answer_by_task();
    const std::vector<json::Value> list = entries(7);
    EventLines lines;
    auto result = run_parallel_subagents(project.path(), list);
    const auto events = lines.take();
    ASSERT_TRUE(result) << result.error();

    std::vector<std::string> sections;
    for (std::size_t i = 1; i <= 5; ++i)
        sections.push_back(fmt::format("### Rapport de l'Agent [Rôle {}]\nRapport sur tâche {}", i, i));
    // The heading counts the five sub-agents run, and sections keep input order, separated by
    // horizontal rules.
    EXPECT_EQ(*result, fmt::format("## Wide Research — 5 Sous-Agents exécutés en parallèle\n\n{}",
                                   fmt::join(sections, "\n\n---\n\n")));
    EXPECT_EQ(tasks_sent(), (std::set<std::string>{"tâche 1", "tâche 2", "tâche 3", "tâche 4", "tâche 5"}));
    // Each of the five sub-agents emits one thinking_delta when it starts and one when it
    // finishes.
    EXPECT_EQ(test::texts_of_kind(events, "thinking_delta").size(), 10u);  // started and finished, five times
}

TEST_F(Subagents, a_failed_sub_agent_keeps_its_place_in_the_report) {
    answer_by_task();
    const std::vector<json::Value> list = {entry("Premier", "cherche"), entry("Second", "échoue")};
    EventLines lines;
    auto result = run_parallel_subagents(project.path(), list);
    lines.take();
    ASSERT_TRUE(result) << result.error();
    // The failed sub-agent keeps its place, under a different heading and with the service error
    // in place of a report.
    const std::string expected_start =
        "## Wide Research — 2 Sous-Agents exécutés en parallèle\n\n### Rapport de l'Agent [Premier]\nRapport sur "
        "cherche\n\n---\n\n### Sous-Agent [Second]\nErreur : OpenRouter (401)";
    EXPECT_TRUE(result->starts_with(expected_start)) << *result;
}

TEST_F(Subagents, refuses_calls_that_cannot_start_anything) {
    struct Case {
        std::vector<json::Value> list;
        std::string error;
    };
    // An empty list and a list with no valid pair among its first five entries get different
    // errors; the valid sixth entry is never read.
    const Case cases[] = {
        {{}, "Spécifiez au moins 1 sous-agent dans `agents`."},
        {{json::Value("a"), json::Value(1), entry("", "x"), entry("x", " "), json::Value::object(), entry("Six", "6")},
         "Aucun sous-agent valide (rôle + mission) fourni."},
    };
    for (const Case& c : cases) {
        auto result = run_parallel_subagents(project.path(), c.list);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }

    // A budget already at the token limit refuses the whole call before any request is sent.
    auto spent = std::make_shared<MissionBudget>();
    spent->tokens = mission_token_limit;
    const ScopedMissionBudget installed(spent);
    const std::vector<json::Value> list = entries(2);
    auto result = run_parallel_subagents(project.path(), list);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Sous-agents annulés : budget de tokens de la mission atteint (agents inclus).");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Subagents, every_worker_spends_from_the_callers_budget) {
    answer_by_task();
    auto budget = std::make_shared<MissionBudget>();
    const ScopedMissionBudget installed(budget);
    const std::vector<json::Value> list = entries(3);
    EventLines lines;
    ASSERT_TRUE(run_parallel_subagents(project.path(), list));
    lines.take();
    // Three sub-agents each report 100 tokens and 0.01 in cost: 300 tokens and 3 × 10,000 = 30,000
    // micro-dollars.
    EXPECT_EQ(budget->tokens.load(), 300u);
    EXPECT_EQ(budget->cost_micro_usd.load(), 30'000u);
    // The caller's budget is still the current one after the run.
    EXPECT_EQ(current_mission_budget(), budget);
}

TEST_F(Subagents, a_single_sub_agent_only_reads_whatever_the_mission_mode) {
    answer_by_task();
    EventLines lines;
    auto report = run_subagent(project.path(), "Analyste", "compare");
    lines.take();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(*report, "### Rapport de l'Agent [Analyste]\nRapport sur compare");
    const json::Value body = requests().at(0).json_body();
    std::vector<std::string> declared;
    for (const json::Value& declaration : body["tools"]) declared.push_back(declaration["function"]["name"]);
    // The single sub-agent declares only read tools, in an order different from the ad hoc agent's
    // list.
    EXPECT_THAT(declared, ElementsAre("list_files", "read_file", "search_files", "fetch_url", "web_search"));
    EXPECT_THAT(body["messages"][0]["content"].get<std::string>(), HasSubstr("Sous-Agent Autonome"));
}

}  // namespace
}  // namespace brisken
