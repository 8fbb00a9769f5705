/*
 * Starts child processes with posix_spawn and exchanges data with them over pipes. spawn resolves
 * the program on the child's search path, has wire_stream add a file action, and for piped streams
 * a pipe, for each standard stream, resets signal state through SpawnAttributes, then builds argv
 * and the environment. Fd owners close every descriptor not handed to the caller on each return
 * path. run builds on spawn: it polls the nonblocking pipes with SIGPIPE blocked for the thread
 * until all are closed, then waits for the child. The rest wait for children, describe wait
 * statuses and read or write a whole descriptor.
 */
#include "platform/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <fmt/format.h>

// The process's own environment, copied into the child unless clear_env is set.
extern char** environ;

namespace brisken::proc {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// An owned descriptor, closed on every early return of spawn and run.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    // Closes the descriptor held now, then takes the other's; a self-move keeps the descriptor,
    // since release empties it before reset looks.
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// A pipe end landing on 0, 1 or 2 (when the parent runs with a standard
// stream closed) could be overwritten by another stream's dup2 in the child.
std::expected<Fd, int> above_standard_streams(Fd fd) {
    // A descriptor already above the standard streams is kept as is. Otherwise F_DUPFD_CLOEXEC
    // returns the lowest free descriptor from 3 up, still close-on-exec, and the low original
    // closes when the parameter `fd` is destroyed; if the copy fails, that original is closed too.
    if (fd.get() > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return std::unexpected(errno);
    return Fd(moved);
}

std::expected<Pipe, int> make_pipe() {
    std::array<int, 2> ends{};
    // Both ends are close-on-exec, so no child inherits them; the child's copy on 0, 1 or 2 comes
    // from a dup2 action, and dup2 clears that flag on its target.
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::unexpected(errno);
    Pipe pipe{Fd(ends[0]), Fd(ends[1])};
    // If either move fails, the ends still held by `pipe` or the already moved read end are closed
    // on return.
    auto read = above_standard_streams(std::move(pipe.read));
    if (!read) return std::unexpected(read.error());
    auto write = above_standard_streams(std::move(pipe.write));
    if (!write) return std::unexpected(write.error());
    return Pipe{std::move(*read), std::move(*write)};
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Every inherited entry whose name appears in `env` is dropped, whether `env` sets or removes it,
// then each set value is appended in the map's name order. For example env {HOME: nullopt, PATH:
// "/x"} drops both inherited variables and adds only PATH=/x.
std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> entries;
    if (!command.clear_env) {
        for (char** entry = environ; entry && *entry; ++entry) {
            if (!command.env.contains(std::string(name_of(*entry)))) entries.emplace_back(*entry);
        }
    }
    for (const auto& [name, value] : command.env) {
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

std::optional<std::string> search_path_of(const Command& command) {
    // A PATH entry in `env` wins even when it removes PATH: its nullopt then sends spawn to
    // default_search_path rather than to the inherited PATH.
    if (const auto changed = command.env.find("PATH"); changed != command.env.end()) return changed->second;
    if (command.clear_env) return std::nullopt;
    if (const char* path = ::getenv("PATH")) return std::string(path);
    return std::nullopt;
}

std::string default_search_path() {
    // confstr reports the size including the terminating null, which the resize removes; 0 means
    // there is no value, hence the fixed fallback.
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size == 0) return "/bin:/usr/bin";
    std::string path(size, '\0');
    ::confstr(_CS_PATH, path.data(), size);
    path.resize(size - 1);
    return path;
}

bool is_executable_file(const std::string& path) {
    struct stat info{};
    // stat follows symbolic links; folders and other non-regular files are rejected before access
    // tests execute permission for the real user.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string find_on(std::string_view name, std::string_view search_path) {
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos) return std::string(name);
    std::size_t start = 0;
    // Each ':'-separated entry is tried in order, and the loop runs once past the last colon:
    // "a::b" gives a, an empty entry, then b; "a:" gives a then an empty entry; an empty search
    // path is a single empty entry.
    while (start <= search_path.size()) {
        const std::size_t end = std::min(search_path.find(':', start), search_path.size());
        const std::string_view folder = search_path.substr(start, end - start);
        // An empty entry is the current folder, as the shell reads PATH.
        std::string candidate = folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
        // A match in the current folder comes back as ./name, so every non-empty result holds a
        // slash.
        if (is_executable_file(candidate)) return folder.empty() ? "./" + candidate : candidate;
        start = end + 1;
    }
    return {};
}

class SpawnAttributes {
public:
    // A failed init is remembered: prepare returns it and the destructor skips destroy.
    SpawnAttributes() { m_error = ::posix_spawnattr_init(&m_attr); }
    ~SpawnAttributes() {
        if (m_error == 0) ::posix_spawnattr_destroy(&m_attr);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // SIGPIPE back at its default (we ignore it ourselves) and no signal
    // blocked, whatever the calling thread happens to block.
    int prepare(bool new_process_group) {
        if (m_error != 0) return m_error;
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigset_t mask;
        sigemptyset(&mask);
        // SETSIGDEF resets each signal in `defaults`, here only SIGPIPE, to its default in the
        // child, and SETSIGMASK gives the child the empty `mask`.
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (new_process_group) flags |= POSIX_SPAWN_SETPGROUP;
        if (int error = ::posix_spawnattr_setsigdefault(&m_attr, &defaults)) return error;
        if (int error = ::posix_spawnattr_setsigmask(&m_attr, &mask)) return error;
        // Process group 0 makes the child's own pid its group id; this setting only applies when
        // POSIX_SPAWN_SETPGROUP is among the flags.
        if (int error = ::posix_spawnattr_setpgroup(&m_attr, 0)) return error;
        return ::posix_spawnattr_setflags(&m_attr, flags);
    }

    const posix_spawnattr_t* get() const { return &m_attr; }

private:
    posix_spawnattr_t m_attr{};
    int m_error = 0;
};

class FileActions {
public:
    FileActions() { m_error = ::posix_spawn_file_actions_init(&m_actions); }
    ~FileActions() {
        if (m_error == 0) ::posix_spawn_file_actions_destroy(&m_actions);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    int error() const { return m_error; }

    void open_null(int target, int flags) {
        note(::posix_spawn_file_actions_addopen(&m_actions, target, "/dev/null", flags, 0));
    }
    void dup_to(int fd, int target) { note(::posix_spawn_file_actions_adddup2(&m_actions, fd, target)); }
    // File actions run in the order added, and spawn adds this one after the stream actions.
    void chdir(const std::filesystem::path& folder) {
        note(::posix_spawn_file_actions_addchdir_np(&m_actions, folder.c_str()));
    }

    const posix_spawn_file_actions_t* get() const { return &m_actions; }

private:
    // Only the first failure is kept; later actions are still attempted, and spawn reads error()
    // once after adding them all.
    void note(int error) {
        if (m_error == 0) m_error = error;
    }

    posix_spawn_file_actions_t m_actions{};
    int m_error = 0;
};

// Sets up one standard stream of the child; returns our end of its pipe.
std::expected<Fd, int> wire_stream(FileActions& actions, Stdio how, int target, std::vector<Fd>& child_ends) {
    switch (how) {
    case Stdio::Inherit:
        return Fd();
    case Stdio::Null:
        actions.open_null(target, target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        return Fd();
    case Stdio::Pipe: {
        auto pipe = make_pipe();
        if (!pipe) return std::unexpected(pipe.error());
        const bool child_reads = target == STDIN_FILENO;
        Fd& child_end = child_reads ? pipe->read : pipe->write;
        actions.dup_to(child_end.get(), target);
        // The child end stays open in child_ends until posix_spawn has copied it, then closes in
        // the parent when spawn returns.
        child_ends.push_back(std::move(child_end));
        return std::move(child_reads ? pipe->write : pipe->read);
    }
    }
    // Reached only for a value outside the three enumerators, which is then treated like Inherit.
    return Fd();
}

// The pointers aim into `texts`, which must outlive their use and not change size; the trailing
// null ends the list as exec expects.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Writes to a pipe whose reader may be gone must not kill us even where
// SIGPIPE was left at its default: block it for this thread and swallow the
// one the write raised.
class SigpipeBlocked {
public:
    // SIGPIPE is checked before blocking, so the destructor consumes only one that became pending
    // inside this scope, not one that was already waiting.
    SigpipeBlocked() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_only, &m_previous);
    }
    ~SigpipeBlocked() {
        sigset_t pending;
        sigpending(&pending);
        if (!m_was_pending && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            const timespec no_wait{};
            // A zero timeout takes the pending SIGPIPE without waiting, retried only when
            // interrupted.
            while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t m_previous{};
    bool m_was_pending = false;
};

std::string signal_text(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    if (!abbreviation) return fmt::format("{}", signal);
    return fmt::format("{} (SIG{})", signal, abbreviation);
}

void set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what is there into `sink`; false once the pipe reached its end or failed.
bool drain_available(int fd, std::string& sink) {
    std::array<char, 65536> block;
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got > 0) {
            sink.append(block.data(), static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // EAGAIN means the pipe is drained but still open (true); 0 bytes is its end, and any
        // other error also ends it (false).
        return got < 0 && errno == EAGAIN;
    }
}

// Writes what the pipe takes now; false once everything went or the reader is gone.
bool feed_available(int fd, std::string_view& remaining) {
    while (!remaining.empty()) {
        const ssize_t put = ::write(fd, remaining.data(), remaining.size());
        if (put >= 0) {
            // `remaining` is shortened in place, so run's `input` records what was written across
            // calls.
            remaining.remove_prefix(static_cast<std::size_t>(put));
            continue;
        }
        if (errno == EINTR) continue;
        // EAGAIN keeps the pipe (true); any other error, such as EPIPE once the child closed its
        // input, drops it (false).
        return errno == EAGAIN;
    }
    return false;
}

}  // namespace

std::expected<Child, std::string> spawn(const Command& command) {
    // Lookup uses the child's PATH; a name not found, or an empty name, gives ENOENT's message.
    const std::string program = find_on(command.program, search_path_of(command).value_or(default_search_path()));
    if (program.empty()) return std::unexpected(errno_text(ENOENT));

    FileActions actions;
    std::vector<Fd> child_ends;
    // On each early return below, the pipe ends made so far close through their Fd owners.
    auto in = wire_stream(actions, command.in, STDIN_FILENO, child_ends);
    if (!in) return std::unexpected(errno_text(in.error()));
    auto out = wire_stream(actions, command.out, STDOUT_FILENO, child_ends);
    if (!out) return std::unexpected(errno_text(out.error()));
    auto err = wire_stream(actions, command.err, STDERR_FILENO, child_ends);
    if (!err) return std::unexpected(errno_text(err.error()));
    if (command.cwd) actions.chdir(*command.cwd);
    if (actions.error() != 0) return std::unexpected(errno_text(actions.error()));

    SpawnAttributes attributes;
    if (int error = attributes.prepare(command.new_process_group)) return std::unexpected(errno_text(error));

    std::vector<std::string> argv_texts;
    argv_texts.reserve(command.args.size() + 1);
    argv_texts.push_back(command.program);
    argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_texts = child_environment(command);
    const std::vector<char*> argv = pointers_to(argv_texts);
    const std::vector<char*> envp = pointers_to(env_texts);

    pid_t pid = -1;
    if (int error = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data())) {
        return std::unexpected(errno_text(error));
    }
    // release hands the parent's ends to the caller, and streams without a pipe give -1;
    // child_ends close when this returns, leaving the child as their only holder.
    return Child{pid, in->release(), out->release(), err->release()};
}

std::expected<int, std::string> wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno_text(errno));
    }
    return status;
}

std::expected<std::optional<int>, std::string> try_wait(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) return status;
        if (waited == 0) return std::nullopt;
        if (errno != EINTR) return std::unexpected(errno_text(errno));
    }
}

std::string exit_status_text(int wait_status) {
    if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        return fmt::format("signal: {}{}", signal_text(WTERMSIG(wait_status)),
                           WCOREDUMP(wait_status) ? " (core dumped)" : "");
    }
    if (WIFSTOPPED(wait_status)) return fmt::format("stopped (not terminated) by signal: {}", signal_text(WSTOPSIG(wait_status)));
    if (WIFCONTINUED(wait_status)) return "continued";
    return fmt::format("unrecognized wait status: {}", wait_status);
}

std::optional<int> exit_code(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    return std::nullopt;
}

void signal_group(pid_t pgid, int signal) {
    // 0 and 1 would reach our own group or every process we may signal.
    if (pgid <= 1) return;
    ::kill(-pgid, signal);
}

// The command is taken by value, so forcing pipes here leaves the caller's copy unchanged; with
// empty input the caller's `in` setting, Null by default, stays.
std::expected<Output, std::string> run(Command command, std::string_view input) {
    command.out = Stdio::Pipe;
    command.err = Stdio::Pipe;
    if (!input.empty()) command.in = Stdio::Pipe;
    auto child = spawn(command);
    if (!child) return std::unexpected(child.error());

    Fd in(child->in);
    std::array<Fd, 2> outputs{Fd(child->out), Fd(child->err)};
    Output output;
    std::array<std::string*, 2> sinks{&output.out, &output.err};
    for (const Fd& fd : outputs) set_nonblocking(fd.get());
    if (in.get() >= 0) set_nonblocking(in.get());

    SigpipeBlocked sigpipe_blocked;
    std::string failure;
    while (in.get() >= 0 || outputs[0].get() >= 0 || outputs[1].get() >= 0) {
        // Closed entries hold -1, which poll skips with revents 0, so only open pipes are watched;
        // there is no timeout.
        std::array<pollfd, 3> watched{{{outputs[0].get(), POLLIN, 0}, {outputs[1].get(), POLLIN, 0}, {in.get(), POLLOUT, 0}}};
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            failure = errno_text(errno);
            break;
        }
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            // Any event counts, POLLHUP included, so a closed writer is read to its end and then
            // dropped.
            if (watched[i].revents != 0 && !drain_available(outputs[i].get(), *sinks[i])) outputs[i].reset();
        }
        // A child that stops reading early just does not get the rest of its input.
        if (watched[2].revents != 0 && !feed_available(in.get(), input)) in.reset();
    }
    // Closing our ends first lets a child blocked on them finish before we wait.
    in.reset();
    for (Fd& fd : outputs) fd.reset();

    // The child is waited for even after a poll failure, and that failure is reported ahead of any
    // wait error.
    auto status = wait(child->pid);
    if (!failure.empty()) return std::unexpected(failure);
    if (!status) return std::unexpected(status.error());
    output.status = *status;
    return output;
}

// Reads on past `cap` to the end and only stops keeping bytes; EAGAIN on a nonblocking descriptor
// waits in poll, and any other error returns what was kept.
std::string read_all(int fd, std::size_t cap) {
    std::string kept;
    std::array<char, 65536> block;
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got == 0) return kept;
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd readable{fd, POLLIN, 0};
                ::poll(&readable, 1, -1);
                continue;
            }
            return kept;
        }
        // Never underflows: with cap 10 and 8 bytes kept, room is 2, so a 5-byte read appends 2
        // and every later read appends none.
        const std::size_t room = cap - std::min(cap, kept.size());
        kept.append(block.data(), std::min(room, static_cast<std::size_t>(got)));
    }
}

bool write_all(int fd, std::string_view data) {
    // With SIGPIPE blocked, a reader that is gone shows up as an EPIPE failure from write instead
    // of a signal.
    SigpipeBlocked sigpipe_blocked;
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put >= 0) {
            data.remove_prefix(static_cast<std::size_t>(put));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            pollfd writable{fd, POLLOUT, 0};
            ::poll(&writable, 1, -1);
            continue;
        }
        return false;
    }
    return true;
}

void ignore_sigpipe() {
    struct sigaction action{};
    // Process-wide; children still start with SIGPIPE at its default through
    // SpawnAttributes::prepare.
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

std::string find_program(std::string_view name) {
    // Searches this process's PATH; a PATH set to the empty string searches only the current
    // folder.
    const char* path = ::getenv("PATH");
    return find_on(name, path ? std::string(path) : default_search_path());
}

}  // namespace brisken::proc
