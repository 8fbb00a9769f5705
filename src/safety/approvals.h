#pragma once
// Rules the tool executor applies before the agent installs a skill or calls
// a tool of an MCP server: the permission mode decides how far the agent may
// act alone, and a document engine may only touch files of the work folder.
// A refusal is a French text that the caller returns unchanged as the tool's
// error; nothing is called.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace brisken {

// Installing a skill from an address is the user's decision unless the mode is "auto".
std::optional<std::string> check_skill_install_mode(std::string_view mode);

// The gate of every MCP tool call. For a document engine, the work folder and
// every path in `arguments` are checked first; then, outside "auto", only
// consultation tools and tools the user approved pass ("acceptEdits" also
// opens a document engine's tools, not other servers').
std::optional<std::string> check_office_work_dir(std::string_view mode, const std::filesystem::path& work_dir,
                                                 std::string_view server, std::string_view tool,
                                                 const json::Value& arguments);

// Whether a tool's name reads as a consultation: it starts with a read word
// ("get", "list", …) and holds no action word ("create", "delete", …) anywhere.
bool is_read_only_tool_name(std::string_view tool);

// Every string of `value` that reads as a path must stay inside the real work
// folder, away from secrets and the system's own data. Strings are judged
// by their own text or by the member name they sit under (`name`), at any depth.
std::optional<std::string> check_tool_path_arguments(const std::filesystem::path& real_work_dir,
                                                     std::optional<std::string_view> name, const json::Value& value);

}  // namespace brisken
