/*
 * Tests the worker-thread entry points that design an agent or test-run one and post the outcome
 * on a channel. Each test scripts the fake completion server through the DelegationTest fixture,
 * starts the thread with a pause function that returns at once, and reads the channel after the
 * work is done. The cases cover a proposal and a refused brief, a test run forced to read-only
 * mode, and a result sent after its receiver is gone. A last test covers how json_text_list
 * filters array members.
 */
#include "engine/mission_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/delegation_fixture.h"

namespace brisken {
namespace {

using test::text_reply;
using test::tool_reply;

// Given to each thread as its pause callback, so any wait the worker asks for returns immediately.
constexpr auto no_pause = [](std::chrono::milliseconds) {};

template <class T>
std::optional<T> wait_for_result(chan::Receiver<T>& receiver) {
    // The 20-second bound makes a worker that never sends fail the test rather than hang it.
    return receiver.recv_for(std::chrono::seconds(20));
}

class AgentThreads : public test::DelegationTest {
protected:
    static json::Value proposal_reply(std::string content) {
        // Builds a completion body with one assistant message holding `content`, plus usage of 300
        // tokens and cost 0.001.
        return {{"choices", json::Value::array({{{"message", {{"role", "assistant"}, {"content", std::move(content)}}}}})},
                {"usage", {{"total_tokens", 300}, {"cost", 0.001}}}};
    }

    // Declares mode "auto" and includes write_file, so the test-run case can show that these
    // settings do not carry over into the run.
    static AgentSpec auto_agent() {
        AgentSpec agent;
        agent.id = "veilleur";
        agent.name = "Veilleur";
        agent.mission = "Tu surveilles les concurrents.";
        agent.mode = "auto";
        agent.rounds = 4;
        agent.tools = {"read_file", "write_file"};
        return agent;
    }
};

TEST_F(AgentThreads, the_designer_hands_its_proposal_or_its_error_to_the_page) {
    reply(proposal_reply(R"({"name": "Trieur", "mode": "plan", "tools": ["read_file"]})"));
    auto [sender, receiver] = chan::channel<AgentProposalResult>();
    AgentBrief brief;
    brief.need = "trier mes devis et factures";
    // The thread is joined before try_recv, so anything it sends is already queued and a
    // non-blocking read is enough.
    std::thread(propose_agent_thread, AgentDesignRequest{std::move(sender), brief}, no_pause).join();
    auto result = receiver.try_recv();
    ASSERT_TRUE(result && *result) << (result ? result->error() : "nothing sent");
    EXPECT_EQ((*result)->agent.name, "Trieur");

    // This brief is refused without a model call: request_count stays at 1, the request made for
    // the first proposal.
    brief.need = "court";
    auto [short_sender, short_receiver] = chan::channel<AgentProposalResult>();
    std::thread(propose_agent_thread, AgentDesignRequest{std::move(short_sender), brief}, no_pause).join();
    auto refused = short_receiver.try_recv();
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(AgentThreads, the_test_run_is_read_only_whatever_the_agent_mode) {
    // Two scripted replies are used in order: first a read_file tool call, then the final text.
    reply(tool_reply({{"c1", "read_file", R"({"path": "notes.md"})"}}));
    reply(text_reply("Trois concurrents."));
    auto [sender, receiver] = chan::channel<AgentTestResult>();
    test::EventLines lines;
    std::thread worker(agent_test_thread,
                       AgentTestRequest{std::move(sender), project.path(), auto_agent(), "Analyse le marché"},
                       no_pause);
    auto result = wait_for_result(receiver);
    worker.join();
    lines.take();
    ASSERT_TRUE(result && *result) << (result ? result->error() : "nothing sent");
    // The final text comes back prefixed by a report heading that names the agent.
    EXPECT_EQ(**result, "### Rapport de l'Agent [Veilleur]\nTrois concurrents.");
    ASSERT_EQ(tools->calls().size(), 1u);
    // The agent is declared "auto", but its one dispatched call ran in mode "plan" on the project
    // path.
    EXPECT_EQ(tools->calls()[0].mode, "plan");
    EXPECT_EQ(tools->calls()[0].project, project.path());
}

TEST_F(AgentThreads, a_result_for_a_page_that_has_gone_is_dropped) {
    // Every completion request is answered with a 401 error.
    server.on("POST", std::string(test::completions), test::service_error(401, "bad key"));
    auto [sender, receiver] = chan::channel<AgentTestResult>();
    { auto gone = std::move(receiver); }
    test::EventLines lines;
    std::thread(agent_test_thread, AgentTestRequest{std::move(sender), project.path(), auto_agent(), "x"}, no_pause)
        .join();
    lines.take();
    EXPECT_GE(server.request_count(), 1u);
}

TEST(JsonTextList, keeps_the_trimmed_strings_of_an_array_member) {
    const json::Value proposal = {{"tools", json::Value::array({" read_file ", 3, "", "fetch_url", nullptr, "\u00A0"})},
                                  {"skills", "web"},
                                  {"team", json::Value::object()}};
    EXPECT_EQ(json_text_list(proposal, "tools"), (std::vector<std::string>{"read_file", "", "fetch_url", ""}));

    struct Case {
        json::Value value;
        const char* member;
    };
    // Each case yields an empty list: a string member, an object member, an absent member, an
    // array, a string or null as the whole value.
    const Case empty[] = {
        {proposal, "skills"},
        {proposal, "team"},
        {proposal, "quick_actions"},
        {json::Value::array({"tools"}), "tools"},
        {"tools", "tools"},
        {nullptr, "tools"},
    };
    for (const Case& c : empty) EXPECT_TRUE(json_text_list(c.value, c.member).empty()) << c.value << c.member;
}

}  // namespace
}  // namespace brisken
