/*
 * Routes each tool call of a mission. mission_state, the two MCP tools and
 * verify_office_deliverable are answered here against the MissionState. mail_draft is first
 * checked against the verifications recorded in that state, and every other call goes to
 * execute_tool. Around that executor path the state's read cache is kept in step: read_file
 * answers are stored by resolved path, and writes drop their target. Moves, trashes and
 * organisations drop everything under the paths they take away. MissionToolDispatcher adapts all
 * this to the generic dispatcher interface.
 */
#include "tools/dispatch.h"

#include <array>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "platform/crypto.h"
#include "platform/text.h"
#include "safety/approvals.h"
#include "tools/executor.h"
#include "tools/handler_families.h"
#include "tools/organize_plan.h"
#include "tools/path_guard.h"
#include "tools/path_parts.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

// The most bytes read from an attachment when comparing its hash.
constexpr std::uint64_t attachment_read_limit = 20'971'520;

// Null when args is not an object or lacks the key; callers then treat the argument as absent.
const json::Value* member(const json::Value& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
}

const std::string* string_member(const json::Value& args, std::string_view key) {
    const json::Value* value = member(args, key);
    // A value of the wrong type, such as a number given for "server", counts as missing.
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::string missing(std::string_view key) { return fmt::format("Argument manquant : {}", key); }

std::uint64_t unix_seconds_now() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before the epoch yields 0 rather than a wrapped value.
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// ---------------------------------------------------------------------------
// MCP

json::Value mcp_call_arguments(const json::Value& args) {
    // An object is used as given and a string is parsed as JSON, so "{\"q\": 1}" becomes {"q": 1}.
    // An unparsable string, any other type or a missing key gives {}.
    const json::Value* given = member(args, "arguments");
    if (given && given->is_object()) return *given;
    if (given && given->is_string())
        if (auto parsed = json::parse_value(given->get_ref<const std::string&>())) return std::move(*parsed);
    return json::Value::object();
}

ToolResult call_mcp(MissionState& state, const stdfs::path& project, std::string_view mode, const json::Value& args) {
    const std::string* server = string_member(args, "server");
    if (!server) return std::unexpected(missing("server"));
    const std::string* tool = string_member(args, "tool");
    if (!tool) return std::unexpected(missing("tool"));
    const json::Value arguments = mcp_call_arguments(args);
    // The work-folder check runs on the final arguments, before any server is contacted.
    if (auto refusal = check_office_work_dir(mode, project, *server, *tool, arguments))
        return std::unexpected(std::move(*refusal));
    return mcp_service()->call_tool(state.mcp_context, project, *server, *tool, arguments);
}

ToolResult list_mcp(MissionState& state, const stdfs::path& project, const json::Value& args) {
    std::optional<std::string_view> filter;
    if (const std::string* server = string_member(args, "server")) filter = *server;
    const std::vector<McpServerConfig> servers = list_mcp_servers();
    // The filter narrows only the tools fetched; the listing still shows every configured server.
    auto tools = mcp_service()->fetch_tool_declarations(state.mcp_context, project, filter);
    if (!tools) return std::unexpected(std::move(tools.error()));
    return format_mcp_listing(servers, *tools);
}

// ---------------------------------------------------------------------------
// Office deliverables

std::optional<std::uint64_t> section_count(const json::Value& args, std::string_view key) {
    const json::Value* value = member(args, key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    // Unsigned values are read first, so a value above the signed range is never read as signed. A
    // negative, fractional or string count gives no bound.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    const std::int64_t signed_value = value->get<std::int64_t>();
    if (signed_value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(signed_value);
}

std::vector<std::string> string_items(const json::Value& args, std::string_view key) {
    std::vector<std::string> items;
    const json::Value* value = member(args, key);
    if (!value || !value->is_array()) return items;
    for (const json::Value& item : *value)
        if (item.is_string()) items.push_back(item.get<std::string>());
    return items;
}

OfficeRequirements office_requirements(const json::Value& args) {
    OfficeRequirements requirements;
    if (const json::Value* amounts = member(args, "expected_amounts"); amounts && amounts->is_array())
        for (const json::Value& item : *amounts)
            if (item.is_number()) requirements.expected_amounts.push_back(item.get<double>());
    requirements.expected_phrases = string_items(args, "expected_phrases");
    requirements.forbidden_phrases = string_items(args, "forbidden_phrases");
    requirements.min_sections = section_count(args, "min_sections");
    requirements.max_sections = section_count(args, "max_sections");
    if (const json::Value* proof = member(args, "write_proof"); proof && proof->is_boolean())
        requirements.write_proof = proof->get<bool>();
    return requirements;
}

ToolResult verify_office(MissionState& state, const stdfs::path& project, std::string_view mode,
                         const json::Value& args) {
    const std::string* path = string_member(args, "path");
    // A path made only of spaces counts as missing.
    if (!path || text::trim(*path).empty()) return std::unexpected(missing("path"));
    const auto service = verified_mission_service();
    OfficeRequirements requirements = office_requirements(args);
    service->add_state_requirements(state, *path, requirements);
    auto check = service->verify_office_deliverable(project, *path, mode, requirements);
    // When the check itself errors, nothing is recorded. A check that runs but fails is still
    // recorded below, with passed set to false.
    if (!check) return std::unexpected(std::move(check.error()));
    auto resolved = resolve_project_path(project, *path);
    if (!resolved) return std::unexpected(std::move(resolved.error()));

    std::vector<Cents> amounts;
    // When no source text can be extracted, the record keeps an empty list of amounts.
    if (auto source = service->extract_source_text(*resolved)) amounts = service->extract_amounts_cents(*source);
    // The key is the file's canonical place, which an attachment of any
    // spelling resolves to again.
    std::string key = deliverable_key_of_resolved(project, *resolved).value_or(std::string(text::trim(*path)));
    VerifiedDeliverable record{key,           check->format, check->sha256, std::move(amounts),
                               check->sections, unix_seconds_now(), check->passed};
    // Replaces any earlier record for the same file. A later failing run therefore blocks
    // attachments an earlier pass allowed, and a new pass with a new hash allows them again.
    state.verified_deliverables.insert_or_assign(std::move(key), std::move(record));
    return std::move(check->summary);
}

std::optional<std::string> attachment_refusal(MissionState& state, const stdfs::path& project,
                                              const json::Value& args) {
    const json::Value* attachments = member(args, "attachments");
    // Without an attachments array there is nothing to check.
    if (!attachments || !attachments->is_array()) return std::nullopt;
    const auto resolver = mail_attachment_service();
    for (const json::Value& item : *attachments) {
        if (!item.is_string()) continue;
        const std::string_view trimmed = text::trim(item.get_ref<const std::string&>());
        // Non-string and blank items are ignored.
        if (trimmed.empty()) continue;
        auto resolved = resolver->resolve_attachment_path(project, trimmed);
        // An attachment that cannot be resolved refuses the whole draft with the resolver's
        // message.
        if (!resolved) return std::move(resolved.error());
        const std::string key = deliverable_key_of_resolved(project, *resolved).value_or(std::string(trimmed));
        auto record = state.verified_deliverables.find(key);
        // Only files with a verification record are checked here; any other attachment passes this
        // gate.
        if (record == state.verified_deliverables.end()) continue;
        if (!record->second.passed)
            return fmt::format(
                "Pièce jointe refusée : `{}` n'a pas passé `verify_office_deliverable`. Corrigez et revérifiez le "
                "fichier avant de le joindre au brouillon.",
                key);
        auto bytes = verified_mission_service()->read_file_limited(*resolved, attachment_read_limit);
        if (!bytes) continue;
        // The current hash must equal the one recorded at verification, so any edit after the
        // check refuses the draft.
        if (crypto::sha256_hex(*bytes) != record->second.sha256)
            return fmt::format(
                "Pièce jointe refusée : `{}` a été modifié depuis sa dernière vérification (SHA-256 différent). "
                "Relancez `verify_office_deliverable` avant `mail_draft`.",
                key);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Executor path and the read cache

// The file a call reads or replaces. Deliverables name theirs `filename`:
// without it, a file replaced by a deliverable would keep its old text in the
// cache.
std::string_view target_argument(std::string_view tool) {
    // For example, export_deliverable with filename "out/report.md" targets that file, while
    // write_file and read_file use path.
    return tool == "export_deliverable" || tool == "create_slides_or_dashboard" ? "filename" : "path";
}

bool replaces_target(std::string_view tool) {
    return tool == "write_file" || tool == "edit_file" || tool == "export_deliverable" ||
           tool == "create_slides_or_dashboard";
}

// Returns the raw path texts that a successful call takes away. A dry-run organize_files takes
// nothing, and each parsed plan step contributes its source path.
std::vector<std::string> moved_away_texts(std::string_view tool, const json::Value& args) {
    std::vector<std::string> texts;
    if (tool == "move_path" || tool == "trash_path") {
        if (const std::string* text = string_member(args, tool == "move_path" ? "from" : "path"))
            texts.push_back(*text);
    } else if (tool == "organize_files") {
        const json::Value* dry_run = member(args, "dry_run");
        if (dry_run && dry_run->is_boolean() && dry_run->get<bool>()) return texts;
        // A missing plan is handed to the parser as a null value; a plan that fails to parse
        // contributes nothing.
        static const json::Value null_plan;
        const json::Value* plan = member(args, "plan");
        if (auto steps = parse_organize_plan(plan ? *plan : null_plan))
            for (OrganizeStep& step : *steps) texts.push_back(std::move(step.from));
    }
    return texts;
}

void forget_under(std::map<stdfs::path, std::string>& cache, const stdfs::path& moved) {
    // Drops every cached entry whose path starts with moved, so moving a folder forgets the files
    // read inside it.
    std::erase_if(cache, [&](const auto& entry) { return path_starts_with(entry.first, moved); });
}

ToolResult through_executor(MissionState& state, const stdfs::path& project, std::string_view mode,
                            std::string_view tool, const json::Value& args) {
    std::optional<stdfs::path> target;
    // A target that fails to resolve leaves the cache untouched by this call.
    if (const std::string* text = string_member(args, target_argument(tool)))
        if (auto resolved = resolve_project_path(project, *text)) target = std::move(*resolved);

    std::vector<stdfs::path> moved_away;
    for (const std::string& text : moved_away_texts(tool, args))
        if (auto resolved = resolve_project_path(project, text)) moved_away.push_back(std::move(*resolved));

    // A copy, so the injected "before" field never reaches the caller's arguments.
    json::Value call_args = args;
    // write_file receives as "before" the last read_file answer cached for the same resolved path;
    // with no earlier read, nothing is added.
    if (tool == "write_file" && target && call_args.is_object())
        if (auto cached = state.read_cache.find(*target); cached != state.read_cache.end())
            call_args["before"] = cached->second;

    ToolResult result = execute_tool(project, mode, tool, call_args);
    // A failed call changes nothing in the cache.
    if (!result) return result;

    // Evictions run only after a successful call, so a refused move keeps its entries.
    for (const stdfs::path& moved : moved_away) forget_under(state.read_cache, moved);
    if (target) {
        // A replacing tool drops the entry rather than updating it, because the cache holds
        // read_file answers, not file contents.
        if (replaces_target(tool))
            state.read_cache.erase(*target);
        else if (tool == "read_file")
            state.read_cache.insert_or_assign(*target, *result);
    }
    return result;
}

class MissionToolDispatcher final : public ToolDispatcher {
public:
    // Each family gets its own state from new_mission_state.
    std::unique_ptr<ToolContext> new_context(std::string_view family) override { return new_mission_state(family); }

    std::expected<std::string, std::string> dispatch(ToolContext& context, const stdfs::path& project,
                                                     std::string_view mode, std::string_view tool,
                                                     const json::Value& arguments) override {
        // Only a MissionState carries the cache and the verifications. Any other context gets a
        // fresh state that lives for this one call, so nothing the call records carries over.
        if (auto* state = dynamic_cast<MissionState*>(&context))
            return dispatch_tool_call(*state, project, mode, tool, arguments);
        const auto single_call = new_mission_state({});
        return dispatch_tool_call(*single_call, project, mode, tool, arguments);
    }
};

}  // namespace

ToolResult dispatch_tool_call(MissionState& state, const stdfs::path& project, std::string_view mode,
                              std::string_view tool, const json::Value& arguments) {
    // mail_draft alone is gated here, and it then reaches the executor like every other tool not
    // listed.
    if (tool == "mission_state") return verified_mission_service()->mission_state(state, project, mode, arguments);
    if (tool == "call_mcp_tool") return call_mcp(state, project, mode, arguments);
    if (tool == "list_mcp_tools") return list_mcp(state, project, arguments);
    if (tool == "verify_office_deliverable") return verify_office(state, project, mode, arguments);
    if (tool == "mail_draft")
        if (auto refusal = attachment_refusal(state, project, arguments)) return std::unexpected(std::move(*refusal));
    return through_executor(state, project, mode, tool, arguments);
}

std::string format_mcp_listing(const std::vector<McpServerConfig>& servers,
                               const std::vector<McpToolDeclaration>& tools) {
    // The server count covers every configured server; the tool count covers only the tools
    // fetched, which a server filter may narrow.
    std::string out = fmt::format("## Serveurs MCP détectés ({}) & Outils ({})\n\n", servers.size(), tools.size());
    for (const McpServerConfig& server : servers)
        out += fmt::format("- **Serveur `{}`** ({} · source: {} · {})\n", server.name, server.transport,
                           server.source, is_own_mcp_source(server.source) ? "actif" : "activation requise");
    out += '\n';
    for (const McpToolDeclaration& tool : tools)
        out += fmt::format("- **`{}` → `{}`** : {}\n  Schéma : `{}`\n", tool.server, tool.name, tool.description,
                           json::dump_compact(tool.input_schema));
    return out;
}

std::shared_ptr<ToolDispatcher> make_mission_tool_dispatcher() { return std::make_shared<MissionToolDispatcher>(); }

void install_tool_dispatcher() {
    // The handler families are installed before the dispatcher is set.
    install_tool_handlers();
    set_tool_dispatcher(make_mission_tool_dispatcher());
}

}  // namespace brisken
