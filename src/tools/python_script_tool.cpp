/*
 * Runs a model-written Python script through the confined command builder and a bounded runner,
 * then turns the captured output into the French report the model reads. run_python returns an
 * error only when the run cannot be prepared or started. A finished, failed or timed-out run
 * becomes python_run_report text instead.
 */
#include "tools/python_script_tool.h"

#include <fmt/format.h>

#include "platform/proc.h"
#include "platform/text.h"

namespace brisken {
namespace {

constexpr std::string_view runner_start_prefix = "Impossible de lancer la commande : ";

// The system's reason alone, without the runner's own sentence around it.
std::string_view start_failure_reason(std::string_view error) {
    // The start error is placed inside this file's own sentence, so the runner's prefix is removed
    // to avoid two sentences; other error texts pass through whole.
    if (error.starts_with(runner_start_prefix)) error.remove_prefix(runner_start_prefix.size());
    return error;
}

}  // namespace

ToolResult run_python(const std::filesystem::path& project, std::string_view mode, std::string_view script,
                      std::uint64_t time_limit_seconds) {
    if (text::trim(script).empty()) return std::unexpected(std::string("Le script Python ne peut pas être vide."));
    const PythonMode level = python_mode_from_text(mode);
    auto command = python_command(project, python_home_folder(), script, level);
    if (!command) return std::unexpected(command.error());
    auto output = run_bounded(std::move(*command), time_limit_seconds, python_stdout_cap, python_stderr_cap);
    if (!output)
        return std::unexpected(
            fmt::format("Impossible d’exécuter Python 3 : {}", start_failure_reason(output.error())));
    return python_run_report(*output, time_limit_seconds, level);
}

std::string python_run_report(const CommandOutput& output, std::uint64_t time_limit_seconds, PythonMode level) {
    // A timeout is reported before any status is read, so no exit code is shown for it; both
    // outputs appear as captured, up to their caps.
    if (output.timed_out)
        return fmt::format("Script Python interrompu après {} s (délai maximal atteint).\nSTDOUT:\n{}\nSTDERR:\n{}",
                           time_limit_seconds, output.stdout, output.stderr);
    const std::string status = output.status ? proc::exit_status_text(*output.status) : "statut inconnu";
    // Only a known status with exit code 0 counts as success. A missing status or any other code
    // gives the failure text, with stderr and the mode's permission hint.
    if (output.status && proc::exit_code(*output.status) == 0) {
        const std::string shown =
            text::trim(output.stdout).empty() ? "(aucune sortie stdout — script terminé)" : output.stdout;
        return fmt::format("Python 3 exécuté avec succès ({}):\n{}", status, shown);
    }
    return fmt::format("Python 3 a terminé avec le code {} :\nSTDOUT:\n{}\nSTDERR:\n{}{}", status, output.stdout,
                       output.stderr, sandbox_permission_hint(level, output.stderr));
}

}  // namespace brisken
