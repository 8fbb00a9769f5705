// What the agent loop itself costs.
//
// BM_LoopStepOn200Messages: a turn that starts from a 200-message history
// (user requests, assistant tool calls, tool results of a few kilobytes) and
// makes ten tool steps and a final answer. The chat service is stood in for
// in process: the stand-in serialises the request body as the transport
// would before handing it to curl, and answers at once. Everything else is
// the real loop: reasoning members removed, history compacted, request and
// body built, a tool run through the dispatcher, every event serialised as a
// worker line, and each reply's usage written to data/daily_budget.json
// (daily_accounting:0 answers without usage, which leaves that file alone).
// Target: under 2 ms per step.
//
// BM_FortyStepTurnOnLoopback: a whole 41-request turn (40 tool steps, then
// the step limit's final answer) through the real transport, curl included,
// against a loopback server that answers at once. Target: under 3 s.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "chat/streaming.h"
#include "chat/worker.h"
#include "engine/agent_loop.h"
#include "engine/orchestrator.h"
#include "engine/tool_dispatcher.h"
#include "platform/fs.h"
#include "router/escalation.h"
#include "store/session.h"
#include "support/http_server.h"
#include "tools/declarations.h"

namespace {

using namespace brisken;

// The worker's sink builds each line; here the lines go nowhere.
class LineBuildingSink : public EventSink {
public:
    void emit(std::string kind, json::Value data) override { bytes += event_line_text(kind, std::move(data)).size(); }
    std::size_t bytes = 0;
};

class InstantTools : public ToolDispatcher {
public:
    std::expected<std::string, std::string> dispatch(ToolContext&, const std::filesystem::path&, std::string_view,
                                                     std::string_view, const json::Value&) override {
        return "README.md\nsrc/\nsrc/main.cpp\nsrc/app.cpp\ndocs/\ndocs/guide.md";
    }
};

std::string paragraph(std::size_t index, std::size_t bytes) {
    std::string text = fmt::format("Résultat {} : ", index);
    while (text.size() < bytes) text += "ligne de données utiles, chiffres 12 345,67 € et remarques. ";
    return text;
}

json::Value tool_call(std::string id) {
    return {{"id", std::move(id)},
            {"type", "function"},
            {"function", {{"name", "read_file"}, {"arguments", R"({"path":"docs/rapport-annuel.md","offset":0})"}}}};
}

// 40 exchanges of a user request, an assistant tool call and a long tool
// result, plus the assistant's answers: 200 messages.
std::vector<json::Value> long_history() {
    std::vector<json::Value> messages;
    for (std::size_t i = 0; messages.size() < 200; ++i) {
        messages.push_back({{"role", "user"}, {"content", paragraph(i, 300)}});
        const std::string id = fmt::format("call_{}", i);
        messages.push_back({{"role", "assistant"},
                            {"content", ""},
                            {"reasoning", paragraph(i, 800)},
                            {"tool_calls", json::Value::array({tool_call(id)})}});
        messages.push_back({{"role", "tool"}, {"tool_call_id", id}, {"content", paragraph(i, 3000)}});
        messages.push_back({{"role", "assistant"}, {"content", paragraph(i, 900)}});
        messages.push_back({{"role", "user"}, {"content", "Continue."}});
    }
    messages.resize(200);
    messages.push_back({{"role", "user"}, {"content", "Analyse les derniers fichiers."}});
    return messages;
}

json::Value reply(std::size_t step, std::size_t tool_steps, std::uint64_t tokens = 1500) {
    json::Value message = {{"role", "assistant"}, {"content", fmt::format("Étape {} : je continue.", step)}};
    if (step < tool_steps) message["tool_calls"] = json::Value::array({tool_call(fmt::format("step_{}", step))});
    return {{"choices", json::Value::array({{{"message", message}, {"finish_reason", "stop"}}})},
            {"usage", {{"total_tokens", tokens}, {"cost", 0.0}}}};
}

AgentLoopContext loop_context(EventSink& sink, std::vector<json::Value> history, const std::string& project) {
    AgentLoopContext loop;
    loop.messages = std::move(history);
    loop.budget = std::make_shared<MissionBudget>();
    loop.family = "anthropic";
    loop.sink = &sink;
    loop.plan = default_plan();
    loop.system_message = json::Value{{"role", "system"}, {"content", paragraph(0, 14000)}};
    loop.current_model = "anthropic/claude-haiku-5.5";
    loop.declarations = json::Value(tool_declarations("acceptEdits"));
    loop.key = "sk-bench";
    loop.model_state = new_model_state(loop.current_model, {}, false);
    loop.statistics_key = "general:simple";
    loop.session = new_session(project);
    loop.mode = "acceptEdits";
    return loop;
}

// Statistics and daily spending go to a private data folder.
const std::string& bench_folder() {
    static const std::string folder = [] {
        auto made = fs::make_temp_dir("brisken-loop-bench");
        const std::string path = made ? made->string() : std::filesystem::temp_directory_path().string();
        ::setenv("BRISKEN_DATA_DIR", path.c_str(), 1);
        return path;
    }();
    return folder;
}

void BM_LoopStepOn200Messages(benchmark::State& state) {
    constexpr std::size_t tool_steps = 10;
    const std::string& project = bench_folder();
    ScopedToolDispatcher tools(std::make_shared<InstantTools>());
    const std::vector<json::Value> history = long_history();
    const bool accounted = state.range(0) != 0;
    std::size_t body_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LineBuildingSink sink;
        AgentLoopContext loop = loop_context(sink, history, project);
        std::size_t step = 0;
        loop.stream = [&](std::string_view, std::string_view, const json::Value& body, bool&,
                          EventSink&) -> std::expected<json::Value, StreamError> {
            body_bytes = json::dump_compact(shape_stream_body(body)).size();
            return reply(step++, tool_steps, accounted ? 1500 : 0);
        };
        state.ResumeTiming();
        auto ended = run_agent_loop(loop);
        benchmark::DoNotOptimize(ended);
        benchmark::DoNotOptimize(sink.bytes);
    }
    state.counters["per_step"] = benchmark::Counter(static_cast<double>(tool_steps + 1),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    state.counters["body_bytes"] = static_cast<double>(body_bytes);
}
BENCHMARK(BM_LoopStepOn200Messages)->ArgName("daily_accounting")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_FortyStepTurnOnLoopback(benchmark::State& state) {
    const std::string& project = bench_folder();
    ScopedToolDispatcher tools(std::make_shared<InstantTools>());
    test::HttpServer server;
    const std::string base = server.base_url() + "/api/v1";
    ::setenv("BRISKEN_OPENROUTER_BASE", base.c_str(), 1);
    std::atomic<std::size_t> step{0};
    server.on("POST", "/api/v1/chat/completions", [&step](const test::ReceivedRequest& request) {
        const std::size_t n = step++;
        test::Reply answer = test::Reply::events();
        json::Value delta = {{"content", fmt::format("Étape {}.", n)}};
        if (!request.json_body().contains("tool_choice"))
            delta["tool_calls"] = json::Value::array(
                {{{"index", 0}, {"id", fmt::format("c{}", n)}, {"type", "function"},
                  {"function", {{"name", "list_files"}, {"arguments", "{}"}}}}});
        answer.data(json::Value{{"choices", json::Value::array({{{"index", 0}, {"delta", delta}}})}});
        answer.data(json::Value{{"choices", json::Value::array()}, {"usage", {{"total_tokens", 100}, {"cost", 0.0}}}});
        return answer.done();
    });
    std::size_t requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LineBuildingSink sink;
        AgentLoopContext loop = loop_context(sink, {json::Value{{"role", "user"}, {"content", "Explore tout."}}}, project);
        const std::size_t before = server.request_count();
        state.ResumeTiming();
        auto ended = run_agent_loop(loop);
        benchmark::DoNotOptimize(ended);
        requests = server.request_count() - before;
    }
    state.counters["requests"] = static_cast<double>(requests);
    ::unsetenv("BRISKEN_OPENROUTER_BASE");
}
BENCHMARK(BM_FortyStepTurnOnLoopback)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
