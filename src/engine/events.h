#pragma once
// The one stream by which a running mission reports progress. Producers (the
// orchestrator, the agent loop, the streaming transport) write into a sink and
// behave the same whichever sink it is: worker lines, a phone job, the bench.
#include <string>

#include "platform/json.h"

namespace brisken {

// Kinds: "delta", "thinking_delta", "text", "tool", "plan", "route", "stats",
// "usage", "history", "error".
struct EngineEvent {
    std::string kind;
    json::Value data;
    bool operator==(const EngineEvent&) const = default;
};

class EventSink {
public:
    virtual ~EventSink() = default;
    // Takes ownership of `data`; never reports a failure to the emitter.
    virtual void emit(std::string kind, json::Value data) = 0;
};

}  // namespace brisken
