// Where each area hands its command-line mode to the process entry. One line
// per area; the dispatch itself never changes.
#include "agents/design_samples.h"
#include "app/modes.h"
#include "app/window_entry.h"
#include "chat/key_setup.h"
#include "chat/worker.h"
#include "engine/bench_services.h"
#include "engine/delegation_services.h"
#include "engine/internal_request.h"
#include "tools/dispatch.h"

namespace brisken {

// The order of these calls does not matter: dispatch follows the row order of modes.cpp, and a
// second registration of one mode replaces the first.
void register_modes(ModeTable& modes) {
    modes.set(Mode::DesignSamples, [](const ModeCall& call) { return run_design_samples_mode(call.values[0]); });
    modes.set(Mode::ConfigureOpenrouter, [](const ModeCall&) { return run_configure_openrouter_mode(); });
    // The tool dispatcher, delegation services and internal request worker are installed before
    // the worker runs.
    modes.set(Mode::OpenrouterWorker, [](const ModeCall&) {
        install_tool_dispatcher();
        install_delegation_services();
        install_internal_request_worker();
        return run_openrouter_worker_mode();
    });
    // As a claiming handler it is called in its row's turn whatever the flags: nullopt when
    // bench_mode finds no benchmark in the arguments lets dispatch try the later rows.
    modes.set_claiming(Mode::RouterBench, [](const Args& args) -> std::optional<int> {
        if (bench_mode(args) == BenchMode::None) return std::nullopt;
        install_tool_dispatcher();
        install_delegation_services();
        return bench_exit_status(run_router_bench(args, engine_bench_services()));
    });
    // Registered only when a window entry is installed; otherwise a run without mode flags fails
    // with the window's not-available message.
    if (WindowEntry window = installed_window_entry())
        modes.set(Mode::Window, [window](const ModeCall& call) { return window(call.args); });
}

}  // namespace brisken
