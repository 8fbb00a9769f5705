/*
 * Checks how the command line picks a mode and how ModeTable runs it. match_mode looks for exact
 * flags, lets the table order (not the position in the arguments) decide between them, and takes
 * the mode's values from the arguments right after its first occurrence. ModeTable dispatch passes
 * the match to the registered handler, or prints one stderr line and returns 1. Claiming handlers
 * instead look at the whole argument list in their turn and may decline. Finally the built binary
 * is run without a display, to check that each command line ends with status 1, one stderr line
 * and nothing on stdout.
 */
#include "app/modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/proc.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

// Text printed when no flag matches and the window mode has no handler.
const std::string window_unavailable = "Fenêtre non disponible dans cette version.\n";

// Text printed when a mode matches but has no handler registered.
std::string unavailable(std::string_view flag) {
    return "Mode " + std::string(flag) + " non disponible dans cette version.\n";
}

// Cases with no mode expect an empty ModeMatch, and --screenshot is not a mode flag. The order
// cases show --service placed before --service-install, and --verified-eval before --service. A
// mode placed earlier wins even when its value is missing, and the error then belongs to that
// mode. The recheck flag takes two values, and the eval, demo, design-samples and mail-secret
// flags take one; extra arguments are left over. A flag that takes a value but has none at the end
// is dropped when it cannot be an error, so the worker flag wins over a lone --design-samples.
TEST(MatchMode, follows_the_flag_rules_and_the_table_order) {
    struct Case {
        Args args;
        ModeMatch expected;
    };
    const std::vector<Case> cases = {
        {{"brisken"}, {}},
        {{"brisken", "--screenshot", "out.png"}, {}},
        // Exact, case-sensitive, whole arguments only.
        {{"brisken", "--Service"}, {}},
        {{"brisken", "--service=1"}, {}},
        {{"brisken", "--servic"}, {}},
        {{"brisken", "-service"}, {}},
        // The program path is searched like any argument.
        {{"--service"}, {Mode::Service, "--service", {}, ""}},
        // Missing values.
        {{"brisken", "--verified-eval"},
         {Mode::VerifiedEval, "--verified-eval", {}, "Indiquez le dossier de cas à évaluer."}},
        {{"brisken", "--verified-recheck", "x"},
         {Mode::VerifiedRecheck, "--verified-recheck", {"x"}, "Indiquez le rapport et le dossier des sources."}},
        {{"brisken", "--verified-demo"},
         {Mode::VerifiedDemo, "--verified-demo", {}, "Indiquez un dossier de démonstration."}},
        // Values: the arguments right after the first occurrence, whatever they look like.
        {{"brisken", "--verified-recheck", "r.json", "sources", "extra"},
         {Mode::VerifiedRecheck, "--verified-recheck", {"r.json", "sources"}, ""}},
        {{"brisken", "--verified-recheck", "--service", "--x"},
         {Mode::VerifiedRecheck, "--verified-recheck", {"--service", "--x"}, ""}},
        {{"brisken", "--verified-eval", "a", "--verified-eval", "b"},
         {Mode::VerifiedEval, "--verified-eval", {"a"}, ""}},
        {{"brisken", "--design-samples", "--service"}, {Mode::DesignSamples, "--design-samples", {"--service"}, ""}},
        // A lone --design-samples or --mail-secret is skipped, not an error.
        {{"brisken", "--design-samples"}, {}},
        {{"brisken", "--mail-secret"}, {}},
        {{"brisken", "--mail-secret", "compte"}, {Mode::MailSecret, "--mail-secret", {"compte"}, ""}},
        {{"brisken", "--openrouter-worker", "--design-samples"},
         {Mode::OpenrouterWorker, "--openrouter-worker", {}, ""}},
        {{"brisken", "--mail-secret", "--design-samples"},
         {Mode::MailSecret, "--mail-secret", {"--design-samples"}, ""}},
        // Order decides, not position.
        {{"brisken", "--service-install", "--service"}, {Mode::Service, "--service", {}, ""}},
        {{"brisken", "--service", "--service-install"}, {Mode::Service, "--service", {}, ""}},
        {{"brisken", "--service", "--verified-eval"},
         {Mode::VerifiedEval, "--verified-eval", {}, "Indiquez le dossier de cas à évaluer."}},
        {{"brisken", "--verified-live", "--verified-recheck", "a", "b"},
         {Mode::VerifiedRecheck, "--verified-recheck", {"a", "b"}, ""}},
        {{"brisken", "--verified-eval", "cas", "--verified-live"}, {Mode::VerifiedLive, "--verified-live", {}, ""}},
        {{"brisken", "--verified-eval", "cas", "--router-bench-dry"},
         {Mode::RouterBench, "--router-bench-dry", {}, ""}},
        {{"brisken", "--configure-openrouter", "--verified-demo", "d"},
         {Mode::VerifiedDemo, "--verified-demo", {"d"}, ""}},
        {{"brisken", "--openrouter-worker", "--scheduled-agent"}, {Mode::ScheduledAgent, "--scheduled-agent", {}, ""}},
        {{"brisken", "--service-uninstall", "--service-install"},
         {Mode::ServiceInstall, "--service-install", {}, ""}},
    };
    // Each field is compared on its own, and the joined arguments name the failing case.
    for (const Case& c : cases) {
        ModeMatch got = match_mode(c.args);
        std::string shown;
        for (const auto& arg : c.args) shown += arg + " ";
        EXPECT_EQ(got.mode, c.expected.mode) << shown;
        EXPECT_EQ(got.flag, c.expected.flag) << shown;
        EXPECT_EQ(got.values, c.expected.values) << shown;
        EXPECT_EQ(got.missing_value_error, c.expected.missing_value_error) << shown;
    }
}

// Both --service and the recheck flag are present. Recheck comes first in table order, so its
// handler runs with the two values after the flag and all five arguments, and its return value
// becomes the status.
TEST(ModeTable, runs_the_registered_mode_with_its_values) {
    ModeTable table;
    std::vector<std::string> seen_values;
    std::size_t seen_args = 0;
    table.set(Mode::VerifiedRecheck, [&](const ModeCall& call) {
        seen_values = call.values;
        seen_args = call.args.size();
        return 7;
    });
    table.set(Mode::Service, [](const ModeCall&) { return 3; });
    EXPECT_EQ(table.dispatch({"brisken", "--service", "--verified-recheck", "r.json", "src"}), 7);
    EXPECT_EQ(seen_values, (std::vector<std::string>{"r.json", "src"}));
    EXPECT_EQ(seen_args, 5u);
    EXPECT_EQ(table.dispatch({"brisken", "--service"}), 3);
}

// A missing value prints the mode's own message, and the handler is not called. A matched mode
// with no handler, or a run with no flag when no window handler is registered, prints its
// unavailable text. Every case returns 1.
TEST(ModeTable, missing_values_and_unregistered_modes_end_with_one_line_on_stderr) {
    ModeTable table;
    bool called = false;
    table.set(Mode::VerifiedEval, [&](const ModeCall&) {
        called = true;
        return 0;
    });
    struct Case {
        Args args;
        std::string stderr_text;
    };
    const std::vector<Case> cases = {
        {{"brisken", "--verified-eval"}, "Indiquez le dossier de cas à évaluer.\n"},
        {{"brisken", "--scheduled-agent"}, unavailable("--scheduled-agent")},
        {{"brisken"}, window_unavailable},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        int status = table.dispatch(c.args);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
        EXPECT_EQ(status, 1);
    }
    EXPECT_FALSE(called);
}

// In the first dispatch the live handler claims with 4, so the bench handler is never asked. In
// the second, the recheck flag matches a mode earlier in the table, so no claiming handler runs.
// With only --sync-models, live declines and bench claims. --router-bench alone is declined by
// both claiming handlers, because the bench handler only looks for --sync-models, so the window
// handler runs.
TEST(ModeTable, claiming_modes_decide_for_themselves_in_their_turn) {
    ModeTable table;
    std::vector<std::string> calls;
    table.set(Mode::VerifiedRecheck, [&](const ModeCall&) {
        calls.push_back("recheck");
        return 0;
    });
    table.set_claiming(Mode::VerifiedLive, [&](const Args& args) -> std::optional<int> {
        calls.push_back("live");
        for (const auto& arg : args)
            if (arg == "--verified-live") return 4;
        return std::nullopt;
    });
    table.set_claiming(Mode::RouterBench, [&](const Args& args) -> std::optional<int> {
        calls.push_back("bench");
        for (const auto& arg : args)
            if (arg == "--sync-models") return 0;
        return std::nullopt;
    });
    table.set(Mode::Window, [&](const ModeCall&) {
        calls.push_back("window");
        return 0;
    });

    EXPECT_EQ(table.dispatch({"brisken", "--verified-live", "--sync-models"}), 4);
    EXPECT_EQ(calls, (std::vector<std::string>{"live"}));
    calls.clear();
    EXPECT_EQ(table.dispatch({"brisken", "--sync-models", "--verified-recheck", "a", "b"}), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"recheck"}));
    calls.clear();
    EXPECT_EQ(table.dispatch({"brisken", "--sync-models"}), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"live", "bench"}));
    calls.clear();
    EXPECT_EQ(table.dispatch({"brisken", "--router-bench"}), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"live", "bench", "window"}));
}

struct BinaryRun {
    // Stays -1 when the command could not be run or gave no exit code.
    int status = -1;
    std::string out;
    std::string err;
};

// Without a display: an invocation that reaches the window ends at once with
// the window system's error instead of opening a window.
BinaryRun run_brisken(std::vector<std::string> args) {
    proc::Command command;
    command.program = BRISKEN_BINARY;
    command.args = std::move(args);
    // Removing both display variables from the child's environment makes every run that reaches
    // the window fail at once instead of opening one.
    command.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    auto output = proc::run(command);
    EXPECT_TRUE(output.has_value()) << output.error();
    if (!output) return {};
    // value_or(-1) covers the case where exit_code yields no number.
    return {proc::exit_code(output->status).value_or(-1), output->out, output->err};
}

// Missing values print the mode's message. Arguments that match no runnable mode fall through to
// the window and its error. Modes this build lacks print their unavailable line, and stdout stays
// empty in every case.
TEST(BriskenBinary, answers_each_command_line_with_one_line_and_status_one) {
    // The window's own error, whatever the window system says after it.
    const std::string window_error = "Error: ";
    struct Case {
        std::vector<std::string> args;
        std::string stderr_text;
    };
    const std::vector<Case> cases = {
        {{"--verified-eval"}, "Indiquez le dossier de cas à évaluer.\n"},
        {{"--verified-recheck", "x"}, "Indiquez le rapport et le dossier des sources.\n"},
        {{"--verified-recheck"}, "Indiquez le rapport et le dossier des sources.\n"},
        {{"--verified-demo"}, "Indiquez un dossier de démonstration.\n"},
        {{}, window_error},
        {{"--Service"}, window_error},
        {{"--service=1"}, window_error},
        {{"--design-samples"}, window_error},
        {{"--mail-secret"}, window_error},
        {{"--screenshot", "a.png"}, window_error},
        {{"--mail-secret", "compte"}, unavailable("--mail-secret")},
        {{"--service-install", "--service"}, unavailable("--service")},
        {{"--service", "--service-install"}, unavailable("--service")},
        {{"--verified-live"}, unavailable("--verified-live")},
        {{"--service-uninstall"}, unavailable("--service-uninstall")},
    };
    for (const Case& c : cases) {
        BinaryRun run = run_brisken(c.args);
        std::string shown;
        for (const auto& arg : c.args) shown += arg + " ";
        EXPECT_EQ(run.status, 1) << shown;
        // The window error is checked only by its prefix, by the mention of DISPLAY and by having
        // one line, because the rest of its text comes from the window system.
        if (c.stderr_text == window_error) {
            EXPECT_TRUE(run.err.starts_with(window_error)) << shown << run.err;
            EXPECT_NE(run.err.find("DISPLAY"), std::string::npos) << shown << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << shown << run.err;
        } else {
            EXPECT_EQ(run.err, c.stderr_text) << shown;
        }
        EXPECT_EQ(run.out, "") << shown;
    }
}

TEST(BriskenBinary, a_closed_error_stream_does_not_kill_it) {
    test::ScratchDir scratch;
    // The reader is gone before the message is written: without SIGPIPE
    // ignored the process would die of the signal instead of ending with 1.
    proc::Command command;
    command.program = "/bin/sh";
    // $0 is the binary and $1 the status file. The sleep lets `true` exit and close the pipe
    // before the binary writes its missing-value message to stderr, which is redirected into that
    // pipe.
    command.args = {"-c", "{ sleep 0.3; \"$0\" --verified-eval; echo \"$?\" > \"$1\"; } 2>&1 | true",
                    BRISKEN_BINARY, (scratch / "status").string()};
    auto output = proc::run(command);
    ASSERT_TRUE(output.has_value()) << output.error();
    // The status saved by the shell shows the process ended with 1 and was not killed by a signal.
    EXPECT_EQ(scratch.read("status"), "1\n");
}

}  // namespace
}  // namespace brisken
