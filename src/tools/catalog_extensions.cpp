// Declarations of the Python, command, skill and MCP tools.
#include "tools/catalog.h"

namespace brisken::catalog {

// Returns the Python, skill, MCP and shell tools in declaration order. run_python and run_command
// share the time_limit text, so both timeout_seconds parameters describe the same 180 s default
// and 900 s maximum. Editing the constant updates both parameter descriptions. The 180 s repeated
// inside each tool's own description must still be kept in step by hand. use_skill and
// list_mcp_tools declare no mandatory parameter. use_skill's either-or choice between skill and
// install_url exists only in its description.
std::vector<ToolDeclaration> extension_tools() {
    // The view points at a string literal, which has static storage duration, so its characters
    // outlive this call. It is passed by name to the two timeout parameters below.
    constexpr std::string_view time_limit = "Optional time limit in seconds (default 180, maximum 900)";
    // call_mcp_tool's arguments uses free_object rather than object because the accepted keys vary
    // with the server tool named. Only server and tool are mandatory, so a server tool without
    // inputs can be called with no arguments. Several mode restrictions are description text only:
    // sandboxing outside Automatic mode, install_url in Automatic mode only, and write-style MCP
    // tools in Automatic mode only. Nothing in this function looks at modes.
    return {
        declare("run_python",
                "Autonomous Python 3 Data, Computation & Programmatic Tool Calling (PTC) Sandbox: execute a Python 3 "
                "script in the project directory for financial/statistical calculations, CSV/JSON/Excel processing, "
                "charts, OR batching multiple tool/MCP calls in one turn via the pre-injected `brisken` module "
                "(`brisken.call(tool, args)`, `brisken.try_call(tool, args)`, `brisken.mcp(server, tool, args)`, "
                "`brisken.batch([...])`, `brisken.tools()`). All PTC calls go through"
                " safety checks and the current mode. Outside Automatic mode the script is sandboxed (no direct "
                "network; no direct file writes in Plan mode). Stopped after a time limit (180 s by default).",
                {{"script", text("Python 3 source code to run (can use pre-injected `brisken.call(...)` / "
                                 "`brisken.mcp(...)`)")},
                 {"timeout_seconds", integer(time_limit)}},
                {"script"}),
        declare("use_skill",
                "Load or install specialized Skills (SKILL.md instructions + helper scripts from ~/.agents/skills "
                "and data/skills, such as crawl4ai-skill, docx, xlsx, pdf, zelvorin-data, us-lead-scoring-v2, "
                "rfq-generator, apple-linear-ui-system). Pass skill='list' to list all available skills, "
                "skill='<name>' to load a skill's instructions, or install_url='<github_or_raw_url>' to download and "
                "install a new skill.",
                {{"skill", text("Skill name/id to load (e.g. 'crawl4ai-skill', 'docx', 'xlsx', 'pdf', "
                                "'zelvorin-data', 'us-lead-scoring-v2', or 'list')")},
                 {"install_url", text("Optional GitHub or raw URL to download and install a new SKILL.md "
                                      "(Automatic mode only)")}}),
        declare("list_mcp_tools",
                "List all configured Model Context Protocol (MCP) servers on macOS (e.g. zelvorin, datagouv, "
                "parcellaire, kestrio, supermetrics) and their available tools and schemas.",
                {{"server", text("Optional MCP server name filter (e.g. 'datagouv', 'parcellaire', 'zelvorin')")}}),
        declare("call_mcp_tool",
                "Execute a tool on a configured Model Context Protocol (MCP) server via stdio or Streamable HTTP "
                "JSON-RPC 2.0. Look-up tools (get, list, search…) work in every mode; tools that act or modify data "
                "(create, update, delete, send, click…) are only available in Automatic mode.",
                {{"server", text("MCP server name (e.g. 'datagouv', 'parcellaire', 'zelvorin')")},
                 {"tool", text("Tool name exposed by the MCP server (e.g. 'search_datasets', 'search_communes', "
                               "'estimate_property_price')")},
                 {"arguments", free_object("JSON object of arguments for the MCP tool")}},
                {"server", "tool"}),
        declare("create_skill",
                "Create or update a reusable skill without code: a name, one sentence saying when to use it, and "
                "plain-language instructions (rules, steps, tone, templates). Saved as data/skills/<id>/SKILL.md, "
                "then usable with use_skill and attachable to library agents.",
                {{"name", text()},
                 {"description", text("One sentence: when to use this skill")},
                 {"instructions", text("Full instructions in plain language (markdown allowed)")}},
                {"name", "description", "instructions"}),
        declare("run_command",
                "Execute a noninteractive shell command in the project. Only use for the user's task. The command is "
                "stopped after a time limit (180 s by default). Privileged, destructive or secret-reading commands "
                "(sudo, deleting outside the project, git reset --hard, piping downloads into a shell, reading .env "
                "or SSH keys…) are refused: show them to the user in a ```bash block so they can run them with the "
                "▶ Exécuter button.",
                {{"command", text()}, {"timeout_seconds", integer(time_limit)}}, {"command"}),
    };
}

}  // namespace brisken::catalog
