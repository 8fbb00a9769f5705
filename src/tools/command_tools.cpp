/*
 * Routes the three tools that run code or reach the network to thin wrappers. Each wrapper pulls
 * and checks its arguments, then hands off: run_command vets the shell line against the project
 * and runs it under a time limit with output caps, while run_python and http_request pass to their
 * shared runners. A missing required argument comes back as the argument helper's error before
 * anything runs.
 */
#include "tools/command_tools.h"

#include "engine/python_tools.h"
#include "safety/bounded_runner.h"
#include "safety/command_vetting.h"
#include "tools/http_tool.h"
#include "tools/python_script_tool.h"
#include "tools/tool_args.h"

namespace brisken::command_tools {
namespace {

class CommandHandlers final : public ToolHandlers {
public:
    // An unknown tool name is returned as an error result carrying the refusal text; nothing is
    // thrown.
    ToolResult run(std::string_view tool, const ToolCall& call) override {
        if (tool == "run_command") return run_command(call.project, call.arguments);
        if (tool == "run_python") return run_python(call.project, call.mode, call.arguments);
        if (tool == "http_request") return http_request(call.mode, call.arguments);
        return std::unexpected(std::string("Outil non autorisé dans ce mode."));
    }
};

}  // namespace

ToolResult run_command(const std::filesystem::path& project, const json::Value& args) {
    auto command = required_text_arg(args, "command");
    if (!command) return std::unexpected(command.error());
    // Vetting comes first, so a refused line never reaches run_bounded, and the refusal text
    // becomes the error.
    if (auto refusal = vet_shell_command(*command, project)) return std::unexpected(std::move(*refusal));
    // Both tools share the time-limit rule of the Python tool.
    const std::uint64_t limit = python_time_limit(args);
    // Stdout is capped at command_stdout_cap (30 000) and stderr at command_stderr_cap (10 000).
    // Only a failure of the runner itself is an error; any other outcome is formatted together
    // with the limit.
    auto output = run_bounded(shell_command(*command, project), limit, command_stdout_cap, command_stderr_cap);
    if (!output) return std::unexpected(output.error());
    return format_command_result(*output, limit);
}

ToolResult run_python(const std::filesystem::path& project, std::string_view mode, const json::Value& args) {
    auto script = required_text_arg(args, "script");
    if (!script) return std::unexpected(script.error());
    return brisken::run_python(project, mode, *script, python_time_limit(args));
}

ToolResult http_request(std::string_view mode, const json::Value& args) {
    auto url = required_text_arg(args, "url");
    if (!url) return std::unexpected(url.error());
    return brisken::http_request(mode, *url, text_arg_or(args, "method", "GET"), text_arg_or_empty(args, "body"));
}

std::shared_ptr<ToolHandlers> handlers() { return std::make_shared<CommandHandlers>(); }

}  // namespace brisken::command_tools
