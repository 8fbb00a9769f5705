#pragma once
// The guard in front of the agent's shell tool: a command line is read
// (safety/command_parsing.h) and checked against rules for fork bombs,
// credentials, secret variables, writes and deletions out of the project,
// downloaded scripts, privilege elevation, system administration and
// destructive git commands. Nothing is run; the verdict comes from the text.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/proc.h"

namespace brisken {

// Secrets of the system itself, removed from the environment of every child
// the agent can influence (its shell, guarded web requests, confined Python).
inline constexpr std::array<std::string_view, 6> agent_secret_env_names = {
    "OPENROUTER_API_KEY",      "FIRECRAWL_API_KEY",      "NETLIFY_AUTH_TOKEN",
    "BRISKEN_MAIL_GATE_TOKEN", "BRISKEN_MAIL_GATE_PATH", "BRISKEN_RELAY_TOKEN",
};

// Nested command texts (substitutions, "eval", "sh -c", here-documents fed to
// a shell) are vetted again; past this many levels the line is refused rather
// than followed.
inline constexpr std::size_t max_vetting_depth = 16;

// The whole French sentence returned for a refused line, built from one reason.
std::string refusal_sentence(std::string_view reason);

// The refusal sentence, or nothing when the line may run in `project`.
// Refusals of nested texts come back unchanged, never wrapped twice.
std::optional<std::string> vet_shell_command(std::string_view line, const std::filesystem::path& project);

// Git's arguments (the words after the program): a refusal for forced pushes,
// hard resets, forced cleans, dropped stashes and discarded local changes.
std::optional<std::string> check_git_command(std::span<const std::string> args);

// Whether the text runs curl, wget, fetch or netcat, directly or through a
// substitution at any depth. A text nested too deeply to tell counts as yes.
bool contains_download_command(std::string_view text);

// Removes agent_secret_env_names from what the child inherits.
void scrub_agent_environment(proc::Command& command);

// "/bin/zsh -lc <line>" in `folder` with the agent's environment; not started.
proc::Command shell_command(std::string_view line, const std::filesystem::path& folder);

}  // namespace brisken
