/*
 * Drains a curl child's standard output and standard error, then returns them with the child's
 * wait status. PipeReader reads one descriptor to its end on its own thread and then closes it.
 * read_curl_outputs runs two readers while poll_until_end checks the child every
 * curl_poll_interval and kills it once the stop flag rises. collect_curl_outputs reads standard
 * output on the calling thread and standard error on one reader. Descriptors are held by
 * reference, so a close marks the child's own field -1.
 */
#include "chat/curl_outputs.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <thread>

#include "platform/fs.h"

namespace brisken {
namespace {

using ReadResult = std::expected<std::string, std::string>;

// One pipe read on its own thread; the pipe is closed when the read ends.
class PipeReader {
public:
    // m_fd refers to the child's own descriptor field, so closing it here also marks the child
    // record closed.
    explicit PipeReader(int& fd) : m_fd(fd) {}
    ~PipeReader() { join(); }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Thread creation throws std::system_error on failure. Returning false leaves m_fd open so
    // that finish can close it.
    bool start() {
        try {
            m_thread = std::thread([this] {
                m_result = read_fd_to_end(m_fd);
                ::close(m_fd);
                m_fd = -1;
            });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    // The bytes, the read error, or `missing` when the reader yielded nothing.
    ReadResult finish(std::string_view missing) {
        // The join comes first because the reader thread writes m_fd and m_result, and both may be
        // read only after it ends.
        join();
        if (m_fd >= 0) {  // never started
            ::close(m_fd);
            m_fd = -1;
        }
        // m_result is empty only when the thread never ran.
        if (!m_result) return std::unexpected(std::string(missing));
        return std::move(*m_result);
    }

private:
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }

    int& m_fd;
    std::thread m_thread;
    std::optional<ReadResult> m_result;
};

// This closes the input end as well, in case a failure came before the caller closed it.
std::expected<int, std::string> kill_and_wait(proc::Child& child) {
    ::kill(child.pid, SIGKILL);  // a failure here shows in the wait
    close_pipe_end(child.in);
    return proc::wait(child.pid);
}

// try_wait gives an empty inner value while the child runs. Stop is checked only after the child
// is seen still running, so a child that has already ended keeps its real exit status.
std::expected<int, std::string> poll_until_end(proc::Child& child, const std::atomic<bool>& stop) {
    while (true) {
        auto exited = proc::try_wait(child.pid);
        if (!exited) return std::unexpected(exited.error());
        if (*exited) return **exited;
        if (stop.load(std::memory_order_relaxed)) return kill_and_wait(child);
        std::this_thread::sleep_for(curl_poll_interval);
    }
}

// Both readers are joined before any error is returned, so no thread outlives the call. Errors are
// reported in the order status, output, error.
std::expected<CurlOutputs, std::string> gather(PipeReader& out_reader, PipeReader& err_reader,
                                               std::expected<int, std::string> status) {
    auto out = out_reader.finish("Lecture réseau interrompue");
    auto err = err_reader.finish("Diagnostic interrompu");
    if (!status) return std::unexpected(status.error());
    if (!out) return std::unexpected(out.error());
    if (!err) return std::unexpected(err.error());
    return CurlOutputs{*status, std::move(*out), std::move(*err)};
}

}  // namespace

void close_pipe_end(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The descriptor is read in 64 KiB blocks until end of file. A read interrupted by a signal is
// retried; any other error ends the read with the system's text.
std::expected<std::string, std::string> read_fd_to_end(int fd) {
    std::string bytes;
    std::array<char, 65536> block;
    while (true) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got == 0) return bytes;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fs::error_text(errno));
        }
        bytes.append(block.data(), static_cast<std::size_t>(got));
    }
}

std::expected<CurlOutputs, std::string> read_curl_outputs(proc::Child& child, const std::atomic<bool>& stop) {
    PipeReader out_reader(child.out);
    PipeReader err_reader(child.err);
    // If only the second start fails, the first reader is still blocked. Killing the child ends
    // its pipe, so finish can join that reader.
    if (!out_reader.start() || !err_reader.start()) {
        auto status = kill_and_wait(child);
        (void)status;
        return gather(out_reader, err_reader, std::unexpected("Lecture de curl impossible."));
    }
    return gather(out_reader, err_reader, poll_until_end(child, stop));
}

// Standard error is drained on a thread while standard output is read here. This keeps a full
// stderr pipe from stalling curl while this thread waits on stdout.
std::expected<CurlOutputs, std::string> collect_curl_outputs(proc::Child& child) {
    PipeReader err_reader(child.err);
    if (!err_reader.start()) {
        auto status = kill_and_wait(child);
        (void)status;
        close_pipe_end(child.out);
        return std::unexpected("Lecture de curl impossible.");
    }
    auto out = read_fd_to_end(child.out);
    close_pipe_end(child.out);
    auto err = err_reader.finish("Diagnostic interrompu");
    // The child is reaped only after both pipes have reached their end.
    auto status = proc::wait(child.pid);
    if (!out) return std::unexpected(out.error());
    if (!err) return std::unexpected(err.error());
    if (!status) return std::unexpected(status.error());
    return CurlOutputs{*status, std::move(*out), std::move(*err)};
}

}  // namespace brisken
