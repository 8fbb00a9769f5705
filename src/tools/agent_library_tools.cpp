/*
 * Implements the agent-library and delegation tools as thin handlers. Each handler reads its
 * arguments from the JSON object and returns the first argument error unchanged. It then passes
 * the rest to the agent store or the engine and words successful answers as French text for the
 * model. AgentLibraryHandlers routes each call by tool name to these functions and refuses any
 * other name.
 */
#include "tools/agent_library_tools.h"

#include <algorithm>

#include <fmt/format.h>

#include "agents/agent_store.h"
#include "engine/agent_task.h"
#include "engine/subagents.h"
#include "platform/text.h"
#include "tools/tool_args.h"

namespace brisken::agent_library_tools {
namespace {

// The default applies when rounds is absent or is not a non-negative integer; most_rounds is the
// upper bound of the clamp.
constexpr std::uint64_t default_rounds = 8;
constexpr std::uint64_t most_rounds = 15;

// ", {label}{items joined}" when the list has items, else nothing.
std::string optional_part(std::string_view label, const std::vector<std::string>& items) {
    if (items.empty()) return {};
    return fmt::format(", {}{}", label, fmt::join(items, ", "));
}

// Invalid UTF-8 is replaced before cutting, so the cut works on valid text. With no newline, find
// returns npos and substr keeps everything. E.g. "Watch prices\nDaily" gives "Watch prices", cut
// to 120 characters.
std::string first_mission_line(std::string_view mission) {
    const std::string valid = text::is_valid_utf8(mission) ? std::string(mission) : text::decode_lossy(mission);
    const std::string_view line = std::string_view(valid).substr(0, valid.find('\n'));
    return std::string(text::cut_chars(line, mission_line_chars));
}

// Keeps no state between calls; every answer is built from the call alone.
class AgentLibraryHandlers final : public ToolHandlers {
public:
    // project and mode come from the call, not from its arguments, and only run_agent is given the
    // mode.
    ToolResult run(std::string_view tool, const ToolCall& call) override {
        if (tool == "create_agent") return create_agent(call.arguments);
        if (tool == "delete_agent") return delete_agent(call.arguments);
        if (tool == "list_agents") return list_agents();
        if (tool == "run_agent") return run_agent(call.project, call.mode, call.arguments);
        if (tool == "spawn_subagent") return spawn_subagent(call.project, call.arguments);
        if (tool == "spawn_parallel_subagents") return spawn_parallel_subagents(call.project, call.arguments);
        return std::unexpected(std::string("Outil non autorisé dans ce mode."));
    }
};

}  // namespace

// E.g. 20 gives 15, 0 gives 1, -3 gives 8, and 2.5, "4" or a missing value give 8.
std::uint32_t rounds_arg(const json::Value& args) {
    const json::Value& rounds = value_arg(args, "rounds");
    // Parsed arguments hold non-negative integers as unsigned, values built
    // in memory as signed: both count.
    if (!rounds.is_number_integer()) return default_rounds;
    // Past this check the value is non-negative, so reading it as unsigned is exact.
    if (!rounds.is_number_unsigned() && rounds.get<std::int64_t>() < 0) return default_rounds;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rounds.get<std::uint64_t>(), 1, most_rounds));
}

// The sector carries its own trailing comma, while the folder and the three lists each bring a
// leading one, so empty parts leave no stray separators. E.g. sector "SEO" with nothing else gives
// "[SEO, mode plan, 8 tours]".
std::string library_line(const AgentSpec& agent) {
    const std::string sector = agent.sector.empty() ? std::string() : fmt::format("{}, ", agent.sector);
    const std::string folder = agent.folder.empty() ? std::string() : fmt::format(", dossier : {}", agent.folder);
    return fmt::format("- {} (`{}`) : {} [{}mode {}, {} tours{}{}{}{}]", agent.name, agent.id,
                       first_mission_line(agent.mission), sector, agent.mode, agent.rounds, folder,
                       optional_part("outils : ", agent.tools), optional_part("skills : ", agent.skills),
                       optional_part("équipe : ", agent.team));
}

// name and mission are required. mode defaults to "plan", rounds follows rounds_arg, and the other
// fields may stay empty. The reply quotes the record save_agent returns, so it shows the id and
// values the store settled on.
ToolResult create_agent(const json::Value& args) {
    auto name = required_text_arg(args, "name");
    if (!name) return std::unexpected(name.error());
    auto mission = required_text_arg(args, "mission");
    if (!mission) return std::unexpected(mission.error());

    AgentSpec agent;
    agent.name = std::string(*name);
    agent.mission = std::string(*mission);
    agent.mode = text_arg_or(args, "mode", "plan");
    agent.model = text_arg_or_empty(args, "model");
    agent.rounds = rounds_arg(args);
    agent.tools = text_items(args, "tools");
    agent.description = text_arg_or_empty(args, "description");
    agent.skills = text_items(args, "skills");
    agent.team = text_items(args, "team");
    agent.sector = text_arg_or_empty(args, "sector");
    agent.folder = text_arg_or_empty(args, "folder");
    agent.mail_account = text_arg_or_empty(args, "mail_account");
    agent.quick_actions = text_items(args, "quick_actions");

    auto saved = save_agent(std::move(agent));
    if (!saved) return std::unexpected(saved.error());
    // The doubled braces print literal braces, so the reply shows the call
    // {"name":"<id>","task":"…"}.
    return fmt::format(
        "Agent « {} » créé (id : `{}`, mode {}, {} tours{}). Lance-le avec run_agent "
        "({{\"name\":\"{}\",\"task\":\"…\"}}).",
        saved->name, saved->id, saved->mode, saved->rounds, optional_part("outils : ", saved->tools), saved->id);
}

ToolResult delete_agent(const json::Value& args) {
    auto name = required_text_arg(args, "name");
    if (!name) return std::unexpected(name.error());
    // The qualified name calls the store's delete_agent, not this tool function of the same name.
    if (auto deleted = brisken::delete_agent(*name); !deleted) return std::unexpected(deleted.error());
    return fmt::format("Agent « {} » supprimé de la bibliothèque.", *name);
}

// An empty library gets a reply that suggests create_agent, rather than an empty text.
ToolResult list_agents() {
    const std::vector<AgentSpec> agents = list_user_agents();
    if (agents.empty())
        return std::string(
            "Aucun agent enregistré dans la bibliothèque. Utilise `create_agent` pour en créer un (ex : veille "
            "concurrentielle, générateur d'audits GEO).");
    std::vector<std::string> lines;
    for (const AgentSpec& agent : agents) lines.push_back(library_line(agent));
    // One library_line per agent, joined by newlines with none after the last.
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// A name the store cannot find returns its error. Otherwise the call's mode goes to run_agent_task
// with the agent, as a direct run.
ToolResult run_agent(const std::filesystem::path& project, std::string_view mode, const json::Value& args) {
    auto name = required_text_arg(args, "name");
    if (!name) return std::unexpected(name.error());
    auto task = required_text_arg(args, "task");
    if (!task) return std::unexpected(task.error());
    auto agent = find_agent(*name);
    if (!agent) return std::unexpected(agent.error());
    return run_agent_task(project, mode, *agent, *task, AgentRunKind::Direct);
}

ToolResult spawn_subagent(const std::filesystem::path& project, const json::Value& args) {
    auto role = required_text_arg(args, "role");
    if (!role) return std::unexpected(role.error());
    auto task = required_text_arg(args, "task");
    if (!task) return std::unexpected(task.error());
    return run_subagent(project, *role, *task);
}

// Only checks that agents is an array. The span views the array without copying it, and each
// element reaches run_parallel_subagents as it is.
ToolResult spawn_parallel_subagents(const std::filesystem::path& project, const json::Value& args) {
    const json::Value& agents = value_arg(args, "agents");
    if (!agents.is_array()) return std::unexpected(std::string("Argument `agents` manquant ou invalide."));
    return run_parallel_subagents(project, std::span<const json::Value>(agents.get_ref<const json::Value::array_t&>()));
}

// A fresh handler on each call; since it has no state, instances are interchangeable.
std::shared_ptr<ToolHandlers> handlers() { return std::make_shared<AgentLibraryHandlers>(); }

}  // namespace brisken::agent_library_tools
