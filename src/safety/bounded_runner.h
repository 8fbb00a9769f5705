#pragma once
// Runs a system program under a deadline and with a byte cap on each output
// stream. Output is always drained (bytes past a cap are read and dropped), the
// whole process tree is killed at the deadline, and a descendant that keeps a
// pipe open holds the caller for a short grace period at most.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/chan.h"
#include "platform/proc.h"

namespace brisken {

struct CommandOutput {
    std::string stdout;         // first bytes up to the cap, invalid UTF-8 replaced
    std::string stderr;         // the same for standard error
    std::optional<int> status;  // raw wait status; absent when waiting failed
    bool timed_out = false;     // the deadline was reached and the tree killed
};

// Shared by the runner and one reader thread, which may outlive the run.
struct CaptureBuffer {
    std::mutex mutex;
    std::string bytes;  // guarded by mutex; never longer than the reader's cap
};

struct CaptureDone {};

// (pid, parent pid), as `ps -axo pid=,ppid=` lists them.
using ProcessTable = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Starts `command` with no input, waits at most `seconds` and returns what it
// wrote. The error text, when it cannot start: "Impossible de lancer la commande : …".
std::expected<CommandOutput, std::string> run_bounded(proc::Command command, std::uint64_t seconds,
                                                      std::size_t stdout_cap, std::size_t stderr_cap);

// Body of a reader thread: reads `fd` to its end, keeps at most `cap` bytes in
// `buffer`, signals `done`, then closes `fd`.
void capture_pipe(int fd, std::shared_ptr<CaptureBuffer> buffer, std::size_t cap, chan::Sender<CaptureDone> done);

// The bytes kept so far, decoded as UTF-8 with replacement.
std::string captured_text(CaptureBuffer& buffer);

// SIGKILL to `pid` and all its descendants, parents before children; errors ignored.
void kill_process_tree(pid_t pid);

// Lines that do not read as two unsigned 32-bit numbers are skipped.
ProcessTable parse_process_table(std::string_view text);

// `root` then its descendants breadth-first, each once; the order of the kill.
std::vector<std::uint32_t> process_tree(std::uint32_t root, const ProcessTable& table);

// The text that the agent's command tool returns to the model.
std::string format_command_result(const CommandOutput& output, std::uint64_t timeout_seconds);

}  // namespace brisken
