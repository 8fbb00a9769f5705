#pragma once
// The tool executor: runs one built-in tool call of the agent behind the
// permission gates. In order: the name must be one of the handled tools (exact
// bytes); in a scheduled run the tools that need the user's presence are
// refused; the mode gates apply before any argument is read; then the
// family's handler answers with one text. The dispatch is the only caller and
// answers mission_state, verify_office_deliverable, call_mcp_tool and
// list_mcp_tools itself, which have no handler here.
#include <array>
#include <filesystem>
#include <string_view>

#include "platform/json.h"
#include "tools/services.h"

namespace brisken {

// The 52 handled names.
extern const std::array<std::string_view, 52> executor_tools;

// Presence-only tools, refused whatever the mode in a scheduled run.
extern const std::array<std::string_view, 8> presence_only_tools;

// The project folder is the mission's; `mode` is compared byte for byte.
ToolResult execute_tool(const std::filesystem::path& project, std::string_view mode, std::string_view tool,
                        const json::Value& arguments);

}  // namespace brisken
