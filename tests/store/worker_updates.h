#pragma once
// Reading a streamed child's updates in tests: readable failure messages and
// a bounded wait for the whole sequence.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/chan.h"
#include "store/worker_stream.h"

namespace brisken::worker_update {

inline std::string shown_text(const std::string& text) {
    constexpr std::size_t shown = 160;
    if (text.size() <= shown) return json::Value(text).dump();
    return json::Value(text.substr(0, shown)).dump() + "… (" + std::to_string(text.size()) + " bytes)";
}

inline void PrintTo(const History& u, std::ostream* os) { *os << "History " << json::Value(u.messages).dump(); }
inline void PrintTo(const Plan& u, std::ostream* os) { *os << "Plan " << plan_steps_json(u.steps).dump(); }
inline void PrintTo(const Delta& u, std::ostream* os) { *os << "Delta " << shown_text(u.text); }
inline void PrintTo(const Thinking& u, std::ostream* os) { *os << "Thinking " << shown_text(u.text); }
inline void PrintTo(const Stats& u, std::ostream* os) { *os << "Stats " << shown_text(u.text); }
inline void PrintTo(const Route& u, std::ostream* os) { *os << "Route " << route_trace_to_json(u.trace).dump(); }
inline void PrintTo(const Usage& u, std::ostream* os) { *os << "Usage " << u.tokens << " tokens, " << u.cost << " $"; }
inline void PrintTo(const Text& u, std::ostream* os) { *os << "Text " << shown_text(u.text); }
inline void PrintTo(const Tool& u, std::ostream* os) { *os << "Tool " << shown_text(u.text); }
inline void PrintTo(const Error& u, std::ostream* os) { *os << "Error " << shown_text(u.text); }
inline void PrintTo(const Done&, std::ostream* os) { *os << "Done"; }

}  // namespace brisken::worker_update

namespace brisken::test {

// Every update until the reader drops its channel; a reader that never ends
// fails the test instead of hanging it.
inline std::vector<WorkerUpdate> drain_updates(chan::Receiver<WorkerUpdate>& updates,
                                               std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::vector<WorkerUpdate> received;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        chan::RecvStatus status{};
        auto update = updates.recv_for(deadline - std::chrono::steady_clock::now(), &status);
        if (update) {
            received.push_back(std::move(*update));
            continue;
        }
        EXPECT_EQ(status, chan::RecvStatus::Closed) << "the reader did not finish in time";
        return received;
    }
}

// The next update, or nullopt when none came in time.
inline std::optional<WorkerUpdate> next_update(chan::Receiver<WorkerUpdate>& updates,
                                               std::chrono::seconds limit = std::chrono::seconds(30)) {
    return updates.recv_for(limit);
}

}  // namespace brisken::test
