/*
 * Tests the process layer. spawn starts a Command and returns the child's pid and any piped
 * descriptors, and run also feeds input and collects both outputs with the wait status. wait,
 * try_wait, signal_group, read_all, write_all, find_program and the status helpers act on what
 * those calls return. shell wraps a script in /bin/sh -c, run_ok fails the test on an error and
 * returns an empty Output, and ScopedSigpipe sets SIGPIPE's disposition and restores it on
 * destruction. is_running reads the state letter from /proc, so a zombie counts as ended.
 */
#include "platform/proc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace brisken::proc {
namespace {

using test::ScratchDir;
using test::ScopedEnv;

Command shell(std::string script) { return Command{.program = "/bin/sh", .args = {"-c", std::move(script)}}; }

// value_or lets a failed run give an empty Output, so the test goes on to report mismatches
// instead of throwing.
Output run_ok(Command command, std::string_view input = {}) {
    auto output = run(std::move(command), input);
    EXPECT_TRUE(output.has_value()) << output.error();
    return output.value_or(Output{});
}

// Puts SIGPIPE at a chosen disposition for one test, as the program's modes
// (ignored) or a bare test binary (default) leave it.
class ScopedSigpipe {
public:
    // The previous action is saved so the destructor can restore it when the test ends.
    explicit ScopedSigpipe(void (*handler)(int)) {
        struct sigaction action{};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, &m_previous);
    }
    ~ScopedSigpipe() { sigaction(SIGPIPE, &m_previous, nullptr); }

private:
    struct sigaction m_previous{};
};

// Running, as opposed to gone or a zombie nobody reaped yet.
bool is_running(pid_t pid) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The name in parentheses may contain spaces or ')', so the last ')' is found; the state
    // letter comes two characters later, as 'S' in "123 (sh) S ...". Z and X mean zombie and dead.
    const auto after_name = line.rfind(')');
    return after_name != std::string::npos && after_name + 2 < line.size() && line[after_name + 2] != 'Z' &&
           line[after_name + 2] != 'X';
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (is_running(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Reads one byte at a time so nothing past the newline is consumed; it also stops at end of file
// or on error.
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

// A folder as the program gives Permission denied and a missing cwd stops the start; spawn and run
// must both report the plain system message.
TEST(Proc, reports_the_system_message_when_the_program_cannot_start) {
    ScratchDir dir;
    const struct {
        Command command;
        std::string message;
    } cases[] = {
        {Command{.program = "/nonexistent/brisken-program"}, "No such file or directory"},
        {Command{.program = "brisken-no-such-program-on-path"}, "No such file or directory"},
        {Command{.program = dir.path().string()}, "Permission denied"},
        {Command{.program = "/bin/sh", .cwd = dir / "missing"}, "No such file or directory"},
    };
    for (const auto& c : cases) {
        auto child = spawn(c.command);
        ASSERT_FALSE(child.has_value()) << c.command.program;
        EXPECT_EQ(child.error(), c.message) << c.command.program;
        auto output = run(c.command);
        ASSERT_FALSE(output.has_value());
        EXPECT_EQ(output.error(), c.message);
    }
}

TEST(Proc, starts_in_the_given_folder_with_the_environment_changes) {
    ScratchDir dir;
    ScopedEnv kept("BRISKEN_PROC_KEPT", "kept");
    ScopedEnv removed("BRISKEN_PROC_REMOVED", "present");
    Command command = shell("pwd; echo \"$BRISKEN_PROC_KEPT/$BRISKEN_PROC_SET/${BRISKEN_PROC_REMOVED-unset}\"");
    // A bare name is looked up on PATH.
    command.program = "sh";  // found on PATH
    command.cwd = dir.path();
    // A nullopt value removes the variable, so ${...-unset} prints unset, while the inherited and
    // the added variable reach the child.
    command.env = {{"BRISKEN_PROC_SET", "set"}, {"BRISKEN_PROC_REMOVED", std::nullopt}};
    const Output output = run_ok(command);
    // Compared with the canonical path, because the scratch path may pass through a symlink.
    EXPECT_EQ(output.out, fmt::format("{}\nkept/set/unset\n", std::filesystem::canonical(dir.path()).string()));
    EXPECT_EQ(exit_code(output.status), 0);

    const Output cleared =
        run_ok(Command{.program = "/usr/bin/env", .env = {{"ONLY", "this"}}, .clear_env = true});
    EXPECT_EQ(cleared.out, "ONLY=this\n");
}

TEST(Proc, looks_programs_up_on_the_path_the_child_receives) {
    ScratchDir dir;
    dir.write("bin/brisken-probe", "#!/bin/sh\necho probe\n");
    std::filesystem::permissions(dir / "bin/brisken-probe", std::filesystem::perms::owner_all);
    // The PATH is set only in the command's env, so the probe can be found only through the
    // child's PATH.
    const Output output = run_ok(Command{.program = "brisken-probe", .env = {{"PATH", (dir / "bin").string()}}});
    EXPECT_EQ(output.out, "probe\n");
}

TEST(Proc, finds_the_first_executable_file_on_the_path) {
    // first/tool lacks execute permission and second/tool is a folder, so third/tool must win over
    // fourth/tool.
    ScratchDir dir;
    dir.write("first/tool", "not executable");
    std::filesystem::create_directories(dir / "second/tool");
    dir.write("third/tool", "#!/bin/sh\n");
    std::filesystem::permissions(dir / "third/tool", std::filesystem::perms::owner_all);
    dir.write("fourth/tool", "#!/bin/sh\n");
    std::filesystem::permissions(dir / "fourth/tool", std::filesystem::perms::owner_all);
    const std::string path = fmt::format("{0}/first:{0}/second:{0}/third:{0}/fourth", dir.path().string());
    ScopedEnv env("PATH", path.c_str());

    EXPECT_EQ(find_program("tool"), (dir / "third/tool").string());
    // An unknown name or an empty one gives an empty string, and a name containing a slash is
    // returned without any search.
    EXPECT_EQ(find_program("brisken-absent"), "");
    EXPECT_EQ(find_program(""), "");
    EXPECT_EQ(find_program("relative/tool"), "relative/tool");
}

TEST(Proc, a_child_without_input_sees_its_end_at_once) {
    // With no input the child reads end of file at once, so cat exits instead of waiting.
    const Output output = run_ok(Command{.program = "/bin/cat"});
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(exit_code(output.status), 0);
    EXPECT_EQ(run_ok(Command{.program = "/bin/cat"}, "hello").out, "hello");
}

TEST(Proc, input_a_child_never_reads_is_dropped_without_harm) {
    // With SIGPIPE at its default, writing to the closed input would kill the test binary. 8 << 20
    // is 8 MiB, more than a pipe holds, so the write is still in progress when the shell closes
    // its input.
    ScopedSigpipe default_sigpipe(SIG_DFL);
    const std::string input(8 << 20, 'x');
    const Output output = run_ok(shell("exec 0<&-; echo done"), input);
    EXPECT_EQ(output.out, "done\n");
    EXPECT_EQ(exit_code(output.status), 0);
}

TEST(Proc, large_input_and_both_large_outputs_flow_at_once) {
    // 6 MiB of letters a to z repeating, so a dropped or misordered chunk would change the
    // comparison.
    std::string input(6 << 20, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
    // tee copies its input to both outputs, so feeding input and draining both outputs must
    // proceed together or each side fills its pipe and stalls.
    const Output teed = run_ok(shell("tee /dev/stderr"), input);
    EXPECT_EQ(teed.out.size(), input.size());
    EXPECT_TRUE(teed.out == input);
    EXPECT_TRUE(teed.err == input);

    // Standard error filled first: a reader that waits on standard output alone would hang.
    const Output reversed = run_ok(shell("head -c 5000000 /dev/zero >&2; head -c 4000000 /dev/zero"));
    EXPECT_EQ(reversed.err.size(), 5000000u);
    EXPECT_EQ(reversed.out.size(), 4000000u);
    EXPECT_EQ(exit_code(reversed.status), 0);
}

TEST(Proc, signalling_a_group_reaches_the_grandchildren) {
    // The shell prints the background sleep's pid on its own line, then waits for it.
    Command command = shell("sleep 30 & echo $!; wait");
    command.out = Stdio::Pipe;
    // The child leads a new group whose id is its pid, and the sleep inherits that group, so
    // signal_group reaches both.
    command.new_process_group = true;
    auto child = spawn(command);
    ASSERT_TRUE(child.has_value()) << child.error();
    const pid_t grandchild = std::stoi(read_line(child->out));
    EXPECT_EQ(getpgid(child->pid), child->pid);
    EXPECT_EQ(getpgid(grandchild), child->pid);

    signal_group(child->pid, SIGTERM);
    auto status = wait(child->pid);
    ::close(child->out);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(exit_status_text(*status), "signal: 15 (SIGTERM)");
    // 5 seconds against a 30-second sleep: only the group signal could end the grandchild that
    // soon.
    EXPECT_TRUE(gone_within(grandchild, std::chrono::seconds(5)));
}

TEST(Proc, children_start_with_sigpipe_at_its_default_and_no_signal_blocked) {
    // The parent ignores SIGPIPE and blocks SIGUSR1; the children must inherit neither.
    ScopedSigpipe ignored(SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);

    // grep prints the child's own SigIgn and SigBlk lines, hex bitmasks where signal n is bit n-1.
    const Output masks = run_ok(Command{.program = "/bin/grep", .args = {"^Sig\\(Ign\\|Blk\\)", "/proc/self/status"}});
    const Output killed = run_ok(shell("kill -PIPE $$; echo survived"));
    const Output pipeline = run_ok(shell("yes | head -c 1"));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    const auto mask_of = [&](std::string_view name) {
        const auto at = masks.out.find(name);
        // A missing line gives all bits set, which fails both checks below.
        return at == std::string::npos ? ~0ull : std::stoull(masks.out.substr(at + name.size()), nullptr, 16);
    };
    EXPECT_EQ(mask_of("SigIgn:") & (1ull << (SIGPIPE - 1)), 0u) << masks.out;
    EXPECT_EQ(mask_of("SigBlk:"), 0u) << masks.out;
    // kill -PIPE on itself ends the shell before echo runs, showing the default action is in
    // place.
    EXPECT_EQ(exit_status_text(killed.status), "signal: 13 (SIGPIPE)");
    EXPECT_EQ(killed.out, "");
    // With SIGPIPE ignored, yes would complain of a broken pipe on standard error.
    EXPECT_EQ(pipeline.out, "y");
    EXPECT_EQ(pipeline.err, "");
    EXPECT_EQ(exit_code(pipeline.status), 0);
}

TEST(Proc, waits_without_blocking_until_the_child_ends) {
    auto child = spawn(Command{.program = "/bin/sleep", .args = {"0.2"}});
    ASSERT_TRUE(child.has_value());
    // try_wait returns an error or an optional status; an empty inner value means the child is
    // still running.
    auto running = try_wait(child->pid);
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->has_value());
    std::optional<int> status;
    while (!status) {
        auto state = try_wait(child->pid);
        ASSERT_TRUE(state.has_value());
        status = *state;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(exit_code(*status), 0);
    // Once reaped, the pid can no longer be waited on, so both calls fail.
    EXPECT_FALSE(wait(child->pid).has_value());
    EXPECT_FALSE(try_wait(child->pid).has_value());
}

TEST(Proc, describes_wait_statuses) {
    // Statuses follow the wait encoding: the exit code in bits 8 to 15, the signal in the low 7
    // bits and 0x80 for a core dump. For example 3 << 8 is 768, exit 3, and SIGSEGV | 0x80 is 139.
    const struct {
        int status;
        std::string text;
        std::optional<int> code;
    } cases[] = {
        {0, "exit status: 0", 0},
        {3 << 8, "exit status: 3", 3},
        {255 << 8, "exit status: 255", 255},
        {SIGKILL, "signal: 9 (SIGKILL)", std::nullopt},
        {SIGTERM, "signal: 15 (SIGTERM)", std::nullopt},
        {SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)", std::nullopt},
        {SIGABRT | 0x80, "signal: 6 (SIGABRT) (core dumped)", std::nullopt},
        {SIGHUP, "signal: 1 (SIGHUP)", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exit_status_text(c.status), c.text);
        // exit_code is empty whenever a signal ended the process.
        EXPECT_EQ(exit_code(c.status), c.code) << c.text;
    }
}

TEST(Proc, describes_the_statuses_real_children_end_with) {
    const struct {
        std::string script;
        std::string text;
    } cases[] = {
        {"exit 3", "exit status: 3"},
        {"kill -KILL $$", "signal: 9 (SIGKILL)"},
        {"kill -TERM $$", "signal: 15 (SIGTERM)"},
    };
    for (const auto& c : cases) EXPECT_EQ(exit_status_text(run_ok(shell(c.script)).status), c.text) << c.script;
}

TEST(Proc, a_capped_read_keeps_draining_so_the_writer_finishes) {
    // 3000000 bytes are more than a pipe holds, so the writer would block unless read_all keeps
    // reading past its 100-byte cap.
    auto child = spawn(Command{.program = "/bin/sh", .args = {"-c", "head -c 3000000 /dev/zero; echo end >&2"},
                               .out = Stdio::Pipe, .err = Stdio::Pipe});
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(read_all(child->out, 100), std::string(100, '\0'));
    // end is written only after head finishes, so this read ends only if the capped read drained
    // standard output.
    EXPECT_EQ(read_all(child->err), "end\n");
    ::close(child->out);
    ::close(child->err);
    auto status = wait(child->pid);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(exit_status_text(*status), "exit status: 0");
}

TEST(Proc, writing_to_a_pipe_nobody_reads_fails_instead_of_killing_us) {
    // With SIGPIPE at its default, writing to the closed pipe would kill the test; write_all must
    // return false instead.
    ScopedSigpipe default_sigpipe(SIG_DFL);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ::close(ends[0]);
    EXPECT_FALSE(write_all(ends[1], "lost"));
    ::close(ends[1]);

    ASSERT_EQ(pipe(ends), 0);
    // 1 MiB is more than a pipe holds, so write_all must carry on through partial writes while the
    // thread drains.
    std::thread reader([&] { EXPECT_EQ(read_all(ends[0]).size(), 1u << 20); });
    EXPECT_TRUE(write_all(ends[1], std::string(1 << 20, 'z')));
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
}

TEST(Proc, signalling_group_zero_does_not_reach_our_own_group) {
    // In a forked process alone in its group, so a wrong kill(0) hits nobody else.
    const pid_t probe = fork();
    ASSERT_GE(probe, 0);
    // If either call signalled the child's own group, SIGTERM would end it instead of exit status
    // 0.
    if (probe == 0) {
        setpgid(0, 0);
        signal_group(0, SIGTERM);
        // -getpid() names the child's own group in kill's convention, and this must not reach it
        // either.
        signal_group(-getpid(), SIGTERM);
        _exit(0);
    }
    auto status = wait(probe);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(exit_status_text(*status), "exit status: 0");
}

}  // namespace
}  // namespace brisken::proc
