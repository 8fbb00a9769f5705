// The router's work before each turn: reading a long request, and choosing a
// model with its fallbacks over a large registry.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "router/analysis.h"
#include "router/selector.h"

namespace brisken {
namespace {

// A realistic French request: accents, typographic apostrophes, words of
// several keyword families, and many near misses.
std::string long_request(std::size_t chars) {
    const std::string sentence =
        "Prépare une synthèse des factures de l’année, compare les montants avec le budget prévu, "
        "puis génère un rapport Word et un tableau Excel pour le conseil ; vérifie la cohérence "
        "des données clients, le taux de marge et la trésorerie. ÉTAPE PAR ÉTAPE, s’il te plaît. ";
    std::string text;
    while (text::count_chars(text) < chars) text += sentence;
    return std::string(text::cut_chars(text, chars));
}

void analyze_long_request(benchmark::State& state) {
    // The input is built once outside the timing loop, so each iteration times only
    // analyze_request on the same 4,000-character request.
    AnalysisInput input;
    input.request = long_request(4000);
    input.role = "orchestrator";
    input.mode = "acceptEdits";
    input.budget_usd = 2.0;
    for (auto _ : state) benchmark::DoNotOptimize(analyze_request(input));
}
BENCHMARK(analyze_long_request)->Unit(benchmark::kMicrosecond);

// The built-in models and 191 more, many with statistics under the route's key.
std::vector<ModelSpec> large_registry() {
    std::vector<ModelSpec> models = builtin_models();
    const char* families[] = {"vendor-a", "vendor-b", "vendor-c", "vendor-d", "vendor-e"};
    const char* strengths[] = {"finance", "office", "code", "research", "general", "data_analysis"};
    // The loop stops when the registry holds 200 models, whatever the built-in count. The index i
    // keeps every generated id distinct.
    for (int i = 0; models.size() < 200; ++i) {
        ModelSpec m;
        m.id = std::string(families[i % 5]) + "/model-" + std::to_string(i);
        m.label = "Model " + std::to_string(i);
        m.family = families[i % 5];
        // Each attribute cycles on its own modulus. Tier takes four values. Input prices run from
        // 0.05 to 0.85 and output prices from 0.2 to 2.6 per million. Context windows run from
        // 64,000 to 1,024,000. Every third model is multimodal and every even one reasons. The two
        // strengths always differ, because (i + 2) % 6 never equals i % 6.
        m.tier = static_cast<ModelTier>(i % 4);
        m.input_per_million_usd = 0.05 * (1 + i % 17);
        m.output_per_million_usd = 0.2 * (1 + i % 13);
        m.context_window = 64000u << (i % 5);
        m.multimodal = i % 3 == 0;
        m.reasoning = i % 2 == 0;
        m.strengths = {strengths[i % 6], strengths[(i + 2) % 6]};
        m.observed_latency_ms = 1000 + 37 * (i % 50);
        // Only even indices get statistics. For example, i = 6 gives 16 verified runs, 15
        // successes, 1 failure, 6 corrections, 2 consecutive failures, 0.32 USD and 40,000 ms over
        // 16 samples.
        if (i % 2 == 0) {
            CategoryPerf& perf = m.category_stats["finance:complex"];
            perf.verified_runs = 10 + i % 30;
            perf.verified_successes = perf.verified_runs - i % 5;
            perf.failures = i % 5;
            perf.corrections = i % 7;
            perf.consecutive_failures = i % 4;
            perf.total_cost_usd = 0.02 * perf.verified_runs;
            perf.total_latency_ms = 2500ull * perf.verified_runs;
            perf.latency_samples = perf.verified_runs;
            // The same record is copied under two more keys, so each of these models carries three
            // entries to look through.
            m.category_stats["office:simple"] = perf;
            m.category_stats["general:moderate"] = perf;
        }
        models.push_back(std::move(m));
    }
    return models;
}

void select_over_200_models(benchmark::State& state, const char* selection) {
    // The registry, the analysis and the request are all built before timing. Each iteration runs
    // select_model on identical inputs.
    const std::vector<ModelSpec> models = large_registry();
    RequestAnalysis analysis;
    analysis.domain = Domain::Finance;
    analysis.complexity = Complexity::Complex;
    analysis.risk = Risk::High;
    analysis.needs_reasoning = true;
    analysis.deliverables = {DeliverableKind::Xlsx, DeliverableKind::Docx};
    RouteRequest request;
    request.selection = selection;
    request.role = "orchestrator";
    request.request = long_request(600);
    request.mode = "acceptEdits";
    request.budget_usd = 2.0;
    request.context_tokens = 24000;
    request.needs_tool_calling = true;
    for (auto _ : state) benchmark::DoNotOptimize(select_model(models, analysis, {}, request));
}
// The three captures differ only in the selection string: the two "auto" forms and one fixed model
// id.
BENCHMARK_CAPTURE(select_over_200_models, balanced, "auto")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select_over_200_models, expert, "auto:expert")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select_over_200_models, manual, "openai/gpt-6.2-sol")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brisken

BENCHMARK_MAIN();
