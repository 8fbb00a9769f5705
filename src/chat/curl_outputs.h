#pragma once
// Collecting everything a curl child writes while waiting for its end. With a
// stop flag, another thread can cut the wait short: curl is killed and what
// it wrote so far is still returned.
#include <atomic>
#include <chrono>
#include <expected>
#include <string>

#include "platform/proc.h"

namespace brisken {

struct CurlOutputs {
    int status = 0;   // raw wait status (a signal after a kill)
    std::string out;  // every byte of standard output
    std::string err;  // every byte of standard error
};

inline constexpr std::chrono::milliseconds curl_poll_interval{20};

// Reads both pipes on two scoped threads while polling the child every 20 ms;
// when `stop` is set, sends SIGKILL, closes its input and waits. Returns only
// after both readers have finished. Closes the child's pipe ends.
std::expected<CurlOutputs, std::string> read_curl_outputs(proc::Child& child, const std::atomic<bool>& stop);

// The ordinary wait: both pipes drained concurrently, then the exit status.
std::expected<CurlOutputs, std::string> collect_curl_outputs(proc::Child& child);

// Closes one of a child's pipe ends, if still open, and marks it closed.
void close_pipe_end(int& fd);

// Reads a descriptor to its end; the operating system's text on a read error.
std::expected<std::string, std::string> read_fd_to_end(int fd);

}  // namespace brisken
