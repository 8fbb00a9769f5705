#pragma once
// Child processes. Every child starts with SIGPIPE back at its default, every
// pipe end we keep is close-on-exec, and each child has exactly one owner that
// waits for it.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisken::proc {

enum class Stdio { Inherit, Null, Pipe };

struct Command {
    std::string program;  // a path, or a name looked up on PATH (the child's, when `env` changes it)
    std::vector<std::string> args;
    std::optional<std::filesystem::path> cwd;
    // Changes to the inherited environment: a value sets, nullopt removes.
    std::map<std::string, std::optional<std::string>> env;
    bool clear_env = false;  // start from an empty environment instead
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Inherit;
    Stdio err = Stdio::Inherit;
    bool new_process_group = false;  // the child leads a group of its own
};

// A started child. The pipe ends (or -1) belong to the caller, who closes them.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
};

// Error text: the operating system's message (for example for a missing program).
std::expected<Child, std::string> spawn(const Command& command);

// Blocking wait, retried when interrupted; the raw wait status.
std::expected<int, std::string> wait(pid_t pid);
// Non-blocking: nullopt while the child runs.
std::expected<std::optional<int>, std::string> try_wait(pid_t pid);

// "exit status: 3", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
std::string exit_status_text(int wait_status);
// Exit code of a normal exit, nullopt for a signal.
std::optional<int> exit_code(int wait_status);

// Sends `signal` to the whole process group led by `pgid`; errors ignored.
void signal_group(pid_t pgid, int signal);

struct Output {
    std::string out;  // raw bytes
    std::string err;  // raw bytes
    int status = 0;   // raw wait status
};

// Runs to completion, writing `input` to its standard input and draining both
// output pipes concurrently so neither side can block the other. Output and
// error are always piped; input is piped when `input` is not empty. Input the
// child never reads is dropped.
std::expected<Output, std::string> run(Command command, std::string_view input = {});

// Reads a descriptor to its end, keeping at most `cap` bytes and discarding
// the rest so the writer never dies of a closed pipe. Closes nothing.
std::string read_all(int fd, std::size_t cap = static_cast<std::size_t>(-1));

// Writes everything, retrying partial writes; false on failure (EPIPE included).
bool write_all(int fd, std::string_view data);

// Called once at start-up in every mode: a closed pipe is an error value, not a death.
void ignore_sigpipe();

// Finds `name` on PATH ("" when absent); a name holding "/" is returned unchanged.
std::string find_program(std::string_view name);

}  // namespace brisken::proc
