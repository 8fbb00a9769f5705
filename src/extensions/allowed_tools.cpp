/*
 * Reads the approved MCP tool pairs from a JSON file in the data folder at every query, and checks
 * the given server and tool names against them. A missing or unreadable file, or an error from the
 * parse, yields an empty list, so nothing is approved.
 */
#include "extensions/allowed_tools.h"

#include <algorithm>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"
#include "store/data_root.h"

namespace brisken {

namespace {

// Invalid UTF-8 is left as it is, because only valid text can be trimmed.
std::string_view trimmed(std::string_view name) { return text::is_valid_utf8(name) ? text::trim(name) : name; }

std::expected<std::vector<AllowedMcpTool>, std::string> read_pairs(std::string_view text) {
    auto node = json::parse(text);
    if (!node) return std::unexpected(std::move(node.error()));
    json::Reader reader(text);
    return reader.list<AllowedMcpTool>(
        *node, [&reader](json::Node& pair) -> std::expected<AllowedMcpTool, std::string> {
            // Each entry must be an array of exactly two items, each of which must read as a
            // string.
            if (pair.kind != json::Node::Kind::Array || pair.items.size() != 2)
                return std::unexpected(reader.invalid_type(pair, "a pair [server, tool]"));
            auto server = reader.string(pair.items[0]);
            if (!server) return std::unexpected(std::move(server.error()));
            auto tool = reader.string(pair.items[1]);
            if (!tool) return std::unexpected(std::move(tool.error()));
            return AllowedMcpTool{std::move(*server), std::move(*tool)};
        });
}

}  // namespace

std::filesystem::path allowed_mcp_tools_path() { return data_dir() / "mcp_allowed_tools.json"; }

std::vector<AllowedMcpTool> load_allowed_mcp_tools() {
    auto text = fs::read_file(allowed_mcp_tools_path());
    if (!text) return {};
    // An error from the pairs gives the same empty list as a missing file.
    return read_pairs(*text).value_or(std::vector<AllowedMcpTool>{});
}

bool is_mcp_tool_approved(std::string_view server_name, std::string_view tool_name) {
    const std::string_view server = trimmed(server_name);
    const std::string_view tool = trimmed(tool_name);
    // Only the given names are trimmed; the stored entries are compared as written in the file.
    return std::ranges::any_of(load_allowed_mcp_tools(), [server, tool](const AllowedMcpTool& allowed) {
        return text::equals_ignoring_ascii_case(allowed.server, server) &&
               text::equals_ignoring_ascii_case(allowed.tool, tool);
    });
}

}  // namespace brisken
