#pragma once
// What the router benchmark runs through the mission engine: each case as a
// whole turn of the orchestrator, and the size of the structured plan the
// engine would build for it.
#include "router/bench.h"

namespace brisken {

BenchServices engine_bench_services();

}  // namespace brisken
