#pragma once
// The tools that run code or reach other machines: run_command (one shell
// line in the project, after the command vetting, mode "auto" only: the
// executor's gate), run_python (the plain runner of python_script_tool.h) and
// http_request (http_tool.h). A command that fails or runs out of time is a
// result the model reads, not an error.
#include <cstddef>
#include <filesystem>
#include <memory>

#include "platform/json.h"
#include "tools/services.h"

namespace brisken::command_tools {

inline constexpr std::size_t command_stdout_cap = 30'000;
inline constexpr std::size_t command_stderr_cap = 10'000;

// Arguments: command, timeout_seconds (180 by default, 1 to 900).
ToolResult run_command(const std::filesystem::path& project, const json::Value& args);
// Arguments: script, timeout_seconds (as run_command's).
ToolResult run_python(const std::filesystem::path& project, std::string_view mode, const json::Value& args);
// Arguments: url, method (default "GET"), body (default none).
ToolResult http_request(std::string_view mode, const json::Value& args);

// The family as the executor runs it.
std::shared_ptr<ToolHandlers> handlers();

}  // namespace brisken::command_tools
