#pragma once
// The plain Python runner behind the run_python tool where no tool bridge is
// offered (sub-agents, library agents): the script runs in the project folder,
// confined outside mode "auto", and whatever happens once it runs (a failure,
// a crash, the time limit) is a result the model reads. Both outputs are read
// to their end while only their first bytes are kept, so a talkative script
// never dies of a closed pipe.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "safety/bounded_runner.h"
#include "safety/confined_python.h"
#include "tools/services.h"

namespace brisken {

inline constexpr std::size_t python_stdout_cap = 25'000;
inline constexpr std::size_t python_stderr_cap = 8'000;

// Errors: an empty script, a sandbox that cannot be prepared, a python3 that
// cannot be started.
ToolResult run_python(const std::filesystem::path& project, std::string_view mode, std::string_view script,
                      std::uint64_t time_limit_seconds);

// The text the model reads about a finished or interrupted run.
std::string python_run_report(const CommandOutput& output, std::uint64_t time_limit_seconds, PythonMode level);

}  // namespace brisken
