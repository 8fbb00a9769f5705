// Time limits of the command and Python tools, measured on real children.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "handlers_fixture.h"
#include "platform/system/sandbox.h"

namespace brisken {
namespace {

using Clock = std::chrono::steady_clock;
using test::outcome;

// Runs real child processes, so each case takes several seconds.
class TimeLimitTest : public test::HandlersTest {};

TEST_F(TimeLimitTest, a_command_past_its_limit_is_stopped_with_what_it_printed) {
    const auto started = Clock::now();
    // A limit of 0 is reported as 1 s, so the limit is raised to one second. What the command
    // printed before it was stopped ("avant") is kept in the answer.
    const std::string answer = outcome(
        call("auto", "run_command", json::Value{{"command", "echo avant; sleep 30"}, {"timeout_seconds", 0}}));
    // The upper bound shows that "sleep 30" was stopped rather than waited for.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(answer,
              "✓ Commande interrompue après 1 s (délai maximal atteint). Pour un serveur ou une tâche longue, "
              "demandez à l’utilisateur de la lancer dans l’onglet Terminal, ou relancez avec `timeout_seconds` plus "
              "grand (maximum 900).\nSortie avant interruption :\navant\n\n");
}

TEST_F(TimeLimitTest, a_script_past_its_limit_is_stopped_with_what_it_printed) {
    // run_python needs bubblewrap namespaces, and the case is skipped where they cannot be
    // created.
    if (!sys::sandbox_available()) GTEST_SKIP() << "bubblewrap cannot create namespaces here";
    // Scripts run in both "plan" and "auto" mode, and both must obey the same limit.
    for (std::string_view mode : {"plan", "auto"}) {
        const auto started = Clock::now();
        const std::string answer = outcome(call(
            mode, "run_python",
            json::Value{{"script", "import sys, time\nprint('calcul en cours', flush=True)\n"
                                   "sys.stderr.write('lent\\n'); sys.stderr.flush()\ntime.sleep(60)"},
                        {"timeout_seconds", 5}}));
        const auto elapsed = Clock::now() - started;
        // Between 5 and 15 s: not stopped early, not far late. Both streams are flushed before the
        // sleep, so both appear.
        EXPECT_GE(elapsed, std::chrono::seconds(5)) << mode;
        EXPECT_LT(elapsed, std::chrono::seconds(15)) << mode;
        EXPECT_EQ(answer,
                  "✓ Script Python interrompu après 5 s (délai maximal atteint).\nSTDOUT:\ncalcul en cours\n\n"
                  "STDERR:\nlent\n")
            << mode;
    }
}

}  // namespace
}  // namespace brisken
