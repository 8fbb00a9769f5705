/*
 * Tests run_bounded, which starts a command with a limit in seconds and separate byte caps for
 * stdout and stderr. It returns a CommandOutput holding the captured text, an optional raw wait
 * status and a timed_out flag, or an error string when the program cannot start. The file also
 * tests the helpers around it: parse_process_table reads "pid ppid" lines, process_tree orders a
 * pid's descendants, kill_process_tree kills them, format_command_result renders the French text
 * for the command tool, and capture_pipe is the reader that fills a CaptureBuffer and reports
 * through a channel. Each sleep gets a unique argument so count_sleeps counts only this test's
 * processes.
 */
#include "safety/bounded_runner.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>
#include <limits>
#include <thread>

#include "running_processes.h"

namespace brisken {
namespace {

using std::chrono::milliseconds;
using test::becomes_true_within;
using test::count_sleeps;
using test::unique_sleep_argument;

proc::Command shell(std::string script) {
    return proc::Command{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

constexpr std::size_t no_cap = std::numeric_limits<std::size_t>::max();

TEST(BoundedRunner, captures_both_streams_and_the_exit_status) {
    // Both streams are written without a trailing newline, so any newline in the formatted result
    // comes from the formatter.
    auto output = run_bounded(shell("printf out; printf err >&2; exit 4"), 30, no_cap, no_cap);
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_EQ(output->stdout, "out");
    EXPECT_EQ(output->stderr, "err");
    ASSERT_TRUE(output->status.has_value());
    EXPECT_EQ(proc::exit_status_text(*output->status), "exit status: 4");
    EXPECT_FALSE(output->timed_out);
    // For a run that did not time out, the status line, stdout and stderr are joined with "\n".
    EXPECT_EQ(format_command_result(*output, 30), "Statut : exit status: 4\nout\nerr");
}

// The first two scripts write 100 MB so the caps must truncate. The UTF-8 cases show captured_text
// replacing a cut or invalid sequence with U+FFFD (EF BF BD). "a\303\251" capped at 2 keeps 'a'
// and only the first byte of é, which becomes U+FFFD. A cap of 3 keeps é whole. "\377" is never
// valid UTF-8, so it is replaced even with no cap. A cap of 0 gives empty stdout, while stderr
// capped at 3 keeps "ghi".
TEST(BoundedRunner, keeps_the_first_bytes_up_to_each_cap) {
    const struct {
        std::string script;
        std::size_t stdout_cap;
        std::size_t stderr_cap;
        std::string stdout;
        std::string stderr;
    } cases[] = {
        {"head -c 100000000 /dev/zero", 1000, no_cap, std::string(1000, '\0'), ""},
        {"head -c 100000000 /dev/zero >&2; printf done", no_cap, 10, "done", std::string(10, '\0')},
        {"printf 'a\\303\\251'", 2, no_cap, "a\xEF\xBF\xBD", ""},
        {"printf 'a\\303\\251'", 3, no_cap, "a\xC3\xA9", ""},
        {"printf '\\377ok'", no_cap, no_cap, "\xEF\xBF\xBDok", ""},
        {"printf abcdef; printf ghijkl >&2", 0, 3, "", "ghi"},
    };
    for (const auto& c : cases) {
        auto output = run_bounded(shell(c.script), 30, c.stdout_cap, c.stderr_cap);
        ASSERT_TRUE(output.has_value()) << output.error();
        EXPECT_EQ(output->stdout, c.stdout) << c.script;
        EXPECT_EQ(output->stderr, c.stderr) << c.script;
        // Output past the cap is drained, so the writer ends normally rather than by SIGPIPE.
        ASSERT_TRUE(output->status.has_value());
        EXPECT_EQ(proc::exit_status_text(*output->status), "exit status: 0") << c.script;
        EXPECT_FALSE(output->timed_out);
    }
}

// A limit of 0 kills the child at once, well under a second. The status is SIGKILL and timed_out
// is set.
TEST(BoundedRunner, a_limit_of_zero_kills_a_child_still_running) {
    const std::string argument = unique_sleep_argument();
    const auto start = std::chrono::steady_clock::now();
    auto output = run_bounded(proc::Command{.program = "sleep", .args = {argument}}, 0, no_cap, no_cap);
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));
    EXPECT_TRUE(output->timed_out);
    ASSERT_TRUE(output->status.has_value());
    EXPECT_EQ(proc::exit_status_text(*output->status), "signal: 9 (SIGKILL)");
    // Checked once, not polled: the sleep is already gone when run_bounded returns.
    EXPECT_EQ(count_sleeps(argument), 0);
}

// The maximum uint64 count of seconds must be read as "no limit". Turning it into a time point
// would overflow.
TEST(BoundedRunner, an_enormous_limit_means_no_limit_rather_than_an_overflow) {
    auto output = run_bounded(shell("sleep 0.1; echo finished"), std::numeric_limits<std::uint64_t>::max(), no_cap,
                              no_cap);
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_FALSE(output->timed_out);
    EXPECT_EQ(output->stdout, "finished\n");
}

TEST(BoundedRunner, a_program_that_cannot_start_is_an_error) {
    // A full path that does not exist fails with the ENOENT text after the French prefix.
    auto missing = run_bounded(proc::Command{.program = "/nonexistent/brisken-tool"}, 5, no_cap, no_cap);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Impossible de lancer la commande : No such file or directory");

    auto not_on_path = run_bounded(proc::Command{.program = "brisken-tool-absent"}, 5, no_cap, no_cap);
    ASSERT_FALSE(not_on_path.has_value());
    // For a bare name not found on PATH, only the prefix is checked.
    EXPECT_TRUE(not_on_path.error().starts_with("Impossible de lancer la commande : "));
}

TEST(BoundedRunner, the_command_gets_no_input_whatever_it_asked_for) {
    // The command asks to inherit stdin and stdout. cat still ends at once with empty stdout and
    // no timeout, which shows run_bounded gives it no input whatever the Command says.
    proc::Command command{.program = "/bin/cat", .in = proc::Stdio::Inherit, .out = proc::Stdio::Inherit};
    auto output = run_bounded(command, 5, no_cap, no_cap);
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_FALSE(output->timed_out);
    EXPECT_EQ(output->stdout, "");
}

TEST(BoundedRunner, reads_the_process_table) {
    using Table = ProcessTable;
    const struct {
        std::string text;
        Table table;
    } cases[] = {
        {"    1     0\n   42     1\n", {{1, 0}, {42, 1}}},
        {"+7 +3\n", {{7, 3}}},
        {"-7 3\n7 -3\n+ 3\n7\n\n   \n", {}},
        {"4294967295 4294967294\n4294967296 1\n1 4294967296\n", {{4294967295u, 4294967294u}}},
        {"12 5 extra fields\n13 x\nx 13\n1a 2\n14 5\r\n", {{12, 5}, {14, 5}}},
        {"\t9\t8", {{9, 8}}},
        {"", {}},
    };
    // Each line needs two unsigned decimal fields that fit in 32 bits. A leading '+' is accepted.
    // These lines are skipped: a leading '-', a lone '+', a single field, 4294967296, a non-digit
    // inside a field ("1a"), and blank lines. Fields after the first two are ignored, a trailing
    // "\r" is accepted, tabs separate fields, and the last line needs no newline.
    for (const auto& c : cases) EXPECT_EQ(parse_process_table(c.text), c.table) << c.text;
}

TEST(BoundedRunner, orders_a_tree_from_the_root_down_breadth_first) {
    // The children of 10 are 20 and 21, 30 is under 20, and 40 is under 30. 40 also lists 10 as
    // its child, which makes a cycle. The walk visits by level in table order, so 10, then 20 and
    // 21, then 30, then 40, and each pid appears only once.
    const ProcessTable table = {{10, 1}, {20, 10}, {30, 20}, {21, 10}, {99, 1}, {20, 10}, {40, 30}, {10, 40}};
    // 99 is not below 10; 20 is listed twice; 10 reappearing under 40 is not killed twice.
    EXPECT_EQ(process_tree(10, table), (std::vector<std::uint32_t>{10, 20, 21, 30, 40}));
    // A pid that is absent from the table, or an empty table, yields just the root.
    EXPECT_EQ(process_tree(77, table), (std::vector<std::uint32_t>{77}));
    EXPECT_EQ(process_tree(10, {}), (std::vector<std::uint32_t>{10}));
}

TEST(BoundedRunner, kills_a_process_and_all_its_descendants_only) {
    const std::string inside = unique_sleep_argument();
    const std::string outside = unique_sleep_argument();
    // The outer shell runs a nested sh with its own background sleep plus a sleep of its own, so
    // one `inside` sleep is a grandchild. `stranger` is unrelated and must survive.
    auto tree = proc::spawn(shell(fmt::format("sh -c 'sleep {0} & wait' & sleep {0} & wait", inside)));
    auto stranger = proc::spawn(proc::Command{.program = "sleep", .args = {outside}});
    ASSERT_TRUE(tree.has_value() && stranger.has_value());
    // Waiting until both sleeps exist keeps the kill from running before the tree is fully built.
    ASSERT_TRUE(becomes_true_within(milliseconds(5000), [&] { return count_sleeps(inside) == 2; }));

    // Killing by the shell's pid reaches the nested shell's sleep through the parent links. The
    // shell itself ends with SIGKILL.
    kill_process_tree(tree->pid);
    auto status = proc::wait(tree->pid);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(proc::exit_status_text(*status), "signal: 9 (SIGKILL)");
    EXPECT_TRUE(becomes_true_within(milliseconds(2000), [&] { return count_sleeps(inside) == 0; }));
    EXPECT_EQ(count_sleeps(outside), 1);

    // Also removes the stranger, so the test leaves no sleep behind.
    kill_process_tree(stranger->pid);
    EXPECT_TRUE(proc::wait(stranger->pid).has_value());
}

// The CommandOutput fields are stdout, stderr, raw wait status and timed_out. A timed-out result
// is the notice with the limit in seconds, "Sortie avant interruption :\n", stdout, "\n", then
// stderr. So two empty streams give ":\n\n". Otherwise the result is "Statut : " plus the status
// text, then stdout and stderr joined by "\n". SIGSEGV | 0x80 sets the core-dump bit of a wait
// status, and a missing status prints "statut inconnu".
TEST(BoundedRunner, formats_the_result_for_the_command_tool) {
    const struct {
        CommandOutput output;
        std::uint64_t timeout;
        std::string text;
    } cases[] = {
        {{"partial\n", "warn\n", SIGKILL, true},
         45,
         "Commande interrompue après 45 s (délai maximal atteint). Pour un serveur ou une tâche longue, demandez à "
         "l’utilisateur de la lancer dans l’onglet Terminal, ou relancez avec `timeout_seconds` plus grand "
         "(maximum 900).\nSortie avant interruption :\npartial\n\nwarn\n"},
        {{"", "", std::nullopt, true},
         0,
         "Commande interrompue après 0 s (délai maximal atteint). Pour un serveur ou une tâche longue, demandez à "
         "l’utilisateur de la lancer dans l’onglet Terminal, ou relancez avec `timeout_seconds` plus grand "
         "(maximum 900).\nSortie avant interruption :\n\n"},
        {{"a\n", "b", 0, false}, 30, "Statut : exit status: 0\na\n\nb"},
        {{"", "boom", SIGSEGV | 0x80, false}, 30, "Statut : signal: 11 (SIGSEGV) (core dumped)\n\nboom"},
        {{"x", "", std::nullopt, false}, 30, "Statut : statut inconnu\nx\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_command_result(c.output, c.timeout), c.text);
}

// The reader owns its pipe: it closes it, and it keeps reading past the cap.
TEST(BoundedRunner, a_reader_drains_past_its_cap_then_closes_the_pipe) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    auto buffer = std::make_shared<CaptureBuffer>();
    auto [sender, receiver] = chan::channel<CaptureDone>();
    std::thread reader(capture_pipe, ends[0], buffer, 10, std::move(sender));

    // 1 MiB is more than a pipe buffers. The write loop can only finish because the reader keeps
    // draining after its 10-byte cap.
    const std::string block(1 << 20, 'q');
    std::size_t written = 0;
    while (written < block.size()) {
        const ssize_t put = write(ends[1], block.data() + written, block.size() - written);
        ASSERT_GT(put, 0);
        written += static_cast<std::size_t>(put);
    }
    close(ends[1]);
    // Closing the write end gives the reader end-of-file, so it finishes and join returns.
    reader.join();
    chan::RecvStatus status{};
    // The reader must have sent its CaptureDone before ending.
    EXPECT_TRUE(receiver.try_recv(&status).has_value());
    EXPECT_EQ(captured_text(*buffer), std::string(10, 'q'));
    EXPECT_EQ(buffer->bytes.size(), 10u);
    // F_GETFD fails on a closed descriptor, so -1 shows the reader closed its read end itself.
    EXPECT_EQ(fcntl(ends[0], F_GETFD), -1);
}

TEST(BoundedRunner, a_reader_interrupted_by_a_signal_goes_on_reading) {
    struct sigaction action{};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);  // no SA_RESTART: the read returns EINTR
    struct sigaction previous{};
    // The previous action is kept and restored after the join so other tests see the usual SIGUSR1
    // handling.
    sigaction(SIGUSR1, &action, &previous);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    auto buffer = std::make_shared<CaptureBuffer>();
    auto [sender, receiver] = chan::channel<CaptureDone>();
    std::thread reader(capture_pipe, ends[0], buffer, no_cap, std::move(sender));
    // Both pauses make it likely that the reader is blocked in read when the signal lands and that
    // the data arrives after it.
    std::this_thread::sleep_for(milliseconds(100));
    pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(proc::write_all(ends[1], "after the signal"));
    close(ends[1]);
    reader.join();
    sigaction(SIGUSR1, &previous, nullptr);

    // The text is captured in full only if capture_pipe retries the read after EINTR instead of
    // treating it as the end.
    EXPECT_EQ(captured_text(*buffer), "after the signal");
}

}  // namespace
}  // namespace brisken
