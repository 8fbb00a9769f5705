/*
 * Builds the replies a test HTTP server sends to chat-completion requests, and reads back what the
 * engine sent. chat_reply turns text and scripted tool calls into a stream of delta chunks, then a
 * closing chunk, then an optional usage chunk. error_reply gives a JSON error body that repeats
 * the status as its code. RecordingSink collects engine events under a mutex. Tests read them
 * whole, by kind, or as the last of a kind. request_messages and tool_results pull the messages
 * and tool answers out of a logged request.
 */
#pragma once
// Scripted chat-service replies for mission-turn tests, and a sink that keeps
// every event of a turn.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/events.h"
#include "platform/json.h"
#include "support/http_server.h"

namespace brisken::test {

// Route on which server handlers are registered for chat requests.
inline constexpr std::string_view completions_path = "/api/v1/chat/completions";

// One tool call the scripted model makes. The arguments stay a raw string, so they reach the
// engine exactly as written, well-formed or not.
struct ScriptedCall {
    std::string id;
    std::string name;
    std::string arguments;  // as the model wrote them
};

// Wraps one delta in a single-choice chunk at index 0. The finish reason defaults to JSON null,
// which marks a chunk that does not close the choice.
inline json::Value choice_delta(json::Value delta, json::Value finish_reason = nullptr) {
    return {{"choices", json::Value::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish_reason}}})}};
}

// A chunk with an empty choices array that carries only the token and cost totals.
inline json::Value usage_chunk(std::uint64_t tokens, double cost) {
    return {{"choices", json::Value::array()}, {"usage", {{"total_tokens", tokens}, {"cost", cost}}}};
}

// A streamed reply with text and, optionally, tool calls.
inline Reply chat_reply(std::string_view text, const std::vector<ScriptedCall>& calls = {},
                        std::uint64_t tokens = 120, double cost = 0.00042) {
    Reply reply = Reply::events();
    // Empty text sends no content delta at all, so a reply can consist of tool calls only.
    if (!text.empty()) reply.data(choice_delta({{"content", std::string(text)}}));
    // Each call goes in its own chunk, indexed by its position in the list. Two calls therefore
    // give two tool_calls deltas, with index 0 and index 1.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        json::Value element = {{"index", i},
                               {"id", calls[i].id},
                               {"type", "function"},
                               {"function", {{"name", calls[i].name}, {"arguments", calls[i].arguments}}}};
        reply.data(choice_delta({{"tool_calls", json::Value::array({element})}}));
    }
    // The closing chunk has an empty delta. Its finish reason is stop when there are no calls and
    // tool_calls otherwise.
    reply.data(choice_delta(json::Value::object(), calls.empty() ? "stop" : "tool_calls"));
    // Zero tokens together with zero cost leaves out the usage chunk. For example,
    // chat_reply("ok", {}, 0, 0) sends one content chunk and the stop chunk.
    if (tokens != 0 || cost != 0) reply.data(usage_chunk(tokens, cost));
    return reply.done();
}

// The status appears both as the HTTP status and as the code inside the error body.
inline Reply error_reply(int status, std::string_view message) {
    return Reply::json(status, {{"error", {{"message", std::string(message)}, {"code", status}}}});
}

// Keeps every event, in order; usable from one thread.
class RecordingSink : public EventSink {
public:
    // Appends under the lock, so events keep their arrival order.
    void emit(std::string kind, json::Value data) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::move(kind), std::move(data)});
    }

    // Returns a copy, so callers can walk it while more events are still being emitted.
    std::vector<EngineEvent> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // kinds, of_kind and last each work on one snapshot taken through events().
    std::vector<std::string> kinds() const {
        std::vector<std::string> kinds;
        for (const EngineEvent& event : events()) kinds.push_back(event.kind);
        return kinds;
    }

    std::vector<json::Value> of_kind(std::string_view kind) const {
        std::vector<json::Value> found;
        for (const EngineEvent& event : events())
            if (event.kind == kind) found.push_back(event.data);
        return found;
    }

    // A kind that was never emitted gives a default-constructed JSON value instead of failing.
    json::Value last(std::string_view kind) const {
        const std::vector<json::Value> found = of_kind(kind);
        return found.empty() ? json::Value() : found.back();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<EngineEvent> m_events;
};

// The messages of a logged chat request.
inline json::Value request_messages(const ReceivedRequest& request) { return request.json_body()["messages"]; }

// The tool results of a request's messages, by call id.
inline std::vector<std::pair<std::string, std::string>> tool_results(const json::Value& messages) {
    // Messages with other roles are skipped. A missing or non-string tool_call_id gives an empty
    // id, and a missing content gives an empty text, so results keep message order even for
    // malformed entries.
    std::vector<std::pair<std::string, std::string>> results;
    for (const json::Value& message : messages)
        if (message.value("role", "") == "tool")
            results.emplace_back(message["tool_call_id"].is_string() ? message["tool_call_id"].get<std::string>() : "",
                                 message.value("content", ""));
    return results;
}

}  // namespace brisken::test
