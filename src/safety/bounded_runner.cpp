/*
 * Runs a child program with input closed and both outputs piped, and hands each pipe to a detached
 * reader thread that keeps at most a capped number of bytes. The caller polls the child until it
 * exits or the deadline passes; at the deadline it lists every process with ps, walks the child's
 * descendants breadth-first and kills them. It then waits a bounded time for each reader before
 * copying what was kept. Each reader shares its buffer through a shared_ptr, so a reader still
 * blocked on a pipe that a descendant keeps open can outlive the run without dangling.
 */
#include "safety/bounded_runner.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "platform/text.h"

namespace brisken {
namespace {

using Clock = std::chrono::steady_clock;

// How often wait_until checks the child; a kill may land up to about this long after the deadline.
constexpr auto poll_interval = std::chrono::milliseconds(20);
// The wait for each reader once the child has ended; the two readers are awaited one after the
// other.
constexpr auto reader_grace = std::chrono::milliseconds(1500);
constexpr std::size_t read_block_size = 8192;
// Only quoted in the timeout message; nothing in this file enforces it.
constexpr std::uint64_t longest_timeout_offered = 900;

// Far enough to mean "never" without overflowing the clock.
constexpr std::uint64_t unbounded_seconds = std::uint64_t{100} * 365 * 24 * 3600;

// For example, 100 years is 3,153,600,000 s; at or above that the deadline is the clock's maximum,
// which wait_until never reaches, and now() plus a huge value cannot overflow.
Clock::time_point deadline_after(std::uint64_t seconds) {
    if (seconds >= unbounded_seconds) return Clock::time_point::max();
    return Clock::now() + std::chrono::seconds(seconds);
}

// `done` receives once the reader has drained its pipe; it is optional so that a Capture can be
// built before the channel exists.
struct Capture {
    std::shared_ptr<CaptureBuffer> buffer = std::make_shared<CaptureBuffer>();
    std::optional<chan::Receiver<CaptureDone>> done;
};

// Takes ownership of `fd` whatever happens; closes it itself if no thread starts.
std::expected<Capture, std::string> start_capture(int fd, std::size_t cap) {
    // The channel is made before the thread so the thread can own the sender and the Capture the
    // receiver.
    Capture capture;
    auto [sender, receiver] = chan::channel<CaptureDone>();
    capture.done.emplace(std::move(receiver));
    try {
        std::thread(capture_pipe, fd, capture.buffer, cap, std::move(sender)).detach();
    } catch (const std::system_error& error) {
        ::close(fd);
        return std::unexpected(fmt::format("Impossible de lire la sortie de la commande : {}", error.what()));
    }
    return capture;
}

// A reader that does not finish within the grace period is abandoned; the text kept so far is
// used.
void await_reader(Capture& capture) {
    if (capture.done) capture.done->recv_for(reader_grace);
}

struct Ending {
    std::optional<int> status;
    bool timed_out = false;
};

// The tree walk includes `pid` itself, and the direct SIGKILL reaches the child even when ps
// fails. The blocking wait then reaps it. The result always says timed out; run_bounded's error
// paths discard it.
Ending kill_and_reap(pid_t pid) {
    kill_process_tree(pid);
    ::kill(pid, SIGKILL);
    auto status = proc::wait(pid);
    return {status ? std::optional<int>(*status) : std::nullopt, true};
}

Ending wait_until(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        // A failed wait gives an ending with no status and no timeout; an exited child gives its
        // raw status.
        auto state = proc::try_wait(pid);
        if (!state) return {};
        if (*state) return {**state, false};
        if (Clock::now() >= deadline) return kill_and_reap(pid);
        std::this_thread::sleep_for(poll_interval);
    }
}

// Uses /bin/ps when it is a regular file; otherwise the bare name is left to the program search.
std::string ps_program() {
    std::error_code error;
    if (std::filesystem::is_regular_file("/bin/ps", error)) return "/bin/ps";
    return "ps";
}

std::optional<std::uint32_t> parse_process_id(std::string_view field) {
    // from_chars refuses a leading '+', so it is dropped first; "12a" or a value above 4294967295
    // gives nothing.
    if (field.starts_with('+')) field.remove_prefix(1);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

constexpr std::string_view whitespace = " \t\n\v\f\r";

// For example, "  12   1" gives "12" and "1"; a blank line gives no field.
std::vector<std::string_view> split_whitespace(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = line.find_first_not_of(whitespace);
    while (start != std::string_view::npos) {
        const std::size_t end = std::min(line.find_first_of(whitespace, start), line.size());
        fields.push_back(line.substr(start, end - start));
        start = line.find_first_not_of(whitespace, end);
    }
    return fields;
}

// Ids that cannot name a single process: kill() would read them as "our
// group", "every process" or a process group.
bool is_killable(std::uint32_t pid) { return pid > 1 && pid <= static_cast<std::uint32_t>(INT_MAX); }

}  // namespace

std::expected<CommandOutput, std::string> run_bounded(proc::Command command, std::uint64_t seconds,
                                                      std::size_t stdout_cap, std::size_t stderr_cap) {
    // Input is closed so that a child waiting for input gets end of file at once instead of
    // hanging until the deadline.
    command.in = proc::Stdio::Null;
    command.out = proc::Stdio::Pipe;
    command.err = proc::Stdio::Pipe;
    auto child = proc::spawn(command);
    if (!child) return std::unexpected(fmt::format("Impossible de lancer la commande : {}", child.error()));

    // If the first reader cannot start, the error pipe has no owner yet, so it is closed here, and
    // the child is killed and reaped so that no process is left behind.
    auto out_capture = start_capture(child->out, stdout_cap);
    if (!out_capture) {
        ::close(child->err);
        kill_and_reap(child->pid);
        return std::unexpected(out_capture.error());
    }
    auto err_capture = start_capture(child->err, stderr_cap);
    if (!err_capture) {
        // The stdout reader is already running; killing the child ends its writes.
        kill_and_reap(child->pid);
        return std::unexpected(err_capture.error());
    }

    // Readers are awaited only after the child ends, so output written just before exit is still
    // collected.
    const Ending ending = wait_until(child->pid, deadline_after(seconds));
    await_reader(*out_capture);
    await_reader(*err_capture);
    return CommandOutput{captured_text(*out_capture->buffer), captured_text(*err_capture->buffer), ending.status,
                         ending.timed_out};
}

// Reading continues past the cap and after a failed allocation so that the child never blocks on a
// full pipe; those bytes are dropped.
void capture_pipe(int fd, std::shared_ptr<CaptureBuffer> buffer, std::size_t cap, chan::Sender<CaptureDone> done) {
    std::array<char, read_block_size> block;
    bool keeping = true;
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        // A read interrupted by a signal is retried; end of file or any other error ends the loop.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (!keeping) continue;
        std::lock_guard lock(buffer->mutex);
        // `room` never underflows: with cap 10 and 8 bytes kept, a block of 8192 appends 2 bytes;
        // after that every block appends 0.
        const std::size_t room = cap - std::min(cap, buffer->bytes.size());
        try {
            buffer->bytes.append(block.data(), std::min(room, static_cast<std::size_t>(got)));
        } catch (const std::bad_alloc&) {
            // Keep what fits in memory and go on draining so the child is not blocked.
            keeping = false;
        }
    }
    // Done is sent before the descriptor is closed.
    done.send(CaptureDone{});
    ::close(fd);
}

// The bytes are copied under the lock and decoded outside it, so the reader is not held up by
// decoding.
std::string captured_text(CaptureBuffer& buffer) {
    std::string bytes;
    {
        std::lock_guard lock(buffer.mutex);
        bytes = buffer.bytes;
    }
    return text::decode_lossy(bytes);
}

void kill_process_tree(pid_t pid) {
    // Ids 0 and 1, and negative ids, are left alone.
    if (pid <= 1) return;
    // "pid=,ppid=" prints no header line, so each line is one pair of numbers.
    proc::Command ps{.program = ps_program(), .args = {"-axo", "pid=,ppid="}};
    auto listing = proc::run(std::move(ps));
    // If ps cannot run, the table is empty and the tree is just `pid`.
    const ProcessTable table =
        listing ? parse_process_table(text::decode_lossy(listing->out)) : ProcessTable{};
    for (const std::uint32_t member : process_tree(static_cast<std::uint32_t>(pid), table)) {
        if (is_killable(member)) ::kill(static_cast<pid_t>(member), SIGKILL);
    }
}

ProcessTable parse_process_table(std::string_view text) {
    ProcessTable table;
    std::size_t start = 0;
    // The last line needs no line feed; `start` steps past each line feed to the next line.
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const auto fields = split_whitespace(text.substr(start, end - start));
        start = end + 1;
        if (fields.size() < 2) continue;
        const auto pid = parse_process_id(fields[0]);
        const auto parent = parse_process_id(fields[1]);
        if (pid && parent) table.emplace_back(*pid, *parent);
    }
    return table;
}

// Breadth-first: each listed parent is matched against the whole table. The `listed` set stops
// repeats and loops. For example, root 2 with {(5,2),(7,5),(9,3)} gives [2,5,7].
std::vector<std::uint32_t> process_tree(std::uint32_t root, const ProcessTable& table) {
    std::vector<std::uint32_t> tree{root};
    std::unordered_set<std::uint32_t> listed{root};
    for (std::size_t next = 0; next < tree.size(); ++next) {
        const std::uint32_t parent = tree[next];
        for (const auto& [pid, parent_pid] : table) {
            if (parent_pid == parent && listed.insert(pid).second) tree.push_back(pid);
        }
    }
    return tree;
}

std::string format_command_result(const CommandOutput& output, std::uint64_t timeout_seconds) {
    // Partial output is shown after the timeout notice.
    if (output.timed_out) {
        return fmt::format(
            "Commande interrompue après {} s (délai maximal atteint). Pour un serveur ou une tâche longue, "
            "demandez à l’utilisateur de la lancer dans l’onglet Terminal, ou relancez avec `timeout_seconds` "
            "plus grand (maximum {}).\nSortie avant interruption :\n{}\n{}",
            timeout_seconds, longest_timeout_offered, output.stdout, output.stderr);
    }
    // "statut inconnu" appears when no wait status was obtained.
    const std::string status = output.status ? proc::exit_status_text(*output.status) : "statut inconnu";
    return fmt::format("Statut : {}\n{}\n{}", status, output.stdout, output.stderr);
}

}  // namespace brisken
