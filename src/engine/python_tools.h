#pragma once
// Python scripts that call the agent's own tools (programmatic tool calling).
// The script gets a module named `brisken` whose calls travel as marked JSON
// lines on the script's standard output; the host runs each through the tool
// dispatcher with the turn's permission mode and answers with one JSON line
// on the script's standard input. Every other output line is the script's
// own output. The script can do no more than the model could with direct
// calls: a fixed subset of tools, at most 30 calls, a time limit, the turn's
// stop request, secret masking of everything it receives.
//
// Threads of one run: the calling thread (reads the output, runs each call,
// writes the replies), a reader of standard error and a watchdog that kills
// the process tree at the time limit or on a stop request.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tool_dispatcher.h"
#include "platform/json.h"

namespace brisken {

// What the agent loop receives from a run that reached its end.
struct PtcOutcome {
    std::string output;                // the tool result handed to the model
    std::uint32_t tool_calls = 0;      // requests executed (refusals not counted)
    bool verification_passed = false;  // a deliverable check seen in the calls passed
    bool verification_failed = false;  // the last deliverable check seen failed
};

// The tools a script may call, in the order the script's `tools()` lists them.
inline constexpr std::array<std::string_view, 25> ptc_tools = {
    "list_files", "find_duplicates", "read_file", "read_document", "search_files",
    "write_file", "edit_file", "create_folder", "copy_path", "move_path",
    "export_deliverable", "mission_state", "verify_office_deliverable", "list_mcp_tools", "call_mcp_tool",
    "mail_accounts", "mail_list", "mail_read", "mail_draft", "web_search",
    "fetch_url", "http_request", "recall_memory", "remember_fact", "design_system",
};

inline constexpr std::uint32_t ptc_call_limit = 30;
inline constexpr std::size_t ptc_output_chars = 25'000;
inline constexpr std::size_t ptc_stderr_bytes = 8'000;
inline constexpr std::size_t ptc_reply_chars = 24'000;
inline constexpr std::size_t ptc_summary_lines = 20;
inline constexpr std::size_t ptc_appendix_bytes = 42'000;
inline constexpr std::uint64_t default_python_time_limit = 180;
inline constexpr std::uint64_t longest_python_time_limit = 900;

// The tool names of an agent with a list of its own ("agent métier"); absent
// for every other turn.
using AllowedTools = std::optional<std::vector<std::string>>;

// Nothing when a script may call `tool`, else the refusal text.
std::optional<std::string> check_ptc_tool(std::string_view tool, const AllowedTools& allowed);

// One line of the calls section: "[OK] `read_file(notes.md)`".
std::string summarize_ptc_calls(std::string_view tool, const json::Value& arguments, bool succeeded);

// The time limit of a run_python call from its arguments: "timeout_seconds"
// when a non-negative integer, raised to 1 and held to 900; otherwise 180.
std::uint64_t python_time_limit(const json::Value& arguments);

__extension__ typedef unsigned __int128 UnixNanos;

// The per-run marker that starts a request line: U+001E, "__BRISKEN_PTC_RPC_",
// 32 lower-case hexadecimal digits of a run token, "__:". The token mixes the
// clock (nanoseconds since the epoch), a process-wide run counter and the pid.
std::string ptc_sentinel(UnixNanos unix_nanos, std::uint64_t run_counter, std::uint32_t pid);

// The Python program of one run: the `brisken` module, then the script.
std::string ptc_bootstrap_program(std::string_view sentinel, std::span<const std::string_view> allowed,
                                  std::string_view script);

// Runs the script with `python3` (confined unless the mode is "auto") in the
// project folder. The error text when the run could not start or was stopped
// by the user; a time-out or a failing script is an outcome.
std::expected<PtcOutcome, std::string> run_python_with_tools(ToolContext& context,
                                                             const std::filesystem::path& project,
                                                             std::string_view mode, std::string_view script,
                                                             std::uint64_t time_limit_seconds,
                                                             const AllowedTools& allowed_tools);

}  // namespace brisken
