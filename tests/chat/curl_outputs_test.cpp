/*
 * Runs /bin/sh children in place of curl to test the helpers that drain a child's stdout and
 * stderr together and then wait for its exit status. read_curl_outputs also checks an atomic stop
 * flag while reading. When the flag is set it kills the child with SIGKILL and still returns the
 * bytes already read and the kill status. collect_curl_outputs does the same draining with no
 * flag. The tests cover ordinary exit, a flag set before the start, a flag raised mid-run, and a
 * child that closes its pipes before exiting.
 */
#include "chat/curl_outputs.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace brisken {
namespace {

using namespace std::chrono_literals;

// Spawns sh -c with stdin from null and both outputs piped, as the readers expect.
proc::Child start_shell(std::string script) {
    auto child = proc::spawn(proc::Command{.program = "/bin/sh",
                                           .args = {"-c", std::move(script)},
                                           .in = proc::Stdio::Null,
                                           .out = proc::Stdio::Pipe,
                                           .err = proc::Stdio::Pipe});
    EXPECT_TRUE(child) << child.error();
    return *child;
}

// Large enough on both streams that reading them one after the other would block.
constexpr std::string_view chatty_script =
    "i=0; while [ $i -lt 4000 ]; do echo \"out line $i with some padding to make it longer\"; "
    "echo \"err line $i with some padding too\" >&2; i=$((i+1)); done; exit 3";

// Exit code 3, the first and last stdout lines, the last stderr line, and exactly 4000 newlines
// together show that no byte was lost on either stream.
void expect_chatty_outputs(const CurlOutputs& outputs) {
    EXPECT_EQ(proc::exit_code(outputs.status), 3);
    EXPECT_TRUE(outputs.out.starts_with("out line 0 "));
    EXPECT_TRUE(outputs.out.ends_with("out line 3999 with some padding to make it longer\n"));
    EXPECT_TRUE(outputs.err.ends_with("err line 3999 with some padding too\n"));
    EXPECT_EQ(std::count(outputs.out.begin(), outputs.out.end(), '\n'), 4000);
}

TEST(ReadCurlOutputs, a_child_that_ends_by_itself_gives_its_status_and_every_byte) {
    std::atomic<bool> stop{false};
    proc::Child child = start_shell(std::string(chatty_script));
    auto outputs = read_curl_outputs(child, stop);
    ASSERT_TRUE(outputs) << outputs.error();
    expect_chatty_outputs(*outputs);
}

TEST(CollectCurlOutputs, drains_both_pipes_without_a_stop_flag) {
    proc::Child child = start_shell(std::string(chatty_script));
    auto outputs = collect_curl_outputs(child);
    ASSERT_TRUE(outputs) << outputs.error();
    expect_chatty_outputs(*outputs);
}

// With the flag already true, the child is killed at the first check. The 5 s bound is far below
// the 30 s sleep.
TEST(ReadCurlOutputs, a_flag_already_set_kills_at_the_first_check) {
    std::atomic<bool> stop{true};
    // exec makes sleep replace the shell, so the SIGKILL lands on the process that holds the pipes
    // open.
    proc::Child child = start_shell("echo early; exec sleep 30");
    const auto started = std::chrono::steady_clock::now();
    auto outputs = read_curl_outputs(child, stop);
    ASSERT_TRUE(outputs) << outputs.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(WIFSIGNALED(outputs->status));
    EXPECT_EQ(WTERMSIG(outputs->status), SIGKILL);
}

// The flag is raised from another thread after 300 ms. Output written before the kill must still
// be returned.
TEST(ReadCurlOutputs, a_flag_raised_while_running_keeps_what_was_written) {
    std::atomic<bool> stop{false};
    proc::Child child = start_shell("echo before; echo diag >&2; exec sleep 30");
    std::thread raiser([&] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    auto outputs = read_curl_outputs(child, stop);
    const auto took = std::chrono::steady_clock::now() - started;
    raiser.join();
    ASSERT_TRUE(outputs) << outputs.error();
    EXPECT_LT(took, 5s);
    EXPECT_EQ(outputs->out, "before\n");
    EXPECT_EQ(outputs->err, "diag\n");
    EXPECT_EQ(WTERMSIG(outputs->status), SIGKILL);
}

// The child closes both outputs, then sleeps and exits 5. End of file on the pipes must not be
// taken as the end of the process, and the real status is still collected.
TEST(ReadCurlOutputs, a_child_that_closes_its_outputs_is_still_waited_for) {
    std::atomic<bool> stop{false};
    proc::Child child = start_shell("echo done; exec >&- 2>&-; sleep 0.3; exit 5");
    auto outputs = read_curl_outputs(child, stop);
    ASSERT_TRUE(outputs) << outputs.error();
    EXPECT_EQ(outputs->out, "done\n");
    EXPECT_EQ(proc::exit_code(outputs->status), 5);
}

}  // namespace
}  // namespace brisken
