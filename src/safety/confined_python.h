#pragma once
// The command of the agent's Python runs. In mode auto the script runs as a
// plain python3 child; in plan and acceptEdits it runs confined (see
// platform/system/sandbox.h): no network, writes only in a private temporary
// folder (and the project in acceptEdits, its .git excepted), the home folder
// hidden except the project and the Python library folders, credential
// folders, the vault and the project's secret files unreadable. Every mode
// drops the system's secret-bearing environment variables. Callers run the
// command with run_bounded under their own limits.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/proc.h"

namespace brisken {

enum class PythonMode { Plan, AcceptEdits, Auto };

// "acceptEdits" and "auto" name their modes; every other text is plan.
PythonMode python_mode_from_text(std::string_view mode);

// What callers pass as the home folder: HOME, or "/var/empty" when unset.
std::filesystem::path python_home_folder();

// The writable folder of confined runs, inside the per-user temporary folder
// (never a fixed name in a shared /tmp); never emptied here.
inline constexpr std::string_view python_sandbox_folder_name = "brisken_py_sandbox";

// The prepared (not started) command. Errors: the sandbox is not available,
// or its temporary folder cannot be created.
std::expected<proc::Command, std::string> python_command(const std::filesystem::path& project,
                                                         const std::filesystem::path& home, std::string_view script,
                                                         PythonMode mode);

// The note appended to a confined run's output when the sandbox refused
// something; empty in mode auto or when nothing was refused.
std::string sandbox_permission_hint(PythonMode mode, std::string_view output);

}  // namespace brisken
