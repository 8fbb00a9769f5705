/*
 * Tests stream_chat_completion against a local server that plays scripted event streams, with
 * RecordingSink capturing everything sent to the sink. The checks cover event order and timing,
 * the single reply folded from the fragments, how the request body is reshaped, how HTTP,
 * connection and in-stream errors map to a message and a retryable flag, and the `shown` flag the
 * call sets once something reached the user. StreamReplyReader is also fed lines directly, without
 * curl.
 */
#include "chat/streaming.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/http_server.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

using namespace std::chrono_literals;
using test::Gate;
using test::HttpServer;
using test::Reply;

// The key also appears in one error message to show it gets masked.
constexpr std::string_view key = "sk-or-v1-stream-key";
constexpr std::string_view completions = "/api/v1/chat/completions";

// finish_reason is added only when given, so the default produces a choice without it.
json::Value choice_event(json::Value delta, json::Value finish_reason = nullptr) {
    json::Value choice = {{"index", 0}, {"delta", std::move(delta)}};
    if (!finish_reason.is_null()) choice["finish_reason"] = std::move(finish_reason);
    return {{"id", "gen-1"}, {"choices", json::Value::array({std::move(choice)})}};
}
json::Value content(std::string text) { return choice_event({{"content", std::move(text)}}); }
json::Value reasoning(std::string text) { return choice_event({{"reasoning", std::move(text)}}); }
// Null arguments leave out name, arguments or id, so each fragment can carry just one piece of a
// call.
json::Value tool_fragment(int index, json::Value id, json::Value name, json::Value arguments) {
    json::Value function = json::Value::object();
    if (!name.is_null()) function["name"] = name;
    if (!arguments.is_null()) function["arguments"] = arguments;
    json::Value element = {{"index", index}, {"type", "function"}, {"function", function}};
    if (!id.is_null()) element["id"] = id;
    return choice_event({{"tool_calls", json::Value::array({element})}});
}
// Usage arrives in an event with an empty choices array.
json::Value usage(std::uint64_t tokens, double cost) {
    return {{"choices", json::Value::array()}, {"usage", {{"total_tokens", tokens}, {"cost", cost}}}};
}

struct RecordingSink : EventSink {
    // Stores the event before calling on_event, so a callback sees it already in `events`.
    void emit(std::string kind, json::Value data) override {
        events.push_back({std::move(kind), std::move(data)});
        if (on_event) on_event(events.back());
    }
    std::vector<EngineEvent> events;
    std::function<void(const EngineEvent&)> on_event;

    std::vector<EngineEvent> of_kind(std::string_view kind) const {
        std::vector<EngineEvent> found;
        for (const EngineEvent& event : events)
            if (event.kind == kind) found.push_back(event);
        return found;
    }
};

EngineEvent event(std::string kind, std::string text) { return {std::move(kind), json::Value(std::move(text))}; }

class Streaming : public ::testing::Test {
protected:
    // Resets m_shown before each call, so the flag reports only that call.
    std::expected<json::Value, StreamError> stream(const json::Value& body = {{"model", "m"}},
                                                   std::string_view use_key = key) {
        m_shown = false;
        return stream_chat_completion(m_server.url("/api/v1"), use_key, body, m_shown, m_sink);
    }
    std::expected<json::Value, StreamError> stream_reply(Reply reply) {
        m_server.on("POST", std::string(completions), std::move(reply));
        return stream();
    }

    HttpServer m_server;
    RecordingSink m_sink;
    bool m_shown = false;
};

// The comment line is ignored; reasoning becomes thinking_delta and content becomes delta until
// tool-call markup begins. "<tool_" was forwarded because it was not yet a whole marker, while
// everything from the completed marker on, " suite" included, is held back.
TEST_F(Streaming, a_scripted_reply_gives_its_events_in_order_and_one_folded_reply) {
    auto reply = stream_reply(Reply::events()
                                  .chunk(": OPENROUTER PROCESSING\n\n")
                                  .data(reasoning("Je réfléchis."))
                                  .data(content("Voici "))
                                  .data(content("la réponse.\n"))
                                  .data(content("<tool_"))
                                  .data(content("call>read_file<arg_key>path</arg_key><arg_value>a.txt</arg_value>"))
                                  .data(content("</tool_call> suite"))
                                  .data(choice_event(json::Value::object(), "tool_calls"))
                                  .data(usage(1234, 0.0012))
                                  .done());
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_TRUE(m_shown);

    // One reasoning event, three deltas, then stats and usage at the end.
    ASSERT_EQ(m_sink.events.size(), 6u);
    EXPECT_EQ(m_sink.events[0], event("thinking_delta", "Je réfléchis."));
    EXPECT_EQ(m_sink.events[1], event("delta", "Voici "));
    EXPECT_EQ(m_sink.events[2], event("delta", "la réponse.\n"));
    EXPECT_EQ(m_sink.events[3], event("delta", "<tool_"));  // the marker was not whole yet
    EXPECT_EQ(m_sink.events[4].kind, "stats");
    // Seconds with one decimal, tokens grouped by spaces, cost with a decimal comma.
    EXPECT_TRUE(std::regex_match(m_sink.events[4].data.get<std::string>(),
                                 std::regex(R"(\d+\.\ds · 1 234 tokens · 0,0012 \$)")))
        << m_sink.events[4].data;
    EXPECT_EQ(m_sink.events[5], event("usage", R"({"cost":0.0012,"tokens":1234})"));

    // Content keeps only the text before the markup, trimmed; the markup becomes a tool call with
    // generated id glm_call_0 and JSON arguments, and finish_reason comes from the last choice
    // event.
    const json::Value expected = json::Value::parse(R"({
        "choices": [{"finish_reason": "tool_calls",
                     "message": {"role": "assistant", "content": "Voici la réponse.", "reasoning": "Je réfléchis.",
                                 "tool_calls": [{"id": "glm_call_0", "type": "function",
                                                 "function": {"name": "read_file", "arguments": "{\"path\":\"a.txt\"}"}}]}}],
        "usage": {"total_tokens": 1234, "cost": 0.0012}})");
    EXPECT_EQ(*reply, expected);
}

// Text before the marker in the same fragment is forwarded, and later fragments are not; the
// folded content drops the trailing space.
TEST_F(Streaming, a_marker_inside_one_fragment_forwards_the_text_before_it) {
    auto reply = stream_reply(
        Reply::events().data(content("Je lance l'outil. <tool_call>ls</tool_call>")).data(content("ignoré")).done());
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(m_sink.of_kind("delta"), (std::vector<EngineEvent>{event("delta", "Je lance l'outil. ")}));
    EXPECT_EQ((*reply)["choices"][0]["message"]["content"], "Je lance l'outil.");
    EXPECT_EQ((*reply)["choices"][0]["message"]["tool_calls"][0]["function"]["name"], "ls");
}

TEST_F(Streaming, streamed_tool_calls_are_announced_and_win_over_text_markup) {
    // Fragments with the same index are joined: "read_" and "file" form the name, and the argument
    // pieces concatenate.
    auto reply = stream_reply(Reply::events()
                                  .data(tool_fragment(0, "call_a", "read_", nullptr))
                                  .data(tool_fragment(0, nullptr, "file", R"({"path":)"))
                                  .data(tool_fragment(0, nullptr, nullptr, R"("x"})"))
                                  .data(content("<tool_call>other</tool_call>"))
                                  .done());
    ASSERT_TRUE(reply) << reply.error().message;
    // The announcement shows only the name known from the first fragment; argument pieces follow
    // as they arrive.
    EXPECT_EQ(m_sink.of_kind("thinking_delta"),
              (std::vector<EngineEvent>{event("thinking_delta", "\n⚙ Appel d’outil `read_` : "),
                                        event("thinking_delta", R"({"path":)"), event("thinking_delta", R"("x"})")}));
    const json::Value& message = (*reply)["choices"][0]["message"];
    // With streamed tool calls present, the text markup is ignored and content is null;
    // finish_reason defaults to "stop" since no event sent one.
    EXPECT_EQ(message["content"], nullptr);
    EXPECT_FALSE(message.contains("reasoning"));
    EXPECT_EQ(message["tool_calls"], json::Value::parse(R"([{"id":"call_a","type":"function",
        "function":{"name":"read_file","arguments":"{\"path\":\"x\"}"}}])"));
    EXPECT_EQ((*reply)["choices"][0]["finish_reason"], "stop");
}

TEST_F(Streaming, the_body_is_shaped_for_streaming_without_touching_the_callers) {
    m_server.on("POST", std::string(completions), Reply::events().data(content("ok")).done());
    const json::Value bare = {{"model", "m"}, {"stream", false}};
    ASSERT_TRUE(stream(bare));
    const json::Value given = {{"model", "m"},
                               {"max_tokens", 2048},
                               {"reasoning", {{"effort", "high"}}},
                               {"usage", {{"include", false}}},
                               {"provider", {{"order", {"x"}}}}};
    ASSERT_TRUE(stream(given));
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The bare body gets stream true plus defaults for max_tokens, reasoning effort, usage and
    // provider.
    EXPECT_EQ(requests[0].json_body(), json::Value::parse(R"({"model":"m","stream":true,"max_tokens":32768,
        "reasoning":{"effort":"low"},"usage":{"include":true},
        "provider":{"data_collection":"deny","ignore":["z-ai"]}})"));
    json::Value sent = given;
    sent["stream"] = true;
    // Values the caller gave are kept; only stream is set.
    EXPECT_EQ(requests[1].json_body(), sent);
    EXPECT_EQ(requests[1].header("Authorization"), fmt::format("Bearer {}", key));
    // The caller's own value is untouched.
    EXPECT_EQ(bare["stream"], false);
}

TEST_F(Streaming, each_event_leaves_as_soon_as_its_line_arrives) {
    // The server holds the second event until the sink has seen the first delta, or 10 s pass; a
    // timeout means delivery waited for more data.
    Gate second_held;
    m_sink.on_event = [&](const EngineEvent& e) {
        if (e == event("delta", "premier")) second_held.open();
    };
    auto reply = stream_reply(
        Reply::events().data(content("premier")).wait_for(second_held, 10s).data(content("second")).done());
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_FALSE(second_held.timed_out()) << "the first delta reached the sink only after the second was sent";
    EXPECT_EQ(m_sink.of_kind("delta"), (std::vector<EngineEvent>{event("delta", "premier"), event("delta", "second")}));
}

TEST_F(Streaming, a_connection_cut_after_text_was_shown_is_a_partial_reply) {
    auto reply = stream_reply(Reply::events().data(content("Début de réponse")).cut());
    ASSERT_FALSE(reply);
    // Once text was shown the failure is a partial reply, not retryable, and a note tells the user
    // the stream stopped.
    EXPECT_EQ(reply.error(), (StreamError{std::string(partial_reply_failure), false}));
    ASSERT_EQ(m_sink.events.size(), 2u);
    EXPECT_EQ(m_sink.events[1], event("thinking_delta", std::string(stream_interruption_note)));
}

TEST_F(Streaming, a_connection_cut_before_anything_was_shown_is_curls_failure) {
    // The only event has empty content, so nothing is shown and the error is curl's own.
    auto reply = stream_reply(Reply::events().data(choice_event({{"role", "assistant"}, {"content", ""}})).cut());
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().message.starts_with(
        "Connexion OpenRouter interrompue avant toute réponse (curl : (18) transfer closed"))
        << reply.error().message;
    EXPECT_FALSE(reply.error().retryable);  // curl ended by itself
    EXPECT_TRUE(m_sink.events.empty());
    EXPECT_FALSE(m_shown);
}

TEST_F(Streaming, a_reply_ending_without_done_but_complete_is_a_success) {
    // A stream that ends normally without [DONE] still folds into a reply.
    auto reply = stream_reply(Reply::events().data(content("fini")));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ((*reply)["choices"][0]["message"]["content"], "fini");
}

TEST_F(Streaming, http_error_statuses_give_the_service_text_and_say_whether_to_repeat) {
    struct Case {
        Reply reply;
        StreamError error;
    };
    // Rate limit and 502 are retryable, with the key masked in the service text; a refused key, an
    // event stream under 503, a non-streamed 200 reply and a 200 carrying an error are not.
    Case cases[] = {
        {Reply::json(429, {{"error", {{"message", "rate limited"}}}}),
         {"OpenRouter (429) : Limite OpenRouter atteinte. Réessayez dans un instant.", true}},
        {Reply::json(401, {{"error", {{"message", "no"}}}}),
         {"OpenRouter (401) : Clé API refusée. Vérifiez votre clé OpenRouter.", false}},
        {Reply::json(502, {{"error", {{"message", "key sk-or-v1-stream-key upstream"}}}}),
         {"OpenRouter (502) : key [clé masquée] upstream", true}},
        {Reply::events(503).data(content("déjà affiché")),
         {"OpenRouter (503) : Le service n’a pas pu traiter cette demande.", false}},
        {Reply::json(200, {{"choices", json::Value::array({{{"message", {{"content", "non streamé"}}}}})}}),
         {"Réponse OpenRouter illisible.", false}},
        {Reply::json(200, {{"error", {{"message", "Provider returned error"}}}}),
         {"OpenRouter (200) : Provider returned error", false}},
    };
    // Not const, since each reply is moved into its own server.
    for (Case& c : cases) {
        HttpServer server;
        server.on("POST", std::string(completions), std::move(c.reply));
        RecordingSink sink;
        bool shown = false;
        auto reply = stream_chat_completion(server.url("/api/v1"), key, {{"model", "m"}}, shown, sink);
        ASSERT_FALSE(reply) << c.error.message;
        EXPECT_EQ(reply.error(), c.error);
    }
}

TEST_F(Streaming, an_unreachable_service_is_worth_repeating) {
    // The server is destroyed when the lambda returns, leaving a base whose connection fails.
    const std::string closed_base = [] {
        HttpServer gone;
        return gone.url("/api/v1");
    }();
    auto reply = stream_chat_completion(closed_base, key, {{"model", "m"}}, m_shown, m_sink);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().message.starts_with("Connexion OpenRouter impossible (curl : (7) Failed to connect"))
        << reply.error().message;
    EXPECT_TRUE(reply.error().retryable);
}

TEST_F(Streaming, errors_inside_the_stream_end_it_at_once) {
    struct Case {
        Reply reply;
        StreamError error;
    };
    const std::string unreadable =
        "Flux OpenRouter illisible : fragment JSON invalide. La réponse partielle ne sera pas rejouée.";
    // An error event before anything shown is retryable and keeps its message; one after shown
    // text without a message gets generic text and is not. An invalid fragment is retryable only
    // if nothing, reasoning included, was shown.
    Case cases[] = {
        {Reply::events().data(json::Value{{"error", {{"message", "Provider overloaded"}}}}).data(content("x")).done(),
         {"OpenRouter : Provider overloaded", true}},
        {Reply::events().data(content("vu")).data(json::Value{{"error", {{"code", 502}}}}).done(),
         {"OpenRouter : Erreur OpenRouter pendant le flux.", false}},
        {Reply::events().data(std::string("{not json")).done(), {unreadable, true}},
        {Reply::events().data(reasoning("pensée")).data(std::string("{not json")).done(), {unreadable, false}},
    };
    for (Case& c : cases) {
        HttpServer server;
        server.on("POST", std::string(completions), std::move(c.reply));
        RecordingSink sink;
        bool shown = false;
        auto reply = stream_chat_completion(server.url("/api/v1"), key, {{"model", "m"}}, shown, sink);
        ASSERT_FALSE(reply) << c.error.message;
        EXPECT_EQ(reply.error(), c.error);
        // No stats are emitted for a failed stream.
        EXPECT_TRUE(sink.of_kind("stats").empty());
    }
}

TEST_F(Streaming, no_usage_gives_seconds_alone_and_no_usage_event) {
    // Empty reasoning and reasoning_content send nothing to the sink, and usage given in an early
    // event is still kept.
    auto reply = stream_reply(Reply::events()
                                  .data(usage(50, 0.5))
                                  .data(choice_event({{"reasoning", ""}, {"reasoning_content", "caché"}}))
                                  .data(content("a"))
                                  .done());
    ASSERT_TRUE(reply);
    EXPECT_TRUE(m_sink.of_kind("thinking_delta").empty());
    EXPECT_EQ((*reply)["usage"], (json::Value{{"total_tokens", 50}, {"cost", 0.5}}));  // kept from its one event

    RecordingSink quiet;
    bool shown = false;
    HttpServer zero;
    // Zero tokens and zero cost count as no usage: stats show seconds only, no usage event is
    // sent, and content stays null.
    zero.on("POST", std::string(completions), Reply::events().data(usage(0, 0)).done());
    auto none = stream_chat_completion(zero.url("/api/v1"), key, {{"model", "m"}}, shown, quiet);
    ASSERT_TRUE(none);
    ASSERT_EQ(quiet.events.size(), 1u);
    EXPECT_TRUE(std::regex_match(quiet.events[0].data.get<std::string>(), std::regex(R"(\d+\.\ds)")));
    EXPECT_EQ((*none)["choices"][0]["message"], (json::Value{{"role", "assistant"}, {"content", nullptr}}));
}

TEST_F(Streaming, an_unusable_key_starts_nothing) {
    // A blank key fails before any request is made.
    auto reply = stream({{"model", "m"}}, "  ");
    EXPECT_EQ(reply.error(), (StreamError{"Clé OpenRouter manquante ou invalide. Ajoutez-la dans Réglages.", false}));
    EXPECT_EQ(m_server.request_count(), 0u);
}

TEST_F(Streaming, a_large_body_goes_through_a_file_that_is_removed_afterwards) {
    test::ScratchDir tmp;
    // Temporary files go to the scratch directory, so its emptiness afterwards shows the body file
    // was removed.
    test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    m_server.on("POST", std::string(completions), Reply::events().data(content("ok")).cut());
    const json::Value body = {{"model", "m"},
                              {"messages", {{{"role", "user"}, {"content", std::string(500'000, 'q')}}}}};
    auto reply = stream(body);
    ASSERT_FALSE(reply);  // cut: the file goes on failures too
    EXPECT_EQ(m_server.requests().at(0).json_body()["messages"], body["messages"]);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// The line classification, without curl.
TEST(StreamReplyReader, classifies_lines) {
    RecordingSink sink;
    bool shown = false;
    StreamReplyReader reader(sink, shown);
    const std::string_view lines[] = {
        R"(data:{"choices":[{"delta":{"content":"collé"}}]})",
        ": keep-alive",
        "event: message",
        "   ",
        "",
        "data: [DONE]",
    };
    for (std::string_view line : lines) EXPECT_EQ(reader.read_line(line), std::nullopt);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_TRUE(reader.data_seen());
    EXPECT_TRUE(reader.done_seen());
    EXPECT_FALSE(reader.status_seen());
    EXPECT_EQ(reader.other_text(), "data:{\"choices\":[{\"delta\":{\"content\":\"collé\"}}]}\nevent: message\n");
}

TEST(StreamReplyReader, reads_the_status_line_leniently) {
    // Each case follows a 201, so the 200 results show an unreadable, empty, sign-only or
    // out-of-range value (70000 exceeds 65535) resets to 200 rather than keeping the earlier
    // status. Spaces and a plus sign are accepted, and "000" gives 0.
    const std::pair<std::string_view, std::uint16_t> cases[] = {
        {"__HTTP_STATUS__:429", 429}, {"__HTTP_STATUS__: +503 ", 503}, {"__HTTP_STATUS__:", 200},
        {"__HTTP_STATUS__:+", 200},   {"__HTTP_STATUS__:abc", 200},    {"__HTTP_STATUS__:70000", 200},
        {"__HTTP_STATUS__:000", 0},
    };
    for (const auto& [line, status] : cases) {
        RecordingSink sink;
        bool shown = false;
        StreamReplyReader reader(sink, shown);
        reader.read_line("__HTTP_STATUS__:201");
        reader.read_line(line);
        EXPECT_TRUE(reader.status_seen());
        EXPECT_EQ(reader.status(), status) << line;
    }
}

}  // namespace
}  // namespace brisken
