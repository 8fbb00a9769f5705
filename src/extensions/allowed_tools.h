#pragma once
// The MCP tools the user approved explicitly, so that the agent may call them
// outside the autonomous mode: data/mcp_allowed_tools.json, a JSON array of
// [server, tool] pairs.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

struct AllowedMcpTool {
    std::string server;
    std::string tool;
};

// data_dir()/"mcp_allowed_tools.json"
std::filesystem::path allowed_mcp_tools_path();

// The pairs of the file; a missing, unreadable or invalid file is an empty list.
std::vector<AllowedMcpTool> load_allowed_mcp_tools();

// Read at each call, so an approval given in the window counts at once.
// The given names are trimmed; the comparison ignores ASCII case.
bool is_mcp_tool_approved(std::string_view server_name, std::string_view tool_name);

}  // namespace brisken
