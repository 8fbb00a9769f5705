/*
 * Wires the router benchmark to the mission engine. One hook runs each case as a whole
 * orchestrator turn; the other counts the steps of the structured plan the engine would build for
 * it.
 */
#include "engine/bench_services.h"

#include "engine/mission_services.h"
#include "engine/orchestrator.h"

namespace brisken {

BenchServices engine_bench_services() {
    BenchServices services;
    services.run_mission = [](const Session& session, std::string_view prompt, std::string_view mode,
                              std::string_view selection, std::string_view key, EventSink& sink) {
        // Each case runs as the "orchestrator" with the fourth argument left empty.
        return run_mission(session, prompt, {}, mode, selection, "orchestrator", key, sink);
    };
    services.planned_steps = [](std::string_view request, const RequestAnalysis& analysis,
                                const RouteDecision& decision, const std::vector<ModelSpec>& models) {
        const auto plan = mission_services::build_mission_plan(request, analysis, decision, models, {});
        // A plan that cannot be built counts as zero steps, so the benchmark gets a number rather
        // than an error.
        return plan ? static_cast<std::uint64_t>(plan->steps.size()) : std::uint64_t{0};
    };
    return services;
}

}  // namespace brisken
