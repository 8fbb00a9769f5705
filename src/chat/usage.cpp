/*
 * Turns one reply's usage, as reply_usage reads it, into running totals and into "usage" event
 * lines. add_response_usage feeds up to three places: the caller's counters, the shared budget's
 * atomics when one is set, and the daily record. emit_usage_event only writes the line.
 */
#include "chat/usage.h"

#include <cmath>

#include "chat/worker.h"

namespace brisken {

void add_response_usage(UsageCounters& counters, const json::Value& reply) {
    const ReplyUsage usage = reply_usage(reply);
    counters.tokens += usage.tokens;
    counters.cost += usage.cost;
    if (counters.budget) {
        if (usage.tokens != 0) counters.budget->tokens.fetch_add(usage.tokens, std::memory_order_relaxed);
        if (const std::uint64_t micro = cost_to_micro_usd(usage.cost); micro != 0)
            counters.budget->cost_micro_usd.fetch_add(micro, std::memory_order_relaxed);
    }
    if (usage.tokens != 0 || usage.cost > 0) record_daily_usage(usage.tokens, usage.cost);
}

json::Value usage_event_data(std::uint64_t tokens, double cost) {
    const json::Value cost_value = std::isfinite(cost) ? json::Value(cost) : json::Value(nullptr);
    return json::dump_compact(json::Value{{"cost", cost_value}, {"tokens", tokens}});
}

void emit_usage_event(const json::Value& reply) {
    const ReplyUsage usage = reply_usage(reply);
    // A NaN cost fails the "> 0" test, so a reply with no tokens and a NaN, zero or negative cost
    // writes no line.
    if (usage.tokens == 0 && !(usage.cost > 0)) return;
    emit_event_line("usage", usage_event_data(usage.tokens, usage.cost));
}

}  // namespace brisken
