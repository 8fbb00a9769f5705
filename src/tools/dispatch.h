#pragma once
// The one entry through which a running mission hands a tool call of the
// model to the tool layer, with the mission's state. It answers the tools
// that need that state or the MCP client itself (mission_state,
// verify_office_deliverable, call_mcp_tool, list_mcp_tools), refuses a mail
// draft's attachment that failed its check or changed since, and around every
// other tool keeps the texts the agent read, so that a later write_file
// carries the text the agent based it on. Everything else ends in the
// executor, which owns the permission gates.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tool_dispatcher.h"
#include "extensions/catalog_provider.h"
#include "platform/json.h"
#include "tools/mission_state.h"
#include "tools/services.h"

namespace brisken {

ToolResult dispatch_tool_call(MissionState& state, const std::filesystem::path& project, std::string_view mode,
                              std::string_view tool, const json::Value& arguments);

// The answer of list_mcp_tools: every configured server, then the tools found.
std::string format_mcp_listing(const std::vector<McpServerConfig>& servers,
                               const std::vector<McpToolDeclaration>& tools);

// The engine's dispatcher backed by this one: each run of a loop gets a fresh
// MissionState; a context of another kind gets a fresh state for one call.
std::shared_ptr<ToolDispatcher> make_mission_tool_dispatcher();

// Registers that dispatcher with the engine; called once at start-up.
void install_tool_dispatcher();

}  // namespace brisken
