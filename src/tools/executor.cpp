/*
 * Routes a tool call to its handler after three checks in a fixed order. An unknown name gets the
 * generic refusal. A presence-only tool is refused during a scheduled run. A gated tool is refused
 * when its mode predicate fails. The handler table is built once and merges two kinds of handler:
 * file-tool handlers, which see only the project and arguments, and family tools, which run
 * through run_family_tool with the tool name and the full call. Tools without a gate run in every
 * mode.
 */
#include "tools/executor.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "tools/declarations.h"
#include "tools/file_tools.h"
#include "tools/scheduled_run.h"

namespace brisken {
namespace {

constexpr std::string_view not_allowed = "Outil non autorisé dans ce mode.";

// edits_allowed admits the accept-edits and automatic modes, and auto_only only the automatic
// mode. not_plan admits every mode but plan, and never refuses all modes.
bool edits_allowed(std::string_view mode) { return mode == mode_accept_edits || mode == mode_auto; }
bool auto_only(std::string_view mode) { return mode == mode_auto; }
bool not_plan(std::string_view mode) { return mode != mode_plan; }
bool never(std::string_view) { return false; }

// Pairs a tool with its mode predicate and with the refusal text returned when that predicate
// fails.
struct Gate {
    std::string_view tool;
    bool (*allows)(std::string_view mode);
    std::string_view refusal;
};

constexpr std::string_view mcp_approval_refusal =
    "L’autorisation ou la révocation d’un outil MCP est une décision humaine exclusive : elle se gère dans "
    "Intégrations › Skills & MCP, jamais par l’assistant.";

// Looked up by a linear search on the tool name. A tool absent here passes mode_refusal in any
// mode.
constexpr std::array<Gate, 16> gates{{
    {"write_file", edits_allowed, not_allowed},
    {"edit_file", edits_allowed, not_allowed},
    {"create_folder", edits_allowed, not_allowed},
    {"move_path", edits_allowed, not_allowed},
    {"copy_path", edits_allowed, not_allowed},
    {"trash_path", edits_allowed, not_allowed},
    {"organize_files", edits_allowed, not_allowed},
    {"run_command", auto_only, not_allowed},
    {"desktop_act", auto_only, "Piloter une application demande le mode Automatique."},
    {"github_prepare_pr", edits_allowed, "github_prepare_pr requiert le mode Modifier ou Automatique."},
    {"create_agent", not_plan,
     "La création d'agent enregistre un fichier dans la bibliothèque : sélectionne le mode Modifier ou "
     "Automatique."},
    {"create_skill", not_plan,
     "La création d'un skill enregistre un fichier : sélectionne le mode Modifier ou Automatique."},
    {"delete_agent", not_plan,
     "La suppression d'agent modifie la bibliothèque : sélectionne le mode Modifier ou Automatique."},
    {"mail_organize", not_plan, "Le tri des e-mails demande le mode Modifier ou Automatique."},
    {"approve_mcp_tool", never, mcp_approval_refusal},
    {"revoke_mcp_tool", never, mcp_approval_refusal},
}};

// Each name here is dispatched through its family. A name missing both here and from the file
// tools has no handler and is refused as not allowed.
constexpr std::array<std::pair<std::string_view, ToolFamily>, 38> family_tools{{
    {"export_deliverable", ToolFamily::Deliverables},
    {"create_slides_or_dashboard", ToolFamily::Deliverables},
    {"publish_site", ToolFamily::Deliverables},
    {"design_system", ToolFamily::Deliverables},
    {"review_deliverable", ToolFamily::Review},
    {"duel", ToolFamily::Duel},
    {"mail_accounts", ToolFamily::Mail},
    {"mail_list", ToolFamily::Mail},
    {"mail_read", ToolFamily::Mail},
    {"mail_attachments", ToolFamily::Mail},
    {"mail_organize", ToolFamily::Mail},
    {"mail_draft", ToolFamily::Mail},
    {"create_agent", ToolFamily::Agents},
    {"delete_agent", ToolFamily::Agents},
    {"list_agents", ToolFamily::Agents},
    {"run_agent", ToolFamily::Agents},
    {"spawn_subagent", ToolFamily::Agents},
    {"spawn_parallel_subagents", ToolFamily::Agents},
    {"use_skill", ToolFamily::Skills},
    {"create_skill", ToolFamily::Skills},
    {"fetch_url", ToolFamily::Web},
    {"web_search", ToolFamily::Web},
    {"firecrawl_scrape", ToolFamily::Web},
    {"firecrawl_search", ToolFamily::Web},
    {"open_in_browser", ToolFamily::Web},
    {"screenshot_page", ToolFamily::Web},
    {"remember_fact", ToolFamily::MemoryPlan},
    {"recall_memory", ToolFamily::MemoryPlan},
    {"update_plan", ToolFamily::MemoryPlan},
    {"run_command", ToolFamily::Commands},
    {"run_python", ToolFamily::Commands},
    {"http_request", ToolFamily::Commands},
    {"github_status", ToolFamily::GitHub},
    {"github_prepare_pr", ToolFamily::GitHub},
    {"desktop_snapshot", ToolFamily::Desktop},
    {"desktop_find", ToolFamily::Desktop},
    {"desktop_act", ToolFamily::Desktop},
    {"desktop_apps", ToolFamily::Desktop},
}};

using Handler = std::function<ToolResult(std::string_view tool, const ToolCall& call)>;
using HandlerTable = std::map<std::string_view, Handler, std::less<>>;

const HandlerTable& handler_table() {
    // A function-local static is initialised once, even under concurrent first calls, and is only
    // read afterwards.
    static const HandlerTable table = [] {
        HandlerTable out;
        // emplace never replaces an entry, so a name present both in the file tools and below
        // would keep the file tool's handler.
        for (const file_tools::HandlerRow& row : file_tools::handlers())
            out.emplace(row.name, [handler = row.handler](std::string_view, const ToolCall& call) {
                return handler(call.project, call.arguments);
            });
        for (const auto& [name, family] : family_tools)
            out.emplace(name, [family](std::string_view tool, const ToolCall& call) {
                return run_family_tool(family, tool, call);
            });
        // Refused by their gate in every mode: never reached.
        for (std::string_view name : {"approve_mcp_tool", "revoke_mcp_tool"})
            out.emplace(name, [](std::string_view, const ToolCall&) -> ToolResult {
                return std::unexpected(std::string(mcp_approval_refusal));
            });
        return out;
    }();
    return table;
}

std::optional<std::string> scheduled_refusal(std::string_view tool) {
    // Refuses only when the current run is scheduled and the tool is presence-only. Otherwise the
    // mode check decides.
    if (!scheduled_run_flag() || std::ranges::find(presence_only_tools, tool) == presence_only_tools.end())
        return std::nullopt;
    return fmt::format(
        "`{}` est réservé à une utilisation en présence de l'utilisateur : impossible depuis une tâche planifiée. "
        "Note-le dans le rapport comme action à faire.",
        tool);
}

std::optional<std::string_view> mode_refusal(std::string_view tool, std::string_view mode) {
    // The returned refusal views a constant string, so it stays valid after the call.
    auto gate = std::ranges::find(gates, tool, &Gate::tool);
    if (gate == gates.end() || gate->allows(mode)) return std::nullopt;
    return gate->refusal;
}

}  // namespace

// Declared with its count, so adding or removing a name also means changing the 52.
const std::array<std::string_view, 52> executor_tools = {
    "read_file",        "write_file",       "edit_file",          "read_document",
    "list_files",       "search_files",     "create_folder",      "move_path",
    "copy_path",        "trash_path",       "organize_files",     "find_duplicates",
    "export_deliverable", "create_slides_or_dashboard", "publish_site", "design_system",
    "review_deliverable", "duel",           "mail_accounts",      "mail_list",
    "mail_read",        "mail_attachments", "mail_organize",      "mail_draft",
    "create_agent",     "delete_agent",     "list_agents",        "run_agent",
    "spawn_subagent",   "spawn_parallel_subagents", "use_skill",  "create_skill",
    "approve_mcp_tool", "revoke_mcp_tool",  "fetch_url",          "web_search",
    "firecrawl_scrape", "firecrawl_search", "http_request",       "open_in_browser",
    "screenshot_page",  "remember_fact",    "recall_memory",      "update_plan",
    "run_command",      "run_python",       "github_status",      "github_prepare_pr",
    "desktop_snapshot", "desktop_find",     "desktop_act",        "desktop_apps",
};

// Consulted only during scheduled runs. These tools then fail with a message asking that the
// action be noted in the report.
const std::array<std::string_view, 8> presence_only_tools = {
    "trash_path", "desktop_act", "run_command", "create_agent", "delete_agent", "mail_organize", "open_in_browser",
    "approve_mcp_tool",
};

ToolResult execute_tool(const std::filesystem::path& project, std::string_view mode, std::string_view tool,
                        const json::Value& arguments) {
    const HandlerTable& table = handler_table();
    auto handler = table.find(tool);
    // Unknown names are refused before any gate, with the same wording most gates use, so the
    // caller cannot tell the two apart.
    if (handler == table.end()) return std::unexpected(std::string(not_allowed));
    // The scheduled check precedes the mode check, so a presence-only tool in a scheduled run
    // always gets the scheduled message, whatever the mode.
    if (auto refusal = scheduled_refusal(tool)) return std::unexpected(std::move(*refusal));
    if (auto refusal = mode_refusal(tool, mode)) return std::unexpected(std::string(*refusal));
    // The call carries project, mode and arguments. File-tool handlers ignore the tool name and
    // the mode.
    return handler->second(tool, ToolCall{project, mode, arguments});
}

}  // namespace brisken
