/*
 * Provides delegation tests with helpers for blocking, non-streamed chat replies and with a
 * fixture. The fixture points the built-in chat base URL at a local HttpServer, sets an API key
 * and the vault variable, and installs a FakeToolDispatcher. In SetUp it also removes the agents
 * folder and workspace.json from the data folder. A test scripts the answer with reply(), runs the
 * engine, and then inspects requests(), the recorded tool calls and the JSON event lines collected
 * by EventLines.
 */
#pragma once
// Agent runs against the loopback chat server: blocking chat replies, a tool
// layer that records its calls, the event lines the runs write on standard
// output, and an empty agent library in the process's private data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_store.h"
#include "chat/curl_request.h"
#include "engine/chat_script.h"
#include "engine/events.h"
#include "engine/fake_tool_dispatcher.h"
#include "support/private_data_root.h"
#include "platform/json.h"
#include "store/data_root.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace brisken::test {

// The same chat route as completions_path, under the name these tests use.
inline constexpr std::string_view completions = "/api/v1/chat/completions";

inline json::Value usage(std::uint64_t tokens, double cost) { return {{"total_tokens", tokens}, {"cost", cost}}; }

// A blocking reply whose message says `content` (null: no text at all).
inline json::Value text_reply(json::Value content, std::uint64_t tokens = 100, double cost = 0.001) {
    return {{"choices", json::Value::array({{{"message", {{"role", "assistant"}, {"content", std::move(content)}}}}})},
            {"usage", usage(tokens, cost)}};
}

struct Call {
    std::string id;
    std::string name;
    std::string arguments;
};

// All calls go in one assistant message with empty text. Usage is attached, so every scripted
// reply still reports tokens and cost.
inline json::Value tool_reply(const std::vector<Call>& calls, std::uint64_t tokens = 100, double cost = 0.001) {
    json::Value tool_calls = json::Value::array();
    for (const Call& call : calls)
        tool_calls.push_back({{"id", call.id},
                              {"type", "function"},
                              {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
    return {{"choices",
             json::Value::array({{{"message", {{"role", "assistant"}, {"content", ""}, {"tool_calls", tool_calls}}}}})},
            {"usage", usage(tokens, cost)}};
}

// Unlike error_reply, this body has no code field, only the message.
inline Reply service_error(int status, std::string_view message) {
    return Reply::json(status, {{"error", {{"message", std::string(message)}}}});
}

// The system prompt of a logged chat request.
inline std::string system_prompt_of(const ReceivedRequest& request) {
    // Reads the first message as the system prompt; a missing content reads as an empty string.
    const json::Value body = request.json_body();
    return body["messages"][0].value("content", "");
}

// The event lines written on standard output while a run goes on.
class EventLines {
public:
    // Capture starts when the object is built, so it must exist before the run writes its lines.
    EventLines() { ::testing::internal::CaptureStdout(); }
    // When take() was never called, the capture is still ended here, so later tests can capture
    // stdout again.
    ~EventLines() {
        if (!m_taken) ::testing::internal::GetCapturedStdout();
    }

    std::vector<EngineEvent> take() {
        m_taken = true;
        std::vector<EngineEvent> events;
        const std::string text = ::testing::internal::GetCapturedStdout();
        std::size_t start = 0;
        // Only newline-terminated lines are parsed; trailing text with no newline after it is
        // dropped.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            auto line = json::parse_value(std::string_view(text).substr(start, end - start));
            // A line that is not a JSON object fails the test, with the line as the message, but
            // the remaining lines are still read.
            EXPECT_TRUE(line && line->is_object()) << text.substr(start, end - start);
            // A missing kind becomes an empty string; data is taken as whatever the data member
            // holds.
            if (line && line->is_object()) events.push_back({line->value("kind", ""), (*line)["data"]});
        }
        return events;
    }

private:
    bool m_taken = false;
};

// Collects the string data of one kind, skipping events of that kind whose data is not a string.
inline std::vector<std::string> texts_of_kind(const std::vector<EngineEvent>& events, std::string_view kind) {
    std::vector<std::string> texts;
    for (const EngineEvent& event : events)
        if (event.kind == kind && event.data.is_string()) texts.push_back(event.data.get<std::string>());
    return texts;
}

// Members initialise in declaration order. The base URL is therefore read from a server that
// already exists, and installed_tools receives the dispatcher built just above it.
class DelegationTest : public ::testing::Test {
protected:
    HttpServer server;
    brisken::testing::ScopedBuiltinBaseUrl base{server.url("/api/v1")};
    ScopedEnv key{"OPENROUTER_API_KEY", "sk-test"};
    ScopedEnv vault_only{"BRISKEN_USE_VAULT", "1"};
    std::shared_ptr<FakeToolDispatcher> tools = std::make_shared<FakeToolDispatcher>();
    ScopedToolDispatcher installed_tools{tools};
    ScratchDir project;

    // Removes leftovers of earlier tests. The error_code overloads make a missing folder or file a
    // no-op instead of an exception.
    void SetUp() override {
        std::error_code ignored;
        std::filesystem::remove_all(agents_dir(), ignored);
        std::filesystem::remove(data_dir() / "workspace.json", ignored);
    }

    // Answers chat POSTs with status 200 and the given body.
    void reply(const json::Value& body) { server.on("POST", std::string(completions), Reply::json(200, body)); }
    std::vector<ReceivedRequest> requests() const { return server.requests(); }
};

}  // namespace brisken::test
