/*
 * Tests the helpers that pass engine events on. forward_stream_event marks a text as streamed and
 * shown, then emits it as a JSON string. accumulate_bench_event folds usage, route and text events
 * into a BenchSink and ignores other kinds and malformed data. MobileJobEventSink is driven from
 * several threads at once to show its callback never runs for two events at the same time.
 */
#include "engine/stream_forwarding.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace brisken {
namespace {

class RecordingSink : public EventSink {
public:
    // Records every event in arrival order for the assertions.
    void emit(std::string kind, json::Value data) override { events.push_back({std::move(kind), std::move(data)}); }
    std::vector<EngineEvent> events;
};

TEST(ForwardStreamEvent, sets_both_flags_and_emits_the_text_as_a_json_string) {
    RecordingSink sink;
    bool streamed = false;
    bool shown = false;
    forward_stream_event(streamed, shown, sink, "delta", "Bonjour \"à\"\n");
    EXPECT_TRUE(streamed);
    EXPECT_TRUE(shown);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].kind, "delta");
    // The text is wrapped as a JSON string, not parsed, so quotes and line feeds come through as
    // they are.
    EXPECT_EQ(sink.events[0].data, json::Value("Bonjour \"à\"\n"));
}

TEST(AccumulateBenchEvent, tallies_usage_keeps_the_latest_route_and_text) {
    BenchSink bench;
    // Usage is accepted as an object or as JSON text: 1200 + 800 = 2000 tokens and 0.25 + 1 =
    // 1.25. Unparsable text, a string cost, negative or fractional tokens and a null cost add
    // nothing.
    accumulate_bench_event(bench, "usage", R"({"cost":0.25,"tokens":1200})");
    accumulate_bench_event(bench, "usage", json::Value{{"cost", 1}, {"tokens", 800}});
    accumulate_bench_event(bench, "usage", "not json");
    accumulate_bench_event(bench, "usage", R"({"cost":"x","tokens":-4})");
    accumulate_bench_event(bench, "usage", R"({"cost":null,"tokens":10.5})");
    EXPECT_EQ(bench.tokens, 2000u);
    EXPECT_DOUBLE_EQ(bench.cost_usd, 1.25);

    // Escalations take the size of the latest array (3, then 1); a non-array value leaves the
    // count unchanged.
    accumulate_bench_event(bench, "route", json::Value{{"escalations", json::Value::array({1, 2, 3})}});
    accumulate_bench_event(bench, "route", json::Value{{"escalations", json::Value::array({1})}});
    accumulate_bench_event(bench, "route", json::Value{{"escalations", "many"}});
    EXPECT_EQ(bench.escalations, 1u);

    // Only string texts replace the final text, so 42 is ignored and "dernier" stays.
    accumulate_bench_event(bench, "text", "premier");
    accumulate_bench_event(bench, "text", "dernier");
    accumulate_bench_event(bench, "text", 42);
    EXPECT_EQ(bench.final_text, "dernier");

    // These kinds leave every tally untouched, even with usage-shaped data.
    for (const char* ignored : {"delta", "thinking_delta", "stats", "plan", "history", "error"})
        accumulate_bench_event(bench, ignored, R"({"cost":5,"tokens":5})");
    EXPECT_EQ(bench.tokens, 2000u);
    EXPECT_EQ(bench.final_text, "dernier");
}

TEST(MobileJobEventSink, applies_one_whole_event_at_a_time) {
    std::vector<std::string> applied;
    bool inside = false;
    bool overlapped = false;
    // inside flags entry into the callback, and yield widens the window, so overlapping calls
    // would set overlapped.
    MobileJobEventSink sink([&](std::string_view kind, const json::Value& data) {
        if (inside) overlapped = true;
        inside = true;
        std::this_thread::yield();
        applied.push_back(std::string(kind) + ":" + data.get<std::string>());
        inside = false;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&sink, t] {
            // Four threads of 200 emits each give the 800 events expected below.
            for (int i = 0; i < 200; ++i) sink.emit("delta", json::Value(std::to_string(t)));
        });
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(applied.size(), 800u);
}

}  // namespace
}  // namespace brisken
