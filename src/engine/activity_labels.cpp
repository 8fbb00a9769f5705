/*
 * Builds the French label shown for each tool call from the tool's name and its arguments.
 * describe_tool_call looks the tool up in three tables in turn: fixed text, one argument with a
 * fallback, and a function per tool. It falls back to "Outil : name" when no table has the tool.
 * The argument helpers read only JSON strings, so a number or null where a string is expected
 * falls back like a missing key. organize_plan_move_count serves the organize_files label and is
 * exported too.
 */
#include "engine/activity_labels.h"

#include <fmt/format.h>

#include <optional>

#include "platform/text.h"

namespace brisken {
namespace {

// Character cap passed to text::cut_chars for the fact shown in the remember_fact label.
constexpr std::size_t remembered_fact_chars = 48;

// Only a JSON string counts as present; any other type reads as missing.
std::optional<std::string_view> string_arg(const json::Value& args, std::string_view name) {
    const auto found = args.find(name);
    if (found == args.end() || !found->is_string()) return std::nullopt;
    // The view points into the JSON string held by args, so it is valid only while args lives
    // unchanged. Every label formats it before returning.
    return std::string_view(found->get_ref<const std::string&>());
}

// An empty string counts as present and wins over the fallback: {"path": ""} for read_file gives
// "Outil : read_file ()". Labels that want the fallback in that case use non_empty_arg.
std::string_view arg(const json::Value& args, std::string_view name, std::string_view fallback) {
    return string_arg(args, name).value_or(fallback);
}

std::optional<std::string_view> non_empty_arg(const json::Value& args, std::string_view name) {
    auto value = string_arg(args, name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Zero both for a missing key and for a value that is not an array, so update_plan with "steps":
// "x" reads "0 étapes".
std::size_t count_of(const json::Value& args, std::string_view name) {
    const auto found = args.find(name);
    return found != args.end() && found->is_array() ? found->size() : 0;
}

// The first present string among `names`, else `fallback`.
std::string_view first_arg(const json::Value& args, std::initializer_list<std::string_view> names,
                           std::string_view fallback) {
    // The order of names sets precedence. For desktop_act this means "ref" when it is a string,
    // else "app" when it is a string, else nothing.
    for (std::string_view name : names)
        if (auto value = string_arg(args, name)) return *value;
    return fallback;
}

struct FixedLabel {
    std::string_view tool;
    std::string_view label;
};

// Labels that ignore the arguments entirely.
constexpr FixedLabel fixed_labels[] = {
    {"duel", "Outil : duel (deux modèles répondent)"},
    {"run_python", "Outil : run_python (Sandbox Python 3)"},
    {"github_status", "Outil : github_status (état du dépôt GitHub)"},
    {"mail_accounts", "Outil : mail_accounts"},
    {"desktop_apps", "Outil : desktop_apps"},
};

// "Outil : {tool} ({argument, or the fallback})".
struct ArgumentLabel {
    std::string_view tool;
    std::string_view argument;
    std::string_view fallback;
};

// Each row shows one string argument. For web_search, {"query": "météo"} gives "Outil : web_search
// (météo)", and a missing query gives "Outil : web_search (requête)".
constexpr ArgumentLabel argument_labels[] = {
    {"fetch_url", "url", "url"},
    {"open_in_browser", "url", "url"},
    {"web_search", "query", "requête"},
    {"search_files", "query", "recherche"},
    {"recall_memory", "query", "tout"},
    {"read_file", "path", "fichier"},
    {"edit_file", "path", "fichier"},
    {"write_file", "path", "fichier"},
    {"read_document", "path", "document"},
    {"verify_office_deliverable", "path", "document"},
    {"review_deliverable", "path", "livrable"},
    {"export_deliverable", "filename", "livrable"},
    {"create_slides_or_dashboard", "filename", "slides.html"},
    {"create_folder", "path", "élément"},
    {"trash_path", "path", "élément"},
    {"run_command", "command", "commande"},
    {"mission_state", "action", "get"},
    {"spawn_subagent", "role", "sous-agent"},
    {"create_skill", "name", "skill"},
    {"design_system", "name", "catalogue"},
    {"list_mcp_tools", "server", "tous les serveurs MCP"},
    {"publish_site", "target", "page"},
    {"screenshot_page", "target", "page"},
    {"github_prepare_pr", "title", "Pull Request"},
    {"mail_organize", "action", "?"},
    {"desktop_snapshot", "app", "?"},
};

// Shared by move_path and copy_path. The tool name comes from the caller, so each label names its
// own tool, and "?" stands in for a missing end.
std::string move_label(std::string_view tool, const json::Value& args) {
    return fmt::format("Outil : {} ({} → {})", tool, arg(args, "from", "?"), arg(args, "to", "?"));
}

struct CustomLabel {
    std::string_view tool;
    std::string (*label)(std::string_view tool, const json::Value& args);
};

// No lambda captures anything, so each converts to the row's plain function pointer. Only
// move_label uses the tool parameter.
const CustomLabel custom_labels[] = {
    {"remember_fact",
     [](std::string_view, const json::Value& args) {
         return fmt::format("Outil : remember_fact ({})",
                            text::cut_chars(arg(args, "fact", "mémoire"), remembered_fact_chars));
     }},
    {"move_path", move_label},
    {"copy_path", move_label},
    {"find_duplicates",
     [](std::string_view, const json::Value& args) {
         auto path = string_arg(args, "path");
         // A path made only of spaces counts as absent and gives the bare label. A non-blank path
         // is shown untrimmed.
         if (!path || text::trim(*path).empty()) return std::string("Outil : find_duplicates");
         return fmt::format("Outil : find_duplicates ({})", *path);
     }},
    {"organize_files",
     [](std::string_view, const json::Value& args) {
         const auto dry_run = args.find("dry_run");
         // Only a JSON true selects the rehearsal name. The string "true" or the number 1 does
         // not.
         const bool rehearsal = dry_run != args.end() && dry_run->is_boolean() && dry_run->get<bool>();
         const auto plan = args.find("plan");
         // A missing plan and an unreadable plan both show 0 moves, e.g. "Outil : organize_files
         // (0)".
         const std::size_t moves = plan == args.end() ? 0 : organize_plan_move_count(*plan);
         return fmt::format("Outil : {} ({})", rehearsal ? "organize_plan" : "organize_files", moves);
     }},
    {"update_plan",
     [](std::string_view, const json::Value& args) {
         return fmt::format("Outil : update_plan ({} étapes)", count_of(args, "steps"));
     }},
    {"spawn_parallel_subagents",
     [](std::string_view, const json::Value& args) {
         return fmt::format("Outil : spawn_parallel_subagents ({} agents en parallèle)", count_of(args, "agents"));
     }},
    {"use_skill",
     [](std::string_view, const json::Value& args) {
         // A non-empty install_url takes precedence over "skill". An empty one falls through to
         // the skill name, or to "list".
         if (auto url = non_empty_arg(args, "install_url"))
             return fmt::format("Outil : use_skill (installation depuis {})", *url);
         return fmt::format("Outil : use_skill ({})", arg(args, "skill", "list"));
     }},
    {"call_mcp_tool",
     [](std::string_view, const json::Value& args) {
         return fmt::format("Outil : call_mcp_tool ({} → {})", arg(args, "server", "mcp"), arg(args, "tool", "outil"));
     }},
    {"http_request",
     [](std::string_view, const json::Value& args) {
         return fmt::format("Outil : http_request ({} {})", arg(args, "method", "GET"), arg(args, "url", "url"));
     }},
    {"mail_list",
     [](std::string_view, const json::Value& args) {
         auto query = non_empty_arg(args, "query");
         // An empty or missing query falls back to the mailbox, then to "boîte de réception".
         return fmt::format("Outil : mail_list ({})", query ? *query : arg(args, "mailbox", "boîte de réception"));
     }},
    {"mail_read",
     [](std::string_view, const json::Value& args) {
         return fmt::format("Outil : mail_read (e-mail {})", arg(args, "id", "?"));
     }},
    {"mail_draft",
     [](std::string_view, const json::Value& args) {
         auto subject = non_empty_arg(args, "subject");
         // An empty or missing subject falls back to the recipient, then to "réponse".
         return fmt::format("Outil : mail_draft ({})", subject ? *subject : arg(args, "to", "réponse"));
     }},
    {"mail_attachments",
     [](std::string_view, const json::Value& args) {
         return fmt::format("Outil : mail_attachments ({} · {})", arg(args, "action", "list"), arg(args, "id", "?"));
     }},
    {"desktop_act",
     [](std::string_view, const json::Value& args) {
         return fmt::format("Outil : desktop_act ({} {})", arg(args, "action", "?"),
                            first_arg(args, {"ref", "app"}, ""));
     }},
    {"desktop_find",
     [](std::string_view, const json::Value& args) {
         return fmt::format("Outil : desktop_find ({} · {})", arg(args, "app", "?"),
                            first_arg(args, {"text", "role"}, ""));
     }},
};

// A move is an object whose "from" and "to" are both strings. Any other members are ignored.
bool is_move(const json::Value& item) {
    if (!item.is_object()) return false;
    const auto from = item.find("from");
    const auto to = item.find("to");
    return from != item.end() && from->is_string() && to != item.end() && to->is_string();
}

}  // namespace

std::size_t organize_plan_move_count(const json::Value& plan) {
    if (plan.is_string()) {
        // A string plan is parsed once and counted only if it holds an array. A string whose JSON
        // text is itself a string gives 0 rather than being parsed again.
        auto parsed = json::parse_value(plan.get_ref<const std::string&>());
        return parsed && parsed->is_array() ? organize_plan_move_count(*parsed) : 0;
    }
    if (!plan.is_array()) return 0;
    // All or nothing: one malformed item makes the count 0, not the number of valid items. So
    // [{"from":"a","to":"b"},{"from":1,"to":"b"}] gives 0, and an empty array gives 0 as well.
    for (const json::Value& item : plan)
        if (!is_move(item)) return 0;
    return plan.size();
}

std::string describe_tool_call(std::string_view tool, const json::Value& arguments) {
    // The static empty object lets args bind by reference in both cases, so the caller's arguments
    // are not copied.
    static const json::Value no_arguments = json::Value::object();
    const json::Value& args = arguments.is_object() ? arguments : no_arguments;

    // The first table with a matching row decides, so a fixed label would beat an argument label,
    // which would beat a custom one.
    for (const FixedLabel& row : fixed_labels)
        if (row.tool == tool) return std::string(row.label);
    for (const ArgumentLabel& row : argument_labels)
        if (row.tool == tool) return fmt::format("Outil : {} ({})", tool, arg(args, row.argument, row.fallback));
    for (const CustomLabel& row : custom_labels)
        if (row.tool == tool) return row.label(tool, args);
    return fmt::format("Outil : {}", tool);
}

}  // namespace brisken
