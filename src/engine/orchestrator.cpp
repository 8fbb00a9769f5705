/*
 * Prepares and runs one mission turn. prepare_mission applies the library agent named by the role,
 * narrowing the permission mode, tools and model. It then routes the request, gathers the soul
 * profile, structured plan, skills, memory and design note into the system prompt, and chooses the
 * plan, storing it all in an AgentLoopContext. run_mission checks the daily budget first, emits
 * the route, stats, plan and model notice, installs the turn's budget and runs the agent loop. The
 * helpers in the anonymous namespace each build one section of the system prompt or one piece of
 * the loop's state.
 */
#include "engine/orchestrator.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "agents/agent_tools.h"
#include "agents/design_systems.h"
#include "app/ui_language.h"
#include "chat/request_messages.h"
#include "engine/agent_loop_helpers.h"
#include "engine/budget.h"
#include "engine/french_date.h"
#include "engine/mission_services.h"
#include "engine/system_prompt.h"
#include "extensions/catalog_provider.h"
#include "extensions/engines.h"
#include "platform/text.h"
#include "router/registry.h"
#include "router/route_trace.h"
#include "router/routing.h"
#include "store/memory.h"
#include "store/workspace.h"
#include "tools/declarations.h"

namespace brisken {
namespace {

// Each automatically matched skill contributes at most this many characters of its instructions to
// the prompt.
constexpr std::size_t automatic_skill_chars = 4000;
// The context size that every route request declares, whatever the session's actual length.
constexpr std::uint32_t route_context_tokens = 8000;

struct DefaultStep {
    std::string_view french;
    std::string_view english;
};

// The fallback plan; tr picks the French or English label by UI language.
constexpr DefaultStep default_steps[] = {
    {"Analyse de la demande & stratégie", "Request analysis & strategy"},
    {"Exploration Web, Documents & Sous-Agents", "Web, Documents & Sub-agents exploration"},
    {"Traitement des données & Synthèse", "Data processing & Synthesis"},
    {"Génération des livrables & réponse finale", "Deliverables generation & final answer"},
};

// The tool names the turn actually offers, in the order tool_call_names yields them; these feed
// the agent policy line, the plan builder and the run_python check.
std::vector<std::string> declaration_names(const std::vector<json::Value>& declarations) {
    std::vector<std::string> names;
    for (std::string name : tool_call_names(std::span<const json::Value>(declarations))) names.push_back(std::move(name));
    return names;
}

// The project folder reaches the router only when it is an existing directory; the error_code
// overload means an unreadable path counts as absent instead of throwing.
std::optional<std::string> existing_folder(const std::string& path) {
    std::error_code error;
    if (path.empty() || !std::filesystem::is_directory(path, error)) return std::nullopt;
    return path;
}

// For example, with from "\n" and to "\n  ", "a\nb" becomes "a\n  b"; text after the last match is
// appended unchanged.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(from, start)) != std::string_view::npos; start = found + from.size()) {
        out.append(text.substr(start, found - start));
        out.append(to);
    }
    out.append(text.substr(start));
    return out;
}

// Compares ASCII letters without regard to case; no agent means no skill is owned.
bool agent_owns_skill(const std::optional<AgentSpec>& agent, std::string_view skill) {
    return agent && std::ranges::any_of(agent->skills, [&](const std::string& own) {
               return text::equals_ignoring_ascii_case(own, skill);
           });
}

// Routed skills the agent already lists are skipped, and so is any skill whose instructions fail
// to load (with no loader registered that is every skill). Each kept block carries the match's
// title and reason.
std::string automatic_skills(const RouteDecision& decision, const std::optional<AgentSpec>& agent) {
    std::vector<std::string> blocks;
    for (const SkillMatch& match : decision.skills) {
        if (agent_owns_skill(agent, match.name)) continue;
        auto instructions = mission_services::load_skill_instructions(match.name);
        if (!instructions) continue;
        blocks.push_back(
            automatic_skill_block(match.title, match.reason, text::cut_chars(*instructions, automatic_skill_chars)));
    }
    return automatic_skills_section(blocks);
}

// Lists every skill and only the program's own MCP servers. Document engines appear both among the
// servers and in the engines paragraph. The programmatic-calls hint is added only when the
// analysis recommends it and run_python is among the declared tools.
std::string skills_and_servers(const std::vector<std::string>& declared, const RouteDecision& decision,
                               std::string_view prompt) {
    std::vector<std::string> skill_names;
    for (SkillInfo& skill : list_skills()) skill_names.push_back(std::move(skill.name));
    std::vector<std::string> server_names;
    std::vector<std::string> engine_names;
    for (McpServerConfig& server : list_mcp_servers()) {
        if (!is_own_mcp_source(server.source)) continue;
        if (is_document_engine_name(server.name)) engine_names.push_back(server.name);
        server_names.push_back(std::move(server.name));
    }
    const bool hint = recommends_programmatic_calls(decision.analysis, prompt) &&
                      std::ranges::find(declared, "run_python") != declared.end();
    return skills_and_servers_section(skill_names, server_names, engines_paragraph(engine_names),
                                      hint ? programmatic_calls_hint : std::string_view());
}

// Matches the design system against the session title and prompt together, then indents each
// following line by two spaces.
std::string design_note(const Session& session, std::string_view prompt) {
    const Saved workspace = load_workspace();
    const std::string note = design_system_prompt_note(workspace.design, fmt::format("{} {}", session.title, prompt));
    return replace_all(note, "\n", "\n  ");
}

// The plan of the turn and whether the loop must leave its shape alone.
std::pair<std::vector<PlanStep>, bool> choose_plan(const Session& session, std::string_view prompt,
                                                   const std::optional<MissionPlan>& mission_plan) {
    // The resume prompt must match exactly and the session must already hold a plan; otherwise a
    // resume falls through to the structured plan or the default one.
    if (prompt == resume_prompt && !session.plan.empty()) return {session.plan, true};
    if (mission_plan) {
        std::vector<PlanStep> plan = plan_step_statuses(mission_plan->steps);
        // A structured plan is fixed even when it yields no steps; only a non-empty one gets its
        // first step marked in progress.
        if (!plan.empty()) plan.front().status = "in_progress";
        return {std::move(plan), true};
    }
    return {default_plan(), false};
}

}  // namespace

// front() cannot fail here because default_steps always has four entries.
std::vector<PlanStep> default_plan() {
    std::vector<PlanStep> plan;
    for (const DefaultStep& step : default_steps) plan.push_back({std::string(tr(step.french, step.english)), "pending"});
    plan.front().status = "in_progress";
    return plan;
}

std::string active_model_notice(std::string_view model_id) {
    return fmt::format("⚡ Modèle actif : {} — Analyse de la mission en cours…\n", model_id);
}

// For example, an agent with no tools and a team gets every assignable tool plus run_agent and
// update_plan. Names the agent lists that are not assignable are dropped. Sorting before
// std::unique is needed because unique only removes adjacent repeats.
std::vector<std::string> agent_turn_tools(const AgentSpec& agent) {
    std::vector<std::string> tools;
    if (agent.tools.empty()) {
        tools.assign(ASSIGNABLE_TOOLS.begin(), ASSIGNABLE_TOOLS.end());
    } else {
        for (const std::string& tool : agent.tools)
            if (is_assignable_tool(tool)) tools.push_back(tool);
    }
    if (!agent.team.empty() && std::ranges::find(tools, "run_agent") == tools.end()) tools.emplace_back("run_agent");
    if (std::ranges::find(tools, "update_plan") == tools.end()) tools.emplace_back("update_plan");
    std::ranges::sort(tools);
    tools.erase(std::unique(tools.begin(), tools.end()), tools.end());
    return tools;
}

// Builds the loop's whole context without sending anything. The order matters: the agent's mode
// must be settled before declarations are filtered, and the declarations must exist before
// routing, since they decide needs_tool_calling and the plan builder's tool list.
PreparedMission prepare_mission(const Session& session, std::string_view prompt,
                                const std::vector<std::string>& images, std::string_view mode,
                                std::string_view selection, std::string_view role, std::string_view key,
                                EventSink& sink) {
    PreparedMission prepared;
    AgentLoopContext& loop = prepared.loop;

    // Library agent, mode and tools.
    std::optional<AgentSpec> agent = resolve_orchestrator_preset(role);
    // An agent can only lower the requested permission mode, through min_permission_mode, never
    // raise it.
    std::string effective_mode(mode);
    std::vector<json::Value> declarations;
    if (agent) {
        effective_mode = min_permission_mode(mode, agent->mode);
        loop.agent_tools = agent_turn_tools(*agent);
        // The agent's turn tools narrow the declarations of the effective mode; loop.agent_tools
        // stays unset when there is no agent.
        declarations = restrict_tool_declarations(tool_declarations(effective_mode), *loop.agent_tools);
    } else {
        // Without an agent, every declaration of the requested mode is offered.
        declarations = tool_declarations(mode);
    }
    std::string policy;
    const std::vector<std::string> declared = declaration_names(declarations);
    // The policy line names the declared tools, or "aucun" when the filtering left none.
    if (agent)
        policy = agent_policy_line(agent->name, effective_mode,
                                   declared.empty() ? std::string("aucun") : fmt::format("{}", fmt::join(declared, ", ")));

    // Model selection: an agent's model replaces an automatic profile, never a
    // model picked by hand.
    std::string routed_selection(selection);
    const std::string_view agent_model = agent ? text::trim(agent->model) : std::string_view();
    // For example, an automatic-profile selection with an agent model "x" routes to "x", while a
    // hand-picked model is kept as it is.
    if (!agent_model.empty() && parse_auto_profile(selection)) routed_selection = std::string(agent_model);

    // Each turn starts its own budget; the route request derives its dollar allowance from it just
    // below.
    loop.budget = std::make_shared<MissionBudget>();

    RouteRequest request;
    request.selection = routed_selection;
    request.role = std::string(role);
    request.request = std::string(prompt);
    request.mode = effective_mode;
    request.project = existing_folder(session.project);
    // The remaining allowance is 2 USD minus the recorded cost in micro-dollars, floored at zero;
    // for example, 500,000 micro-USD recorded leaves 1.5.
    request.budget_usd = std::max(
        0.0, 2.0 - static_cast<double>(loop.budget->cost_micro_usd.load(std::memory_order_relaxed)) / 1'000'000.0);
    request.context_tokens = route_context_tokens;
    // Images require a multimodal model, and any declared tool requires tool calling.
    request.needs_multimodal = !images.empty();
    request.needs_tool_calling = !declarations.empty();
    request.needs_structured_json = false;
    prepared.decision = route_mission(request);
    const RouteDecision& decision = prepared.decision;

    // The model state starts on the routed model with its fallbacks and records whether the route
    // was automatic.
    loop.model_state = new_model_state(decision.model_id, decision.fallbacks, !decision.manual);
    loop.trace = new_route_trace(decision);

    const std::string soul = soul_prompt_section(mission_services::load_soul_profile());
    // The trace marks the soul as active only when its prompt section is non-empty.
    loop.trace.soul_active = !soul.empty();

    std::optional<MissionPlan> mission_plan;
    {
        // The model registry is loaded only for the plan builder; the block frees it right after.
        const std::vector<ModelSpec> models = load_model_registry();
        mission_plan = mission_services::build_mission_plan(prompt, decision.analysis, decision, models, declared);
    }
    std::string plan_section;
    if (mission_plan) {
        // The trace counts all planned steps and, separately, those marked parallelizable.
        loop.trace.planned_steps_count = mission_plan->steps.size();
        loop.trace.parallel_steps_count = static_cast<std::uint64_t>(
            std::ranges::count_if(mission_plan->steps, &MissionPlanStep::parallelizable));
        plan_section = structured_plan_prompt(*mission_plan);
    }

    loop.statistics_key = statistics_key(decision.analysis);
    loop.current_model = loop.model_state.current_model;

    // An automatic route reports the router's reason. A manual route reports "Agent name → model"
    // only when the agent had a model. Otherwise there is no stats line.
    if (!decision.manual)
        prepared.agent_stats = decision.reason;
    else if (!agent_model.empty())
        prepared.agent_stats = fmt::format("Agent {} → {}", agent->name, decision.model_label);

    // The conversation messages come from the session together with this prompt and its images.
    loop.messages = build_request_messages(session, prompt, images);

    SystemPromptValues values;
    values.identity = identity_line(loop.current_model);
    values.role = orchestrator_preset_prompt(role);
    values.mode = effective_mode;
    values.agent_policy = std::move(policy);
    values.soul = soul;
    // Skills the agent already owns are left out of the automatic section.
    values.automatic_skills = automatic_skills(decision, agent);
    values.plan = std::move(plan_section);
    values.memory = memory_section(load_memories());
    values.skills_and_servers = skills_and_servers(declared, decision, prompt);
    values.design_note = design_note(session, prompt);
    values.date = today_french_date();
    values.language_rule = std::string(language_rule());
    prepared.system_prompt = render_system_prompt(values);

    // Chosen after the system prompt is rendered; plan_is_fixed tells the loop to keep the plan's
    // shape.
    auto [plan, plan_is_fixed] = choose_plan(session, prompt, mission_plan);

    loop.family = decision.family;
    loop.sink = &sink;
    loop.plan = std::move(plan);
    // The rendered prompt becomes the first message the loop sends.
    loop.system_message = json::Value{{"role", "system"}, {"content", prepared.system_prompt}};
    loop.declarations = json::Value(std::move(declarations));
    loop.key = std::string(key);
    loop.plan_is_fixed = plan_is_fixed;
    loop.agent = std::move(agent);
    // The session is copied into the loop, so later changes to the caller's session do not reach
    // the loop.
    loop.session = session;
    loop.mode = std::move(effective_mode);
    return prepared;
}

// Nothing is emitted for a refused turn: the daily budget is checked before any preparation.
std::expected<void, std::string> run_mission(const Session& session, std::string_view prompt,
                                             const std::vector<std::string>& images, std::string_view mode,
                                             std::string_view selection, std::string_view role, std::string_view key,
                                             EventSink& sink, const RetryPause& pause) {
    if (auto day = check_daily_budget(); !day) return std::unexpected(std::move(day.error()));

    PreparedMission prepared = prepare_mission(session, prompt, images, mode, selection, role, key, sink);
    AgentLoopContext& loop = prepared.loop;
    loop.pause = pause;

    // Events go out in a fixed order: route, then stats when present, then plan, then the
    // active-model notice.
    sink.emit("route", route_trace_to_json(loop.trace));
    if (prepared.agent_stats) sink.emit("stats", json::Value(*prepared.agent_stats));
    sink.emit("plan", plan_steps_json(loop.plan));
    sink.emit("thinking_delta", json::Value(active_model_notice(loop.current_model)));

    // The start time is taken after preparation, so routing and prompt building do not count
    // toward the loop's elapsed time.
    loop.start = std::chrono::steady_clock::now();
    // The budget stays installed in the calling thread until run_agent_loop returns.
    ScopedMissionBudget installed(loop.budget);
    return run_agent_loop(loop);
}

}  // namespace brisken
