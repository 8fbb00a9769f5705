#pragma once
// The tools offered to the chat model, by permission mode. A declaration is an
// offer, not a permission: the executor checks the mode again on every call.
//
// PermissionMode: "plan" (read only), "acceptEdits" (changes to the project),
// "auto" (also desktop actions and shell commands). Modes are compared byte
// for byte; any other text declares what "plan" declares.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace brisken {

// {"function": {"description", "name", "parameters": {"additionalProperties":
// false, "properties", "required", "type": "object"}}, "type": "function"};
// keys sorted, as every in-memory JSON value writes them.
using ToolDeclaration = json::Value;

inline constexpr std::string_view mode_plan = "plan";
inline constexpr std::string_view mode_accept_edits = "acceptEdits";
inline constexpr std::string_view mode_auto = "auto";

// Positions 1 to 40, declared in every mode.
inline constexpr std::array<std::string_view, 40> tools_of_every_mode = {
    "list_files",         "find_duplicates",           "read_file",        "search_files",
    "fetch_url",          "web_search",                "open_in_browser",  "spawn_subagent",
    "remember_fact",      "recall_memory",             "http_request",     "export_deliverable",
    "update_plan",        "spawn_parallel_subagents",  "read_document",    "run_python",
    "create_slides_or_dashboard", "use_skill",         "list_mcp_tools",   "call_mcp_tool",
    "firecrawl_scrape",   "firecrawl_search",          "desktop_apps",     "desktop_snapshot",
    "desktop_find",       "mail_accounts",             "mail_list",        "mail_read",
    "mail_attachments",   "mail_draft",                "design_system",    "duel",
    "review_deliverable", "verify_office_deliverable", "mission_state",    "publish_site",
    "github_status",      "screenshot_page",           "list_agents",      "run_agent",
};

// Positions 41 to 52, declared for "acceptEdits" and "auto".
inline constexpr std::array<std::string_view, 12> tools_from_accept_edits = {
    "github_prepare_pr", "mail_organize", "edit_file",  "write_file",   "create_folder", "move_path",
    "copy_path",         "organize_files", "trash_path", "create_agent", "create_skill",  "delete_agent",
};

// Positions 53 and 54, declared for "auto" only.
inline constexpr std::array<std::string_view, 2> tools_of_auto_only = {"desktop_act", "run_command"};

// One declaration; `properties` maps each parameter to its schema.
ToolDeclaration tool_declaration(std::string_view name, std::string_view description, json::Value properties,
                                 const std::vector<std::string>& required);

// A new list: 40 declarations for "plan" and every unknown text, 52 for
// "acceptEdits", 54 for "auto". Independent of keys, accounts, servers and the
// UI language.
std::vector<ToolDeclaration> tool_declarations(std::string_view mode);

}  // namespace brisken
