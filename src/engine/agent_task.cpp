/*
 * Runs one business agent on a task as a chat loop with tools against the OpenRouter completions
 * endpoint and returns its report in French. `AgentRun` first picks the key, model, reduced
 * permission mode, tool declarations and system prompt. It then takes turns: each turn sends the
 * history, runs every tool call the model asks for and appends the results, until the model
 * answers without tools, a limit is hit or the turn allowance is spent. In those last two cases
 * `end_run` asks once more, without tools, for a synthesis. A direct run whose agent has a team
 * also offers `ask_agent`, which runs a team member through `run_agent_task` as a `TeamMember`
 * run. Such runs are never offered `ask_agent`, so delegation goes one level deep. Usage counts
 * against the current mission budget, and progress is reported through emitted event lines.
 */
#include "engine/agent_task.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "agents/agent_store.h"
#include "agents/agent_tools.h"
#include "chat/curl_request.h"
#include "chat/request_messages.h"
#include "chat/tool_calls.h"
#include "chat/usage.h"
#include "chat/worker.h"
#include "engine/budget.h"
#include "engine/mission_services.h"
#include "engine/tool_dispatcher.h"
#include "engine/tool_results.h"
#include "platform/text.h"
#include "router/registry.h"
#include "router/routing.h"
#include "router/selector.h"
#include "router/text_fold.h"
#include "safety/masking.h"
#include "safety/vault.h"
#include "store/workspace.h"
#include "tools/declarations.h"

namespace brisken {
namespace {

constexpr std::string_view completions_path = "chat/completions";
constexpr std::string_view route_role = "orchestrator";
// Cap on reply tokens for every request of a run, the final synthesis included.
constexpr int agent_max_tokens = 8192;

// A request error whose text holds one of these means the model itself is gone.
constexpr std::array<std::string_view, 4> unavailable_markers = {
    "(404)", "no longer available", "modèle demandé est indisponible", "no endpoints found"};
// Otherwise one of these means another model would fail the same way.
constexpr std::array<std::string_view, 7> fatal_markers = {
    "(401)", "(403)", "(402)", "(400)", "clé openrouter manquante", "clé api refusée", "crédit"};

// Stop reason given to the final synthesis when the loop ends on turns alone and no other limit
// applies.
constexpr std::string_view turns_reason = "nombre de tours de l’agent atteint";

// Plain substring search; callers lower the error text first, which is why every marker is written
// in lowercase.
bool contains_any(std::string_view text, std::span<const std::string_view> markers) {
    return std::ranges::any_of(markers, [&](std::string_view marker) { return text.find(marker) != text.npos; });
}

// Returns a reference to a static empty string when the object, key or string type is missing, so
// the result is always a valid reference.
const std::string& string_or_empty(const json::Value& object, std::string_view key) {
    static const std::string empty;
    if (!object.is_object()) return empty;
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get_ref<const std::string&>() : empty;
}

void emit_thinking(std::string text) { emit_event_line("thinking_delta", json::Value(std::move(text))); }

// The stored secret comes first and the keychain is tried only when it is blank; an empty result
// makes `set_up` refuse to start.
std::string openrouter_key() {
    std::string key = read_secret(secrets::openrouter);
    if (text::trim(key).empty()) key = keychain_lookup(secrets::openrouter.service, secrets::openrouter.account);
    return std::string(text::trim(key));
}

// The agent's own model, else the workspace's; an automatic choice is
// resolved by the router for the agent's mission and task.
std::string choose_model(const AgentSpec& agent, std::string_view task) {
    if (const std::string_view own = text::trim(agent.model); !own.empty()) return std::string(own);
    const Saved workspace = load_workspace();
    // An empty selection is routed as "auto"; the router gets the role, the mission and the task,
    // and the first element of its answer is the model id.
    const std::string_view selection = text::trim(workspace.model);
    // The profiles other than "auto" are not model ids either: the service
    // would refuse them.
    if (selection.empty() || parse_auto_profile(selection))
        return route_explanation(selection.empty() ? "auto" : selection, route_role,
                                 fmt::format("{}\n{}", agent.mission, task))
            .first;
    return workspace.model;
}

// Lowercased text before the first slash of the trimmed id, used to key the tool context.
std::string family_of(std::string_view model) { return text::ascii_lower(before_first_slash(text::trim(model))); }

// The agent's tools among the assignable ones (all of them for an empty
// list), sorted, without duplicates.
std::vector<std::string> allowed_tool_names(const AgentSpec& agent) {
    std::vector<std::string> names;
    // An empty tool list means every assignable tool; names in a non-empty list that are not
    // assignable are dropped without notice.
    if (agent.tools.empty()) {
        names.assign(ASSIGNABLE_TOOLS.begin(), ASSIGNABLE_TOOLS.end());
    } else {
        for (const std::string& tool : agent.tools)
            if (is_assignable_tool(tool)) names.push_back(tool);
    }
    // Sorting comes first because `std::unique` only removes adjacent repeats, e.g. {"b","a","b"}
    // becomes {"a","b"}.
    std::ranges::sort(names);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Both parameters are required; team ids that `find_agent` cannot resolve are left out of the
// listed members.
json::Value ask_agent_declaration(const AgentSpec& agent) {
    const std::vector<std::string> members = describe_team_members(agent.team);
    return tool_declaration(
        "ask_agent",
        fmt::format("Delegate a focused sub-mission to one member of your team and get its report back. Team: {}",
                    fmt::join(members, " ; ")),
        json::Value{{"agent", {{"type", "string"}, {"description", "Team member id"}}},
                    {"task", {{"type", "string"}, {"description", "Precise sub-mission with all needed context"}}}},
        {"agent", "task"});
}

std::string report(std::string_view name, std::string_view text) {
    return fmt::format("### Rapport de l'Agent [{}]\n{}", name, text);
}

// Only the first choice is read; the result is null unless `choices[0].message` is an object.
const json::Value* first_message(const json::Value& reply) {
    if (!reply.is_object()) return nullptr;
    const auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty()) return nullptr;
    const json::Value& choice = choices->front();
    if (!choice.is_object()) return nullptr;
    const auto message = choice.find("message");
    return message != choice.end() && message->is_object() ? &*message : nullptr;
}

// One object serves one run. It holds references and views to the caller's project, agent, pause,
// mode and task, so it must not outlive the arguments of `run_agent_task`, which builds and runs
// it in one expression.
class AgentRun {
public:
    AgentRun(const std::filesystem::path& project, std::string_view mode, const AgentSpec& agent, std::string_view task,
             AgentRunKind kind, const RetryPause& pause)
        : m_project(project), m_requested_mode(mode), m_agent(agent), m_task(task), m_kind(kind), m_pause(pause) {
        // The mission budget is read once here; `limit_reason` and `end_run` check it again during
        // the run.
        m_usage.budget = current_mission_budget();
    }

    // With rounds = 2, if both turns call tools, `m_turns_used` reaches 2 and the loop breaks.
    // That makes at most two tool turns plus one synthesis request, and a limit found before a
    // turn skips straight to `end_run`.
    std::expected<std::string, std::string> run() {
        if (auto ready = set_up(); !ready) return std::unexpected(std::move(ready.error()));

        while (!limit_reason()) {
            auto turn = take_turn();
            if (!turn) return std::unexpected(std::move(turn.error()));
            if (*turn) return std::move(**turn);
            if (m_turns_used >= m_turns_allowed) break;
        }
        return end_run();
    }

private:
    // ------------------------------------------------------------- set-up

    std::expected<void, std::string> set_up() {
        m_key = openrouter_key();
        if (m_key.empty()) return std::unexpected(std::string("Clé OpenRouter requise pour lancer un agent."));
        m_model = choose_model(m_agent, m_task);
        // Runs under the lesser of the requested mode and the agent's own mode.
        m_mode = min_permission_mode(m_requested_mode, m_agent.mode);

        m_allowed = allowed_tool_names(m_agent);
        m_declarations = restrict_tool_declarations(tool_declarations(m_mode), m_allowed);
        // Only direct runs with a team get `ask_agent`. It is added after
        // `restrict_tool_declarations`, so the agent's tool list cannot filter it out, and it is
        // also added to `m_allowed` so it counts as a permitted name.
        if (m_kind == AgentRunKind::Direct && !m_agent.team.empty()) {
            m_declarations.push_back(ask_agent_declaration(m_agent));
            m_allowed.emplace_back("ask_agent");
            m_offers_delegation = true;
        }
        // Happens when none of the agent's tools is declared in this mode and there is no team to
        // delegate to.
        if (m_declarations.empty())
            return std::unexpected(
                fmt::format("Aucun outil disponible pour l'agent « {} » en mode {}. Élargis ses outils ou son mode.",
                            m_agent.name, m_mode));

        // A declaration without `function.name` contributes an empty entry to the listed names.
        std::vector<std::string> declared;
        for (const json::Value& declaration : m_declarations)
            declared.push_back(string_or_empty(declaration.value("function", json::Value::object()), "name"));
        const std::string system_prompt = fmt::format(
            "{}{}\n\nOutils à ta disposition : {}. Utilise-les si nécessaire, puis synthétise un rapport structuré et "
            "factuel en français.",
            m_agent.mission, append_agent_business_context(m_agent), fmt::join(declared, ", "));
        m_messages.push_back(json::Value{{"role", "system"}, {"content", system_prompt}});
        m_messages.push_back(json::Value{{"role", "user"}, {"content", m_task}});

        // A round count of 0 still allows one tool turn.
        m_turns_allowed = std::max<std::uint32_t>(m_agent.rounds, 1);
        // The tool context is made once per run, keyed by the family of the model chosen at
        // set-up.
        m_tool_context = tool_dispatcher()->new_context(family_of(m_model));

        emit_thinking(fmt::format("\n⚙ Agent [{}] démarré ({}, mode {})…\n", m_agent.name, m_model, m_mode));
        // The budget is checked after the start notice, so a spent budget shows a start line
        // followed by this error.
        if (auto reason = mission_budget_stop_reason(m_usage.budget))
            return std::unexpected(fmt::format("Agent [{}] non lancé : {}.", m_agent.name, *reason));
        return {};
    }

    // ------------------------------------------------------------- turns

    // A report when the model answered without tools, nothing when the loop
    // goes on, or the error that ends the run.
    std::expected<std::optional<std::string>, std::string> take_turn() {
        // Reasoning fields of earlier replies are stripped before each resend, then the history is
        // compacted.
        for (json::Value& message : m_messages) {
            if (!message.is_object()) continue;
            message.erase("reasoning");
            message.erase("reasoning_details");
        }
        compact_message_history(m_messages);

        json::Value body = request_body();
        // Tools are attached per turn and not in `request_body`, so the synthesis request in
        // `end_run` goes out without tools.
        body["tools"] = json::Value(m_declarations);
        auto reply = request_with_fallback(body);
        if (!reply) return std::unexpected(std::move(reply.error()));
        add_response_usage(m_usage, *reply);
        emit_usage_event(*reply);

        const json::Value* message = first_message(*reply);
        TextToolCalls parsed = parse_text_tool_calls(message ? string_or_empty(*message, "content") : std::string());
        std::vector<json::Value> calls;
        if (message) {
            const auto structured = message->find("tool_calls");
            if (structured != message->end() && structured->is_array() && !structured->empty())
                calls.assign(structured->begin(), structured->end());
        }
        // Calls parsed from the reply text are used only when the message carries no structured
        // `tool_calls`.
        if (calls.empty()) calls = std::move(parsed.calls);
        // With no calls the reply ends the run; a blank text becomes "Mission terminée.".
        if (calls.empty()) {
            emit_thinking(fmt::format("✓ Agent [{}] terminé.\n", m_agent.name));
            const bool blank = text::trim(parsed.text).empty();
            return report(m_agent.name, blank ? std::string_view("Mission terminée.") : std::string_view(parsed.text));
        }

        // The assistant message with its calls must precede the tool messages that answer them,
        // and only such turns count toward the allowance.
        m_messages.push_back(*message);
        ++m_turns_used;
        // Every call of the turn is answered; once a limit is hit, `tool_result` returns a stop
        // message instead of running the tool.
        for (const json::Value& call : calls) run_tool_call(call);
        return std::nullopt;
    }

    json::Value request_body() const {
        return json::Value{{"model", m_model},
                           {"messages", json::Value(m_messages)},
                           {"stream", false},
                           {"max_tokens", agent_max_tokens},
                           {"reasoning", {{"effort", "low"}}},
                           {"usage", {{"include", true}}}};
    }

    // One switch to the fallback model when the run's model fails for a
    // reason that another model might not meet.
    std::expected<json::Value, std::string> request_with_fallback(json::Value& body) {
        const std::string base = builtin_openrouter_base_url();
        auto reply = request_json_with_retry(base, completions_path, m_key, body, m_pause);
        // No fallback after success or when the run already uses the fallback model.
        if (reply || m_model == agent_fallback_model) return reply;

        const std::string lowered = lower_unicode(reply.error());
        const bool unavailable = contains_any(lowered, unavailable_markers);
        // Unavailable markers win over fatal ones: "(404) no endpoints found" switches models,
        // while "(401) clé api refusée" is returned as is, and an error matching neither list also
        // switches.
        if (!unavailable && contains_any(lowered, fatal_markers)) return reply;

        emit_event_line("stats", json::Value(fmt::format("Agent {} : {} indisponible → repli sur {}", m_agent.name,
                                                         m_model, model_label(agent_fallback_model))));
        // The switch lasts for the rest of the run, because later bodies are built from `m_model`.
        m_model = std::string(agent_fallback_model);
        body["model"] = m_model;
        return request_json_with_retry(base, completions_path, m_key, body, m_pause);
    }

    // ------------------------------------------------------------- tool calls

    void run_tool_call(const json::Value& call) {
        // A malformed call still gets an answer: no function gives an empty name, which is then
        // refused; missing arguments become "{}", and unparsable ones become an empty object.
        const json::Value no_function = json::Value::object();
        const json::Value& function = call.is_object() && call.contains("function") && call["function"].is_object()
                                          ? call["function"]
                                          : no_function;
        const std::string& name = string_or_empty(function, "name");
        const auto arguments_member = function.find("arguments");
        const std::string arguments_text = arguments_member != function.end() && arguments_member->is_string()
                                               ? arguments_member->get<std::string>()
                                               : std::string("{}");
        const json::Value arguments = json::parse_value(arguments_text).value_or(json::Value::object());

        emit_thinking(fmt::format("  ↳ [{}] exécute `{}`…\n", m_agent.name, name));
        std::string result = tool_result(name, arguments);
        // Failures are counted on the raw result, before clipping and secret masking shorten or
        // alter it.
        result = note_tool_failure(m_failures, name, json::dump_compact(arguments), std::move(result));
        result = mask_secrets(clip_tool_result(std::move(result)));

        // The call id is echoed back, or null when absent, so the tool message pairs with its
        // call.
        json::Value id = call.is_object() && call.contains("id") ? call["id"] : json::Value(nullptr);
        m_messages.push_back(
            json::Value{{"role", "tool"}, {"tool_call_id", std::move(id)}, {"content", std::move(result)}});
    }

    std::string tool_result(const std::string& name, const json::Value& arguments) {
        if (auto reason = limit_reason()) return fmt::format("Erreur : mission arrêtée ({}).", *reason);
        // `ask_agent` is honoured only when this run offered it; any other name must be among the
        // allowed tools.
        if (name == "ask_agent" && m_offers_delegation) return ask_team_member(arguments);
        if (std::ranges::find(m_allowed, name) != m_allowed.end()) {
            auto result = dispatch_tool_call(*m_tool_context, m_project, m_mode, name, arguments);
            return result ? std::move(*result) : fmt::format("Erreur : {}", result.error());
        }
        return fmt::format("Erreur : outil `{}` non autorisé pour cet agent (outils disponibles : {}).", name,
                           fmt::join(m_allowed, ", "));
    }

    // The member must be found and be listed in this agent's team. It runs under this run's
    // already reduced mode, and its failure comes back as text, so the delegating agent keeps
    // going.
    std::string ask_team_member(const json::Value& arguments) {
        const std::string member_key(text::trim(string_or_empty(arguments, "agent")));
        const std::string member_task(text::trim(string_or_empty(arguments, "task")));
        if (member_task.empty()) return "Erreur : précise la sous-mission (`task`).";
        auto member = find_agent(member_key);
        if (!member || std::ranges::find(m_agent.team, member->id) == m_agent.team.end())
            return fmt::format("Erreur : « {} » ne fait pas partie de l'équipe. Équipe : {}.", member_key,
                               fmt::join(m_agent.team, ", "));
        auto answer = run_agent_task(m_project, m_mode, *member, member_task, AgentRunKind::TeamMember, m_pause);
        if (!answer) return fmt::format("Erreur : l'agent « {} » a échoué : {}", member->name, answer.error());
        return std::move(*answer);
    }

    // ------------------------------------------------------------- limits

    std::optional<std::string> limit_reason() const {
        // The comparison is strict: exactly `agent_max_tool_failures` failures still lets the run
        // continue.
        if (m_failures.tool_failures > agent_max_tool_failures) return "trop d’échecs d’outils dans cette demande";
        if (m_usage.cost >= agent_cost_limit_usd) return "seuil de coût de 2 $ atteint pour cette demande";
        if (m_usage.tokens >= agent_token_limit) return "budget de tokens de la demande atteint";
        return mission_budget_stop_reason(m_usage.budget);
    }

    // The loop ended on a limit or on the turns: a synthesis without tools,
    // unless the mission's own budget is spent.
    std::expected<std::string, std::string> end_run() {
        // A spent mission budget skips the synthesis request entirely and returns a short
        // interrupted report.
        if (auto spent = mission_budget_stop_reason(m_usage.budget)) {
            emit_thinking(fmt::format("⚠ Agent [{}] interrompu ({}).\n", m_agent.name, *spent));
            return report(m_agent.name, fmt::format("Exécution interrompue avant synthèse : {}.", *spent));
        }
        // When no limit is found, the loop ended on turns, so `turns_reason` is given.
        const std::string reason = limit_reason().value_or(std::string(turns_reason));
        m_messages.push_back(mission_stop_notice(reason));

        auto reply =
            request_json_with_retry(builtin_openrouter_base_url(), completions_path, m_key, request_body(), m_pause);
        if (!reply) return std::unexpected(std::move(reply.error()));
        add_response_usage(m_usage, *reply);
        emit_usage_event(*reply);
        const json::Value* message = first_message(*reply);
        // A reply without string content falls back to a fixed synthesis text.
        const bool has_text = message && message->contains("content") && (*message)["content"].is_string();
        const std::string text = has_text ? (*message)["content"].get<std::string>() : "Synthèse de l'agent terminée.";
        emit_thinking(fmt::format("✓ Agent [{}] terminé.\n", m_agent.name));
        return report(m_agent.name, text);
    }

    // References and views into the caller's arguments; see the class lifetime rule.
    const std::filesystem::path& m_project;
    std::string_view m_requested_mode;
    const AgentSpec& m_agent;
    std::string_view m_task;
    AgentRunKind m_kind;
    const RetryPause& m_pause;

    std::string m_key;
    std::string m_model;  // the fallback model once the first one failed
    std::string m_mode;   // the lesser of the requested mode and the agent's
    std::vector<std::string> m_allowed;
    std::vector<json::Value> m_declarations;
    bool m_offers_delegation = false;
    std::vector<json::Value> m_messages;
    UsageCounters m_usage;
    ToolFailureCounters m_failures;
    std::unique_ptr<ToolContext> m_tool_context;
    std::uint32_t m_turns_used = 0;
    // Placeholder; `set_up` replaces it with the agent's rounds, at least 1.
    std::uint32_t m_turns_allowed = 1;
};

}  // namespace

std::expected<std::string, std::string> run_agent_task(const std::filesystem::path& project, std::string_view mode,
                                                       const AgentSpec& agent, std::string_view task, AgentRunKind kind,
                                                       const RetryPause& pause) {
    return AgentRun(project, mode, agent, task, kind, pause).run();
}

// The section header is written only before the first non-blank field. Skill sections follow even
// when no field was set, and skills whose instructions fail to load are skipped. Example: only
// sector "Comptabilité" set gives the header plus one line "- Activité / secteur : Comptabilité".
std::string append_agent_business_context(const AgentSpec& agent) {
    struct ContextLine {
        // Pointer to the `AgentSpec` member read for this line.
        const std::string AgentSpec::*field;
        std::string_view line;
    };
    static constexpr std::array<ContextLine, 3> lines = {{
        {&AgentSpec::sector, "\n- Activité / secteur : {}"},
        {&AgentSpec::folder, "\n- Dossier dédié : {}"},
        {&AgentSpec::mail_account,
         "\n- Boîte e-mail associée (utiliser par défaut avec `mail_list`/`mail_read`/`mail_attachments`/`mail_draft`) "
         ": {}"},
    }};
    std::string out;
    for (const ContextLine& line : lines) {
        const std::string_view value = text::trim(agent.*line.field);
        if (value.empty()) continue;
        if (out.empty()) out = "\n\n## Environnement métier de cet agent";
        // `fmt::runtime` is needed because the format comes from a table of views, not a
        // compile-time literal.
        out += fmt::format(fmt::runtime(line.line), value);
    }
    for (const std::string& skill : agent.skills) {
        auto instructions = mission_services::load_skill_instructions(skill);
        if (!instructions) continue;
        // Invalid UTF-8 is decoded lossily before cutting to `skill_instructions_chars`
        // characters.
        const std::string valid =
            text::is_valid_utf8(*instructions) ? *instructions : text::decode_lossy(*instructions);
        out += fmt::format("\n\n## Skill « {} » (à appliquer)\n{}", skill,
                           text::cut_chars(valid, skill_instructions_chars));
    }
    return out;
}

// Unknown ids are skipped; a member's description is preferred, otherwise its mission is repaired
// to valid UTF-8 and cut to `team_mission_chars` characters.
std::vector<std::string> describe_team_members(const std::vector<std::string>& team) {
    std::vector<std::string> lines;
    for (const std::string& id : team) {
        auto member = find_agent(id);
        if (!member) continue;
        const std::string mission =
            text::is_valid_utf8(member->mission) ? member->mission : text::decode_lossy(member->mission);
        // `summary` may view into `mission`, which is fine because it is formatted within the same
        // iteration.
        const std::string_view summary = member->description.empty() ? text::cut_chars(mission, team_mission_chars)
                                                                     : std::string_view(member->description);
        lines.push_back(fmt::format("{} (`{}`) : {}", member->name, member->id, summary));
    }
    return lines;
}

}  // namespace brisken
