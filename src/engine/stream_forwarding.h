#pragma once
// How the streamed chat call reaches the sink of the turn that runs it, and
// the sinks of the turns that run outside a worker (phone jobs, the router
// benchmark).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/events.h"
#include "platform/json.h"

namespace brisken {

// Marks the call as streamed (`streamed`, owned by the transport) and as
// shown (`shown`, owned by the loop), then emits the text as a JSON string.
// Once either is set, a failure of the call is no longer worth repeating.
void forward_stream_event(bool& streamed, bool& shown, EventSink& sink, std::string_view kind, std::string_view text);

using StreamForwarder = void (*)(bool& streamed, bool& shown, EventSink& sink, std::string_view kind,
                                 std::string_view text);

// What one router-benchmark run gathers from its events.
struct BenchSink {
    std::string final_text;
    std::uint64_t tokens = 0;
    double cost_usd = 0.0;
    std::uint32_t escalations = 0;
};

// "usage" adds tokens and cost (a JSON text is parsed first), "route" keeps
// the number of escalations, "text" keeps the latest answer; the rest is ignored.
void accumulate_bench_event(BenchSink& bench, std::string_view kind, const json::Value& data);

// The benchmark's EventSink: each event is tallied under the sink's lock.
class BenchEventSink : public EventSink {
public:
    void emit(std::string kind, json::Value data) override;
    BenchSink totals() const;

private:
    mutable std::mutex m_mutex;
    BenchSink m_bench;  // guarded by m_mutex
};

// A phone job's sink is the companion's `apply_mobile_job_event` bound to
// its job; the sink holds itself exclusively for each whole event, so one
// event is never applied from within the handling of another.
using MobileJobEventHandler = std::function<void(std::string_view kind, const json::Value& data)>;

class MobileJobEventSink : public EventSink {
public:
    explicit MobileJobEventSink(MobileJobEventHandler handler) : m_handler(std::move(handler)) {}
    void emit(std::string kind, json::Value data) override;

private:
    std::mutex m_mutex;
    MobileJobEventHandler m_handler;  // called under m_mutex
};

}  // namespace brisken
