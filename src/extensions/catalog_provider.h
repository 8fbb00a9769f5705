#pragma once
// The installed skills and the configured MCP servers, as the router and the
// orchestrator read them. The extensions area registers the real catalogue
// at start-up; until then (and in processes that never register one) both
// lists are empty. Tests register fixtures.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

// One installed skill: a sub-folder of a skill root holding a SKILL.md.
struct SkillInfo {
    std::string id;           // the folder name
    std::string name;         // front matter `name`, else the folder name
    std::string description;  // front matter `description`, at most 240 characters
    std::string path;         // the skill folder
    std::string source;       // "~/.agents/skills" or "Tormune (data/skills)"
    bool operator==(const SkillInfo&) const = default;
};

// An MCP server entry of data/mcp_servers.json, an installed document
// engine, or a server found in another application's configuration.
struct McpServerConfig {
    std::string name;
    std::string transport;  // "stdio" or "http"
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string url;
    std::string source;
    bool operator==(const McpServerConfig&) const = default;
};

class ExtensionCatalog {
public:
    virtual ~ExtensionCatalog() = default;
    // Lists in every case, empty when there is nothing (or nothing readable).
    virtual std::vector<SkillInfo> list_skills() const = 0;
    virtual std::vector<McpServerConfig> list_mcp_servers() const = 0;
};

// Replaces the process-wide catalogue (nullptr restores the empty one) and
// hands back the previous one.
std::shared_ptr<const ExtensionCatalog> set_extension_catalog(std::shared_ptr<const ExtensionCatalog> catalog);

std::vector<SkillInfo> list_skills();
std::vector<McpServerConfig> list_mcp_servers();

// The application's own MCP sources: exactly "Tormune", "Brisken OS" or "Brisken Duzi".
bool is_own_mcp_source(std::string_view source);

}  // namespace brisken
