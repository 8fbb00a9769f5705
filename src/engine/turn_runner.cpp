/*
 * Keeps one registered turn function behind a mutex. run_turn copies it under the lock and runs
 * the copy after releasing it, so a long turn never blocks registration. With nothing registered,
 * it drains standard input and returns an error in the UI language.
 */
#include "engine/turn_runner.h"

#include <unistd.h>

#include <mutex>
#include <string_view>

#include "app/ui_language.h"
#include "platform/proc.h"

namespace brisken {
namespace {

std::mutex g_runner_mutex;
TurnRunner g_runner;  // guarded by g_runner_mutex

std::expected<void, std::string> turn_engine_missing() {
    proc::read_all(STDIN_FILENO, 0);
    return std::unexpected(std::string(tr("Moteur de mission non disponible dans cette version.",
                                          "Mission engine not available in this build.")));
}

}  // namespace

void set_turn_runner(TurnRunner runner) {
    std::lock_guard lock(g_runner_mutex);
    g_runner = std::move(runner);
}

std::expected<void, std::string> run_turn() {
    TurnRunner runner;
    {
        std::lock_guard lock(g_runner_mutex);
        runner = g_runner;
    }
    if (!runner) return turn_engine_missing();
    return runner();
}

}  // namespace brisken
