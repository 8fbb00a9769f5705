// Runs that wait on real deadlines and grace periods (a second or more each).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <limits>

#include "running_processes.h"
#include "safety/bounded_runner.h"

namespace brisken {
namespace {

using std::chrono::milliseconds;
using test::becomes_true_within;
using test::count_sleeps;
using test::unique_sleep_argument;

constexpr std::size_t no_cap = std::numeric_limits<std::size_t>::max();

proc::Command shell(std::string script) {
    return proc::Command{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

struct TimedRun {
    CommandOutput output;
    std::chrono::steady_clock::duration elapsed;
};

// Wall time is measured with steady_clock around the whole call. On an error the test records a
// failure and returns a default CommandOutput, so the caller's expectations fail instead of the
// test aborting on value().
TimedRun timed_run(proc::Command command, std::uint64_t seconds) {
    const auto start = std::chrono::steady_clock::now();
    auto output = run_bounded(std::move(command), seconds, no_cap, no_cap);
    EXPECT_TRUE(output.has_value()) << output.error();
    return {output.value_or(CommandOutput{}), std::chrono::steady_clock::now() - start};
}

TEST(BoundedRunnerSlow, the_deadline_kills_the_whole_tree) {
    const std::string argument = unique_sleep_argument();
    // The shell prints "started", then runs one sleep in the background and one in the foreground,
    // both with the unique argument. That gives the deadline a tree of three processes to kill.
    const TimedRun run = timed_run(shell(fmt::format("echo started; sleep {0} & sleep {0}", argument)), 1);

    // A 1 s limit should end the run between 1000 and 2000 ms.
    EXPECT_GE(run.elapsed, milliseconds(1000));
    EXPECT_LT(run.elapsed, milliseconds(2000));
    EXPECT_TRUE(run.output.timed_out);
    ASSERT_TRUE(run.output.status.has_value());
    EXPECT_EQ(proc::exit_status_text(*run.output.status), "signal: 9 (SIGKILL)");
    // Polled rather than checked once because the killed sleeps can take a moment to disappear
    // from the process list.
    EXPECT_TRUE(becomes_true_within(milliseconds(1000), [&] { return count_sleeps(argument) == 0; }));
    EXPECT_EQ(format_command_result(run.output, 1),
              "Commande interrompue après 1 s (délai maximal atteint). Pour un serveur ou une tâche longue, "
              "demandez à l’utilisateur de la lancer dans l’onglet Terminal, ou relancez avec `timeout_seconds` "
              "plus grand (maximum 900).\nSortie avant interruption :\nstarted\n\n");
}

// A background process left holding a pipe delays the return by one reader's
// grace per held pipe, not until it ends.
TEST(BoundedRunnerSlow, a_descendant_holding_the_pipes_open_delays_only_by_the_grace) {
    // The first script sends the background sleep's stderr to /dev/null, so it holds only the
    // stdout pipe. The second holds both pipes. Their windows start near 1.4 s and 2.9 s, one
    // grace per held pipe.
    const struct {
        std::string script;
        milliseconds at_least;
        milliseconds below;
    } cases[] = {
        {"sleep 20 2>/dev/null & echo $!", milliseconds(1400), milliseconds(2500)},
        {"sleep 20 & echo $!", milliseconds(2900), milliseconds(4000)},
    };
    for (const auto& c : cases) {
        const TimedRun run = timed_run(shell(c.script), 30);
        // $! is the background sleep's pid and is the only thing written to stdout. It is killed
        // right away so the 20 s sleep does not outlive the test.
        const pid_t holder = std::stoi(run.output.stdout);
        kill(holder, SIGKILL);

        EXPECT_GE(run.elapsed, c.at_least) << c.script;
        EXPECT_LT(run.elapsed, c.below) << c.script;
        // No timeout is reported: the shell itself exited with 0 well before the 30 s limit, and
        // only its leftover child delayed the return.
        EXPECT_FALSE(run.output.timed_out);
        ASSERT_TRUE(run.output.status.has_value());
        EXPECT_EQ(proc::exit_status_text(*run.output.status), "exit status: 0");
        EXPECT_EQ(run.output.stdout, fmt::format("{}\n", holder));
    }
}

}  // namespace
}  // namespace brisken
