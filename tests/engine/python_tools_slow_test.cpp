// Real-time behaviour of Python runs: the time limit and the stop request.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/budget.h"
#include "engine/fake_tool_dispatcher.h"
#include "engine/python_tools.h"
#include "platform/system/sandbox.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Live (not zombie) processes whose command line holds `needle`.
int live_processes_with(std::string_view needle) {
    // Counts processes whose /proc cmdline contains `needle` and whose state is not 'Z'. The state
    // is the letter two places after the last ')'. rfind handles command names that themselves
    // contain ')'. Example: "123 (sleep) S 1" has ')' at 10, so line[12] is 'S' and the process
    // counts.
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Skips entries that are not process ids, such as "self".
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (args.find(needle) == std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z') ++found;
    }
    return found;
}

class PythonToolsTiming : public ::testing::Test {
protected:
    std::expected<PtcOutcome, std::string> run(std::string_view script, std::string_view mode, std::uint64_t limit) {
        // Runs with the fixture's tool context in the scratch project, with a limit in seconds and
        // no optional argument.
        return run_python_with_tools(m_context, m_project.path(), mode, script, limit, std::nullopt);
    }

    void expect_time_limit_kills_the_tree(std::string_view mode, std::string_view sleep_seconds) {
        // The script prints one line and then blocks in a sleep grandchild. The unusual sleep
        // argument acts as a needle that only this test's process has.
        const std::string script = "import subprocess\nprint('avant', flush=True)\nsubprocess.run(['sleep', '" +
                                   std::string(sleep_seconds) + "'])\nprint('jamais')\n";
        const auto started = Clock::now();
        auto outcome = run(script, mode, 1);
        const auto elapsed = Clock::now() - started;
        ASSERT_TRUE(outcome) << outcome.error();
        // Only "avant" was printed before the kill, and the note reports the 1-second limit.
        EXPECT_EQ(outcome->output,
                  "Script Python interrompu après 1 s (délai maximal atteint).\nSTDOUT:\navant\n\nSTDERR:\n");
        EXPECT_GE(elapsed, 1s);
        // The run must end within 300 ms after the limit.
        EXPECT_LT(elapsed, 1s + 300ms) << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        RecordProperty("elapsed_ms",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
        // SIGKILL is sent before the run returns; on a busy machine the
        // process may need a moment to be scheduled and die.
        const auto deadline = Clock::now() + 500ms;
        while (live_processes_with(sleep_seconds) != 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(live_processes_with(sleep_seconds), 0) << "the sleeping grandchild outlived the time limit";
    }

    test::ScratchDir m_project;
    // m_registered is declared after m_tools, so it is built from the already-created dispatcher.
    std::shared_ptr<test::FakeToolDispatcher> m_tools = std::make_shared<test::FakeToolDispatcher>();
    ScopedToolDispatcher m_registered{m_tools};
    ToolContext m_context;
};

TEST_F(PythonToolsTiming, the_time_limit_kills_a_sleeping_grandchild) {
    expect_time_limit_kills_the_tree("auto", "31.173");
}

TEST_F(PythonToolsTiming, the_time_limit_kills_a_sleeping_grandchild_in_the_sandbox) {
    // When the sandbox cannot start on this machine, the confined case is skipped rather than
    // failed.
    if (!sys::sandbox_available()) GTEST_SKIP() << "bubblewrap cannot start here: confined runs are not tested";
    expect_time_limit_kills_the_tree("plan", "31.279");
}

TEST_F(PythonToolsTiming, a_stop_request_kills_the_script_with_the_user_stop_error) {
    auto stop = std::make_shared<StopFlag>();
    const ScopedStopFlag installed(stop);
    // A jthread joins on scope exit, so the requester thread never outlives the test.
    std::jthread requester([stop] {
        std::this_thread::sleep_for(300ms);
        stop->request();
    });
    const auto started = Clock::now();
    // The 60-second limit is far away, so only the stop request at 300 ms can end this run.
    auto outcome = run("import time\nprint('en cours', flush=True)\ntime.sleep(30)\n", "auto", 60);
    const auto elapsed = Clock::now() - started;
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Exécution Python interrompue par l’utilisateur.");
    // The run must end within 400 ms after the stop request.
    EXPECT_LT(elapsed, 300ms + 400ms);
}

TEST_F(PythonToolsTiming, a_stop_during_a_tool_call_lets_the_call_finish_and_ends_the_run) {
    auto stop = std::make_shared<StopFlag>();
    const ScopedStopFlag installed(stop);
    bool finished = false;
    // The handler raises the stop itself and then keeps working for 400 ms. The run fails with the
    // user-stop error, yet `finished` is set and exactly one call is recorded, so the script did
    // not go on to print.
    m_tools->on("fetch_url", [&](const json::Value&) {
        stop->request();
        std::this_thread::sleep_for(400ms);  // the watchdog kills the script meanwhile
        finished = true;
        return std::expected<std::string, std::string>("page");
    });
    auto outcome =
        run("import brisken\nbrisken.call('fetch_url', {'url': 'https://a.fr'})\nprint('suite')\n", "auto", 60);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Exécution Python interrompue par l’utilisateur.");
    EXPECT_TRUE(finished);
    EXPECT_EQ(m_tools->calls().size(), 1u);
}

}  // namespace
}  // namespace brisken
