#pragma once
// What each chat reply consumed, fed into the request's running totals, the
// turn's shared budget and the machine's daily budget; and, for blocking
// calls made inside a running mission, reported to the window as a "usage"
// event line.
#include <cstdint>
#include <memory>

#include "engine/budget.h"
#include "platform/json.h"

namespace brisken {

// Held by the agent loop or the sub-agent that made the calls.
struct UsageCounters {
    std::uint64_t tokens = 0;
    double cost = 0.0;
    std::shared_ptr<MissionBudget> budget;  // the turn's, when the caller works for one
};

// Adds the reply's usage to the totals, to the budget (atomically) and, when
// anything was used, to the daily budget.
void add_response_usage(UsageCounters& counters, const json::Value& reply);

// The "usage" event's data: the compact JSON text {"cost":…,"tokens":…}, the
// cost null when it is not a finite number.
json::Value usage_event_data(std::uint64_t tokens, double cost);

// Writes the reply's usage as a "usage" event line, unless nothing was used.
void emit_usage_event(const json::Value& reply);

}  // namespace brisken
