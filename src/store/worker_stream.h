#pragma once
// Follows a streaming child from the window without blocking it: the chat
// worker, whose standard output carries event lines, and terminal commands,
// whose lines are plain text. A reader thread turns the output into typed
// updates on a channel, waits for the child's exit, adds a closing note that
// depends on the outcome, and ends with `Done`. It shares nothing with the
// window but the channel and the child handle.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/chan.h"
#include "platform/json.h"
#include "router/route_trace.h"
#include "store/session.h"

namespace brisken {

namespace worker_update {
struct History {
    std::vector<json::Value> messages;  // the turn's chat messages, verbatim
    bool operator==(const History&) const = default;
};
struct Plan {
    std::vector<PlanStep> steps;
    bool operator==(const Plan&) const = default;
};
struct Delta {
    std::string text;  // a piece of the streamed reply
    bool operator==(const Delta&) const = default;
};
struct Thinking {
    std::string text;  // a piece of streamed reasoning
    bool operator==(const Thinking&) const = default;
};
struct Stats {
    std::string text;
    bool operator==(const Stats&) const = default;
};
struct Route {
    MissionRouteTrace trace;  // the whole trace: each one replaces the previous
    bool operator==(const Route&) const = default;
};
struct Usage {
    std::uint64_t tokens = 0;
    double cost = 0;  // US dollars
    bool operator==(const Usage&) const = default;
};
struct Text {
    std::string text;  // a complete reply, or one output line of a plain command
    bool operator==(const Text&) const = default;
};
struct Tool {
    std::string text;  // tool activity, the child's error output, or a closing note
    bool operator==(const Tool&) const = default;
};
struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};
struct Done {
    bool operator==(const Done&) const = default;
};
}  // namespace worker_update

using WorkerUpdate = std::variant<worker_update::History, worker_update::Plan, worker_update::Delta,
                                  worker_update::Thinking, worker_update::Stats, worker_update::Route,
                                  worker_update::Usage, worker_update::Text, worker_update::Tool,
                                  worker_update::Error, worker_update::Done>;

enum class StreamMode {
    Events,  // the chat worker: one JSON event line per line
    Plain,   // shell commands: every line is text
};

// One streamed child that leads a process group of its own, shared by its
// starter (who may stop it) and its reader thread (who collects its exit).
class ChildHandle {
public:
    explicit ChildHandle(pid_t pid) : m_pid(pid) {}
    ChildHandle(const ChildHandle&) = delete;
    ChildHandle& operator=(const ChildHandle&) = delete;

    pid_t pid() const { return m_pid; }

    // The recorded raw wait status, else asks the system without blocking and
    // records what it says; nullopt while the child runs.
    std::expected<std::optional<int>, std::string> poll_exit();
    std::optional<int> exit_status() const;

    // Signals the child's whole process group (what it started included).
    // Does nothing once its exit is recorded: the id may belong to another
    // process by then.
    void signal_group(int signal);

private:
    const pid_t m_pid;
    mutable std::mutex m_mutex;
    std::optional<int> m_status;  // guarded by m_mutex
};

// Thread body. Owns both descriptors from now on and closes them. Reads the
// output to its end, waits for the exit, sends the closing note, then `Done`,
// always last. Updates the window no longer receives are dropped; the reading
// goes on to the end all the same.
void read_worker_stream(chan::Sender<WorkerUpdate> updates, std::shared_ptr<ChildHandle> child, int stderr_fd,
                        int stdout_fd, StreamMode mode);

// Thread body started by read_worker_stream: the first 65,536 bytes of the
// error output, decoded with replacement and trimmed, as one `Tool` update
// when not empty. The rest is read and dropped so the child never meets a
// closed pipe; closes the descriptor.
void read_error_stream(chan::Sender<WorkerUpdate> updates, int stderr_fd);

}  // namespace brisken
