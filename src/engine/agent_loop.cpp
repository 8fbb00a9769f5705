/*
 * Runs one mission turn as a loop of model requests. Each step sends the conversation and the tool
 * declarations, then reads the reply. It runs any tool calls the reply asks for and appends their
 * results, until a reply has no calls, a limit or stop request closes the turn, or an error cannot
 * be recovered. TurnLoop keeps the per-turn counters and check results, while AgentLoopContext
 * keeps what outlives it: messages, plan, model state and trace. The free functions keep the
 * history answerable and move plan steps along.
 */
#include "engine/agent_loop.h"

#include <algorithm>
#include <limits>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "app/ui_language.h"
#include "chat/curl_request.h"
#include "chat/request_messages.h"
#include "chat/streaming.h"
#include "chat/usage.h"
#include "engine/activity_labels.h"
#include "engine/agent_loop_helpers.h"
#include "engine/python_tools.h"
#include "engine/tool_dispatcher.h"
#include "engine/tool_results.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "router/registry.h"
#include "router/routing.h"
#include "router/tool_failure.h"
#include "safety/masking.h"
#include "store/captures.h"
#include "store/helpers.h"

namespace brisken {
namespace {

using namespace std::chrono_literals;

// send_with_retries gives up on one request after its third failed attempt, including attempts
// spent on lowered output limits.
constexpr std::size_t attempts_per_call = 3;
// A "tool" event shows at most the first 20 lines of a result.
constexpr std::size_t tool_event_lines = 20;
// Content of the tool messages made up for calls that never ran, both at the start of a turn and
// when a stop request ends it.
constexpr std::string_view not_run_reason = "la mission a été arrêtée avant cet appel";

// Written for the model, in French, whatever the interface language.
constexpr std::string_view withdrawn_captures_text =
    "Les captures n'ont pas pu être montrées : le modèle actif ne lit pas les images. Appuie-toi sur les contrôles "
    "automatiques du résultat de screenshot_page.";

// On any mismatch this returns a reference to a static empty string, so callers can bind the
// result to a const reference either way. A found string must not be used after the JSON value it
// lives in changes.
const std::string& string_or_empty(const json::Value& object, std::string_view key) {
    static const std::string empty;
    if (!object.is_object()) return empty;
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get_ref<const std::string&>() : empty;
}

std::string_view role_of(const json::Value& message) { return string_or_empty(message, "role"); }

// The text of a call's arguments: services send a JSON text, a few an object.
std::string arguments_text_of(const json::Value& function) {
    // An absent or null "arguments" member gives empty text, which run_tool_call then parses as
    // "{}". An object is serialised compactly so it parses back the same.
    if (!function.is_object()) return {};
    const auto found = function.find("arguments");
    if (found == function.end() || found->is_null()) return {};
    if (found->is_string()) return found->get<std::string>();
    return json::dump_compact(*found);
}

// Clamps rather than wrapping: 4'294'967'290 plus 10 yields 4'294'967'295.
std::uint32_t saturating_add_u32(std::uint32_t a, std::uint64_t b) {
    const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
    return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                            : static_cast<std::uint32_t>(sum);
}

// Spread taken from the wall clock's millisecond within its second, folded into 0–399 ms. A clock
// reading 750 ms past a second gives 350 ms, and a clock before the epoch gives 0.
std::chrono::milliseconds retry_jitter() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return 0ms;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
    return std::chrono::milliseconds(millis % 400);
}

// A call to one of these moves the default plan to its fourth step.
bool is_deliverable_tool(std::string_view tool) {
    return tool == "edit_file" || tool == "write_file" || tool == "create_slides_or_dashboard" ||
           tool == "export_deliverable";
}

// The first `count` steps of the plan become "done".
void mark_done(std::vector<PlanStep>& plan, std::size_t count) {
    for (std::size_t i = 0; i < count && i < plan.size(); ++i) plan[i].status = "done";
}

// An index past the plan's end is ignored, so a plan shorter than the default one stays as it is.
void set_step(std::vector<PlanStep>& plan, std::size_t index, std::string status, std::string title) {
    if (index >= plan.size()) return;
    plan[index].status = std::move(status);
    plan[index].title = std::move(title);
}

// Moves the conversation, the system message and the tool declarations into
// a request body, and back when the request is over: a long conversation is
// never copied to be sent.
class LentRequest {
public:
    // While the object lives, context.messages holds moved-from values and the system message and
    // declarations are moved out as well. Nothing may read them until the destructor moves them
    // back. m_items[0] is the system message and m_items[1..n] is the conversation.
    LentRequest(AgentLoopContext& context, json::Value& body)
        : m_context(context), m_body(body), m_items(body["messages"].get_ref<json::Value::array_t&>()) {
        m_items.clear();
        // One slot is for the system message and up to two are for the tail that add_request_tail
        // appends.
        m_items.reserve(context.messages.size() + 3);
        m_items.push_back(std::move(context.system_message));
        for (json::Value& message : context.messages) m_items.push_back(std::move(message));
        m_body["tools"] = std::move(context.declarations);
    }
    // Items are moved back by position, so while they are lent nothing may insert or remove among
    // the first messages.size()+1 items. Anything past them is dropped with the body.
    ~LentRequest() {
        m_context.system_message = std::move(m_items[0]);
        for (std::size_t i = 0; i < m_context.messages.size(); ++i) m_context.messages[i] = std::move(m_items[i + 1]);
        m_context.declarations = std::move(m_body["tools"]);
    }
    LentRequest(const LentRequest&) = delete;
    LentRequest& operator=(const LentRequest&) = delete;

    json::Value::array_t& items() { return m_items; }
    // Removes what follows the conversation.
    void drop_tail() { m_items.resize(m_context.messages.size() + 1); }

private:
    AgentLoopContext& m_context;
    json::Value& m_body;
    json::Value::array_t& m_items;
};

class TurnLoop {
public:
    // The tool context is made once per turn for the context's family and serves every tool call
    // and Python run of the turn.
    explicit TurnLoop(AgentLoopContext& context)
        : m_context(context),
          m_sink(*context.sink),
          m_dispatcher(tool_dispatcher()),
          m_tool_context(m_dispatcher->new_context(context.family)) {
        m_usage.budget = context.budget;
    }

    std::expected<void, std::string> run() {
        // A history from an earlier turn that ended between tool calls would
        // be refused by the chat service.
        answer_unanswered_tool_calls(m_context.messages, not_run_reason);
        // Each step returns nullopt to go on. A step taken after a limit is reached always ends
        // the turn, because read_reply then goes to finish_limit_stop, or the request fails.
        for (;;) {
            std::optional<std::expected<void, std::string>> ended = step();
            if (ended) return std::move(*ended);
        }
    }

private:
    // One model request and what follows from its reply; a value ends the turn.
    std::optional<std::expected<void, std::string>> step() {
        // The stop flag is checked before every request as well as before every tool call.
        if (stop_requested()) return stop_turn();

        // Computed before the request. Once a limit holds, this step asks for no tools
        // (tool_choice "none") and adds the stop notice to the request.
        m_stop_reason = limit_reason();
        // Reasoning from earlier replies is stripped and the history compacted in context.messages
        // itself, not only in the request.
        for (json::Value& message : m_context.messages) {
            if (!message.is_object()) continue;
            message.erase("reasoning");
            message.erase("reasoning_details");
        }
        compact_message_history(m_context.messages);

        // Capture state is per step. The note is what goes into the history in place of the
        // images, which are sent only in the request tail.
        m_captures_withdrawn = false;
        m_capture_note.reset();
        if (!m_pending_captures.empty())
            m_capture_note = fmt::format("[{} capture(s) d'écran montrée(s) au modèle pour vérification visuelle.]",
                                         m_pending_captures.size());

        json::Value body = json::Value::object();
        body["model"] = m_context.current_model;
        body["messages"] = json::Value::array();
        body["tools"] = json::Value::array();
        body["max_tokens"] = turn_max_tokens;
        body["reasoning"] = json::Value{{"effort", "low"}};
        if (m_stop_reason) body["tool_choice"] = "none";
        // Counted before the request. If max_steps_before_stop is N, steps 1 to N+1 run freely and
        // step N+2 is the closing one.
        ++m_steps;

        std::expected<json::Value, std::string> reply;
        {
            LentRequest lent(m_context, body);
            add_request_tail(lent.items(), false);
            reply = call_model(body, lent);
        }
        if (!reply) {
            // The history goes out even on failure, so the window keeps the steps already done.
            emit_history();
            return std::unexpected(std::move(reply.error()));
        }
        return read_reply(*reply);
    }

    // ---------------------------------------------------------------- requests

    // What follows the conversation in a request: the captures (or the note
    // that they cannot be shown) and the stop notice.
    void add_request_tail(json::Value::array_t& items, bool captures_withdrawn) const {
        if (captures_withdrawn)
            items.push_back(json::Value{{"role", "user"}, {"content", withdrawn_captures_text}});
        else if (!m_pending_captures.empty())
            items.push_back(screenshot_followup_message(m_pending_captures));
        if (m_stop_reason) items.push_back(mission_stop_notice(*m_stop_reason));
    }

    // Sends the step's request until a reply comes, recovering from failures
    // as the escalation policy says; the error text when the turn must end.
    std::expected<json::Value, std::string> call_model(json::Value& body, LentRequest& lent) {
        for (;;) {
            std::expected<json::Value, std::string> reply = send_with_retries(body);
            if (reply) return reply;

            // On the first failure with captures pending, the images are swapped for a text note
            // and the request is sent again. This happens at most once per step.
            if (!m_pending_captures.empty() && !m_captures_withdrawn) {
                emit_string("thinking_delta",
                            "\n⚠ Le modèle actif ne lit pas les images : vérification à partir des contrôles "
                            "automatiques.\n");
                // drop_tail removes the capture message and the stop notice together, so
                // add_request_tail re-adds the notice after the withdrawal note.
                lent.drop_tail();
                add_request_tail(lent.items(), true);
                m_capture_note = fmt::format("[{}]", withdrawn_captures_text);
                m_captures_withdrawn = true;
                continue;
            }

            const std::string& error = reply.error();
            RecoveryAction action = handle_model_error(m_context.model_state, error, remaining_budget_usd());
            if (auto* retry = std::get_if<recovery::Retry>(&action)) {
                emit_string("thinking_delta", fmt::format("\n⚠ {} — nouvelle tentative…\n", retry->notice));
                if (retry->delay_ms != 0) m_context.pause(std::chrono::milliseconds(retry->delay_ms));
                continue;
            }
            if (auto* change = std::get_if<recovery::Switch>(&action)) {
                // The failure is recorded against the model being left, with the turn's cost so
                // far. body["model"] must change too, because the lent body is sent again.
                record_route_outcome(m_context.current_model, m_context.statistics_key, RouteOutcome::Failed, 1,
                                     std::nullopt, m_usage.cost);
                const std::string label = model_label(change->model);
                emit_string("stats", fmt::format("{} → bascule sur {}", change->reason, label));
                emit_string("thinking_delta",
                            fmt::format("\n⚡ Escalade intelligente : {} → {} (étapes réussies conservées).\n",
                                        change->reason, label));
                m_context.current_model = change->model;
                body["model"] = change->model;
                publish_model_change();
                continue;
            }
            const std::string& message = std::get<recovery::Fail>(action).message;
            if (classify_model_error(message).fatal) return std::unexpected(message);
            // Errors that classify_model_error marks fatal are returned bare; the others get
            // continue_hint appended.
            return std::unexpected(fmt::format("{}{}", message, continue_hint));
        }
    }

    // Up to three attempts of one request; a lowered output limit is kept for
    // the attempts that follow, never for the next return here.
    std::expected<json::Value, std::string> send_with_retries(const json::Value& body) {
        // A copy of the body is made only after the first refusal of the output limit and reused
        // by later attempts.
        std::optional<json::Value> lowered;  // made only when the service refuses the output limit
        const std::string base = openrouter_base_url();
        for (std::size_t attempt = 0;; ++attempt) {
            bool shown = false;
            auto reply = m_context.stream(base, m_context.key, lowered ? *lowered : body, shown, m_sink);
            if (reply) return std::move(*reply);
            const StreamError& error = reply.error();
            const bool last = attempt + 1 == attempts_per_call;
            // A lowered-limit retry uses up an attempt. Three refusals in a row therefore end with
            // the third error, and the limit is never lowered once partial output was shown.
            if (!last && !shown && lower_limit(lowered, body, error.message)) {
                emit_string("stats", "Limite de sortie du modèle ajustée ; nouvelle tentative.");
                continue;
            }
            if (!error.retryable) return std::unexpected(error.message);
            if (last) return std::unexpected(fmt::format("{} (après 3 tentatives)", error.message));
            // Waits 1500 ms after the first failure and 3000 ms after the second, plus 0–399 ms of
            // jitter. No pause follows the last attempt.
            m_context.pause(std::chrono::milliseconds(1500 << attempt) + retry_jitter());
        }
    }

    // Starts from the already lowered body when there is one, so each refusal can lower the limit
    // further. On false, lowered is left untouched.
    static bool lower_limit(std::optional<json::Value>& lowered, const json::Value& body, std::string_view error) {
        json::Value candidate = lowered ? *lowered : body;
        if (!lower_output_limit_on_error(candidate, error)) return false;
        lowered = std::move(candidate);
        return true;
    }

    // ---------------------------------------------------------------- replies

    std::optional<std::expected<void, std::string>> read_reply(json::Value& reply) {
        m_context.model_state.transient_retries = 0;
        // Usage counts for every reply, including empty ones and those that close the turn on a
        // limit.
        add_response_usage(m_usage, reply);

        json::Value* message = first_message(reply);
        if (!message) {
            emit_history();
            return std::unexpected(fmt::format("OpenRouter n’a renvoyé aucun message.{}", continue_hint));
        }
        const std::string content = string_or_empty(*message, "content");
        const std::string finish_reason = first_choice_finish_reason(reply);
        // The calls are copied so the message can be moved into the history while they run.
        json::Value tool_calls = json::Value::array();
        if (auto found = message->find("tool_calls"); found != message->end() && found->is_array())
            tool_calls = *found;

        // With a stop reason the reply closes the turn, and any tool calls in it are neither run
        // nor recorded.
        if (m_stop_reason) return finish_limit_stop(content);

        // Content that is only whitespace, with no calls, counts as an empty reply.
        if (!text::trim(content).empty() || !tool_calls.empty()) {
            m_context.model_state.transient_retries = 0;
            m_context.model_state.empty_reply_stage = 0;
            if (!content.empty()) emit_string("text", content);
            m_pending_captures.clear();
            // The capture note goes just before the assistant message. It stands in the history
            // for images that were only in the request.
            if (m_capture_note) m_context.messages.push_back(json::Value{{"role", "user"}, {"content", *m_capture_note}});
            m_context.messages.push_back(std::move(*message));
            // Calls run in order. If a stop comes between them, the rest stay unanswered until
            // stop_turn answers them.
            for (const json::Value& call : tool_calls)
                if (!run_tool_call(call)) return stop_turn();
            emit_history();
            if (tool_calls.empty()) return end_of_turn();
            return std::nullopt;
        }
        return recover_from_empty_reply(finish_reason);
    }

    static json::Value* first_message(json::Value& reply) {
        if (!reply.is_object()) return nullptr;
        auto choices = reply.find("choices");
        if (choices == reply.end() || !choices->is_array() || choices->empty()) return nullptr;
        json::Value& choice = (*choices)[0];
        if (!choice.is_object()) return nullptr;
        auto message = choice.find("message");
        if (message == choice.end() || !message->is_object()) return nullptr;
        return &*message;
    }

    static std::string first_choice_finish_reason(const json::Value& reply) {
        const auto choices = reply.find("choices");
        if (choices == reply.end() || !choices->is_array() || choices->empty()) return {};
        return string_or_empty((*choices)[0], "finish_reason");
    }

    std::expected<void, std::string> finish_limit_stop(const std::string& content) {
        const std::string final_text =
            !text::trim(content).empty()
                ? content
                : fmt::format("Mission arrêtée ({}). Écrivez « continue » pour reprendre là où l'agent s'est arrêté.",
                              *m_stop_reason);
        emit_string("text", final_text);
        // The notice and the final text go into the history, so a later turn sees where this one
        // stopped.
        m_context.messages.push_back(mission_stop_notice(*m_stop_reason));
        m_context.messages.push_back(json::Value{{"role", "assistant"}, {"content", final_text}});
        emit_history();
        // Unfinished steps go back to "pending" so they read as still to do.
        reset_unfinished_steps(m_context.plan);
        emit_plan();
        return {};
    }

    std::optional<std::expected<void, std::string>> recover_from_empty_reply(const std::string& finish_reason) {
        RecoveryAction action = retry_empty_reply(m_context.model_state, finish_reason, remaining_budget_usd());
        if (auto* retry = std::get_if<recovery::Retry>(&action)) {
            emit_string("thinking_delta", fmt::format("\n⚠ {}…\n", retry->notice));
            // Only some retries carry an instruction. When one does, it is added as a user message
            // before the next request.
            if (retry->instruction)
                m_context.messages.push_back(json::Value{{"role", "user"}, {"content", *retry->instruction}});
            return std::nullopt;
        }
        if (auto* change = std::get_if<recovery::Switch>(&action)) {
            record_route_outcome(m_context.current_model, m_context.statistics_key, RouteOutcome::Failed, 1,
                                 std::nullopt, m_usage.cost);
            emit_string("stats", fmt::format("{} → repli sur {}", change->reason, model_label(change->model)));
            m_context.current_model = change->model;
            publish_model_change();
            return std::nullopt;
        }
        emit_history();
        return std::unexpected(fmt::format("{}{}", std::get<recovery::Fail>(action).message, continue_hint));
    }

    std::expected<void, std::string> end_of_turn() {
        using namespace std::chrono;
        const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - m_context.start).count();
        const std::uint64_t elapsed_ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
        // Each passing check clears m_check_failed, so the turn counts as failed only when a
        // failing check came after the last passing one.
        const RouteOutcome outcome = m_check_failed   ? RouteOutcome::Failed
                                     : m_check_passed ? RouteOutcome::Verified
                                                      : RouteOutcome::IncompleteCheck;
        // Latency is clamped to the 32-bit range, about 49 days in milliseconds.
        const auto latency = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(elapsed_ms, std::numeric_limits<std::uint32_t>::max()));
        record_route_outcome(m_context.current_model, m_context.statistics_key, outcome,
                             m_context.model_state.switches, latency, m_usage.cost);

        MissionRouteTrace& trace = m_context.trace;
        trace.elapsed_ms = elapsed_ms;
        trace.models_used = m_context.model_state.models_used;
        trace.escalations = m_context.model_state.escalations;
        trace.verification_status = m_check_failed   ? "NON CONFORME"
                                    : m_check_passed ? "VERIFIED"
                                                     : "Sans contrôle documentaire";
        emit_route();
        finish_plan(m_context.plan, m_context.plan_is_fixed, m_tools_ran);
        emit_plan();
        return {};
    }

    std::expected<void, std::string> stop_turn() {
        // Calls left unanswered by a stop get "not run" results, so the saved history stays
        // acceptable to the chat service.
        answer_unanswered_tool_calls(m_context.messages, not_run_reason);
        emit_history();
        emit_plan();
        return {};
    }

    // ---------------------------------------------------------------- tool calls

    // False when a stop request came first: the call did not run.
    bool run_tool_call(const json::Value& call) {
        if (stop_requested()) return false;

        const json::Value empty_function = json::Value::object();
        // A call that is not an object or has no "function" reads as an empty function: empty name
        // and arguments "{}".
        const json::Value& function = call.is_object() && call.contains("function") ? call["function"] : empty_function;
        const std::string name = string_or_empty(function, "name");
        const std::string arguments_text = arguments_text_of(function);
        const std::string_view trimmed = text::trim(arguments_text);
        std::expected<json::Value, std::string> arguments = json::parse_value(trimmed.empty() ? "{}" : trimmed);

        // Unparsable arguments give the bare label and no arguments for the plan update.
        const std::string label =
            arguments ? describe_tool_call(name, *arguments) : fmt::format("Outil : {}", name);
        update_plan_for_call(name, arguments ? &*arguments : nullptr, label);
        // update_plan alone does not count as work. A turn that only set a plan finishes as a
        // direct answer, or, with a fixed plan, leaves its steps untouched.
        if (name != "update_plan") m_tools_ran = true;
        emit_string("thinking_delta", fmt::format("\n▶ Exécution en direct : {}…\n", label));

        // Unparsable arguments never reach the tool. The model gets invalid_tool_args_message
        // instead, and that text still counts as a failure.
        std::string result = arguments ? produce_result(name, *arguments)
                                       : invalid_tool_args_message(name, arguments_text, arguments.error());
        // The failure is noted on the full text before clipping, and masking comes last. The
        // escalation check, the tool event, capture extraction and the history all see the masked
        // text.
        result = mask_secrets(clip_tool_result(note_tool_failure(m_failures, name, arguments_text, std::move(result))));

        note_deliverable_check(name, result);
        if (auto change = escalate_on_repeated_failures(m_context.model_state, name, result, remaining_budget_usd())) {
            const std::string label_of_model = model_label(change->model);
            emit_string("stats", fmt::format("{} → {}", change->reason, label_of_model));
            emit_string("thinking_delta", fmt::format("\n⚡ Escalade intelligente : {} → {} (historique conservé).\n",
                                                      change->reason, label_of_model));
            m_context.current_model = change->model;
            publish_model_change();
        }
        emit_string("tool", fmt::format("{}\n{}", label, first_lines_of_result(result)));
        if (name == "screenshot_page") queue_captures(result);

        // The id is copied as given, or null when the call has none.
        json::Value id = call.is_object() && call.contains("id") ? call["id"] : json::Value(nullptr);
        m_context.messages.push_back(
            json::Value{{"role", "tool"}, {"tool_call_id", std::move(id)}, {"content", std::move(result)}});
        return true;
    }

    void update_plan_for_call(const std::string& name, const json::Value* arguments, std::string_view label) {
        if (name == "update_plan") {
            // The plan is replaced only when "steps" parses to at least one step. From then on
            // plan_is_fixed stops the default plan from moving.
            if (!arguments || !arguments->is_object()) return;
            const auto steps = arguments->find("steps");
            if (steps == arguments->end() || !steps->is_array()) return;
            std::vector<PlanStep> plan;
            for (PlanStep step : parse_plan_steps(json_items(*steps))) plan.push_back(std::move(step));
            if (plan.empty()) return;
            m_context.plan_is_fixed = true;
            m_context.plan = std::move(plan);
            emit_plan();
            return;
        }
        if (m_context.plan_is_fixed) return;
        advance_default_plan(m_context.plan, name, label);
        emit_plan();
    }

    // The tool's result text, or the refusal that replaces its run.
    std::string produce_result(const std::string& name, const json::Value& arguments) {
        // Limits are checked again before each tool, because an earlier call in the same reply may
        // have crossed one.
        if (std::optional<std::string> reason = limit_reason())
            return fmt::format("Erreur : mission arrêtée ({}). Aucun nouvel outil exécuté.", *reason);
        // A null agent_tools means no restriction.
        if (const auto& allowed = m_context.agent_tools;
            allowed && std::ranges::find(*allowed, name) == allowed->end())
            return fmt::format("Erreur : outil `{}` non autorisé pour cet agent (outils disponibles : {}).", name,
                               fmt::join(*allowed, ", "));
        // The counter rises for refused calls too, so every screenshot past the limit is refused.
        if (name == "screenshot_page" && ++m_screenshots > max_screenshots)
            return fmt::format(
                "Limite de {} vérifications visuelles atteinte pour cette demande : ne recapture plus. Livre "
                "maintenant : résume ce qui est fait, le fichier produit et les éventuels défauts restants.",
                max_screenshots);
        // The team check applies only to agents with a tool list. Without an agent, or with an
        // empty name, the call is refused.
        if (name == "run_agent" && m_context.agent_tools) {
            // The declaration names the member "name"; an "agent" argument is read too.
            std::string member(text::trim(string_or_empty(arguments, "name")));
            if (member.empty()) member = text::trim(string_or_empty(arguments, "agent"));
            const bool in_team = m_context.agent && std::ranges::find(m_context.agent->team, member) !=
                                                        m_context.agent->team.end();
            if (!in_team)
                return fmt::format("Erreur : « {} » ne fait pas partie de l'équipe autorisée de cet agent.", member);
        }
        if (name == "run_python") return run_python(arguments);

        auto result = m_dispatcher->dispatch(*m_tool_context, project(), m_context.mode, name, arguments);
        return result ? std::move(*result) : fmt::format("Erreur : {}", result.error());
    }

    std::string run_python(const json::Value& arguments) {
        const std::string& script = string_or_empty(arguments, "script");
        auto outcome = run_python_with_tools(*m_tool_context, project(), m_context.mode, script,
                                             python_time_limit(arguments), m_context.agent_tools);
        if (!outcome) return fmt::format("Erreur : {}", outcome.error());
        if (outcome->tool_calls > 0) {
            // Saturating, so a very large number of Python-side tool calls pins the trace count at
            // the 32-bit maximum.
            m_context.trace.ptc_calls_count = saturating_add_u32(m_context.trace.ptc_calls_count, outcome->tool_calls);
            emit_route();
        }
        if (outcome->verification_passed) {
            m_check_passed = true;
            m_check_failed = false;
        } else if (outcome->verification_failed) {
            m_check_failed = true;
        }
        return std::move(outcome->output);
    }

    void note_deliverable_check(const std::string& name, const std::string& result) {
        const bool is_check = name == "verify_office_deliverable" ||
                              (name == "mission_state" && result.find("Vérification globale") != std::string::npos);
        if (!is_check) return;
        if (!classify_tool_failure(name, result)) {
            m_check_passed = true;
            m_check_failed = false;
        } else {
            m_check_failed = true;
        }
    }

    void queue_captures(const std::string& result) {
        // Files that cannot be read are skipped. Each readable one becomes a PNG data URL for the
        // next request.
        for (const std::string& path : extract_capture_paths(result)) {
            auto bytes = fs::read_file(path);
            if (!bytes) continue;
            m_pending_captures.push_back(fmt::format("data:image/png;base64,{}", base64_encode(*bytes)));
        }
    }

    std::filesystem::path project() const { return std::filesystem::path(m_context.session.project); }

    // ---------------------------------------------------------------- limits

    bool stop_requested() const {
        const std::shared_ptr<StopFlag> flag = current_stop_flag();
        return flag && flag->is_requested();
    }

    std::optional<std::string> limit_reason() const {
        // The first reason that holds is the one shown. A turn over both the step and cost limits
        // reports the tool failures or the steps first.
        if (m_failures.tool_failures > max_tool_failures) return "trop d’échecs d’outils dans cette demande";
        if (m_steps > max_steps_before_stop) return "nombre maximal d'étapes atteint";
        if (m_usage.cost >= turn_cost_limit_usd) return "seuil de coût de 2 $ atteint pour cette demande";
        if (m_usage.tokens >= mission_token_limit) return "budget de tokens de la demande atteint";
        if (const MissionBudget* budget = m_context.budget.get()) {
            if (budget->cost_micro_usd.load(std::memory_order_relaxed) >= mission_cost_limit_micro_usd)
                return "seuil de coût de 2 $ atteint pour cette mission (agents inclus)";
            if (budget->tokens.load(std::memory_order_relaxed) >= mission_token_limit)
                return "budget de tokens de la mission atteint (agents inclus)";
        }
        return std::nullopt;
    }

    double remaining_budget_usd() const {
        // Without a shared budget, the full turn limit remains. With one, the mission's spend is
        // subtracted: 1'250'000 micro-dollars reads as 1.25 dollars, and the result never goes
        // below zero.
        if (!m_context.budget) return turn_cost_limit_usd;
        const double spent =
            static_cast<double>(m_context.budget->cost_micro_usd.load(std::memory_order_relaxed)) / 1'000'000.0;
        return std::max(0.0, turn_cost_limit_usd - spent);
    }

    // ---------------------------------------------------------------- events

    void emit_string(std::string_view kind, std::string text) { m_sink.emit(std::string(kind), json::Value(std::move(text))); }

    void emit_history() { m_sink.emit("history", json::Value(m_context.messages)); }
    void emit_plan() { m_sink.emit("plan", plan_steps_json(m_context.plan)); }
    void emit_route() { m_sink.emit("route", route_trace_to_json(m_context.trace)); }

    // The trace takes the model state's lists before the route event, so the window shows the new
    // model.
    void publish_model_change() {
        m_context.trace.models_used = m_context.model_state.models_used;
        m_context.trace.escalations = m_context.model_state.escalations;
        emit_route();
    }

    AgentLoopContext& m_context;
    EventSink& m_sink;
    std::shared_ptr<ToolDispatcher> m_dispatcher;
    std::unique_ptr<ToolContext> m_tool_context;

    // Shares the context's budget, so add_response_usage also charges the mission as a whole.
    UsageCounters m_usage;  // tokens and dollars of this loop's replies
    ToolFailureCounters m_failures;
    std::uint64_t m_steps = 0;
    std::uint32_t m_screenshots = 0;

    // Cleared only when a reply is kept, so captures from a failed step are shown again in the
    // next request.
    std::vector<std::string> m_pending_captures;  // data URLs not yet shown to the model
    std::optional<std::string> m_capture_note;
    bool m_captures_withdrawn = false;
    std::optional<std::string> m_stop_reason;  // of the current step

    bool m_tools_ran = false;
    bool m_check_passed = false;
    bool m_check_failed = false;
};

}  // namespace

std::expected<json::Value, StreamError> stream_chat_reply(std::string_view base_url, std::string_view key,
                                                          const json::Value& body, bool& shown, EventSink& sink) {
    return stream_chat_completion(base_url, key, body, shown, sink);
}

std::expected<void, std::string> run_agent_loop(AgentLoopContext& context) { return TurnLoop(context).run(); }

// For each assistant message with calls, the tool messages directly after it count as its answers.
// Placeholders for the calls they miss are inserted after that run. An id repeated within one
// message is answered once, and calls without a string id are skipped.
bool answer_unanswered_tool_calls(std::vector<json::Value>& messages, std::string_view reason) {
    bool added = false;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const json::Value& message = messages[i];
        if (role_of(message) != "assistant") continue;
        const auto calls = message.find("tool_calls");
        if (calls == message.end() || !calls->is_array() || calls->empty()) continue;

        std::size_t end = i + 1;
        std::set<std::string, std::less<>> answered;
        for (; end < messages.size() && role_of(messages[end]) == "tool"; ++end)
            if (const auto id = messages[end].find("tool_call_id"); id != messages[end].end() && id->is_string())
                answered.insert(id->get<std::string>());

        std::vector<json::Value> missing;
        for (const json::Value& call : *calls) {
            if (!call.is_object()) continue;
            const auto id = call.find("id");
            if (id == call.end() || !id->is_string() || answered.contains(id->get_ref<const std::string&>())) continue;
            missing.push_back(json::Value{
                {"role", "tool"},
                {"tool_call_id", *id},
                {"content", fmt::format("Outil non exécuté : {}.", reason)},
            });
            answered.insert(id->get<std::string>());
        }
        if (missing.empty()) continue;
        messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(end), std::make_move_iterator(missing.begin()),
                        std::make_move_iterator(missing.end()));
        added = true;
        // Skips past the inserted messages. With the assistant at 2, one tool answer at 3 and two
        // missing calls, the placeholders go to 4 and 5 and the scan resumes at 6.
        i = end + missing.size() - 1;
    }
    return added;
}

// Default plan positions: a deliverable tool marks the first three steps done and the fourth in
// progress, run_python or remember_fact marks two done and the third in progress, and any other
// tool marks one done and the second in progress. Steps already past the index are not reset.
void advance_default_plan(std::vector<PlanStep>& plan, std::string_view tool, std::string_view label) {
    if (tool == "update_plan") return;
    if (is_deliverable_tool(tool)) {
        mark_done(plan, 3);
        set_step(plan, 3, "in_progress", fmt::format("Création du livrable ({})", label));
    } else if (tool == "run_python" || tool == "remember_fact") {
        mark_done(plan, 2);
        set_step(plan, 2, "in_progress", fmt::format("Calcul & Synthèse ({})", label));
    } else {
        mark_done(plan, 1);
        set_step(plan, 1, "in_progress", fmt::format("En cours : {}", label));
    }
}

// A fixed plan only turns "in_progress" steps into done, leaving pending ones. A default plan
// keeps its done, completed and in-progress steps as done, drops the "En cours : " prefix, and
// ends with a final-answer step. So "En cours : Outil : web_search (x)" becomes "Outil :
// web_search (x)".
void finish_plan(std::vector<PlanStep>& plan, bool plan_is_fixed, bool tools_ran) {
    if (plan_is_fixed) {
        if (!tools_ran) return;
        for (PlanStep& step : plan)
            if (step.status == "in_progress") step.status = "done";
        return;
    }
    if (!tools_ran) {
        plan = {{std::string(tr("Réponse directe (aucun outil exécuté)", "Direct answer (no tools executed)")), "done"}};
        return;
    }
    std::vector<PlanStep> kept;
    for (PlanStep& step : plan) {
        if (step.status != "done" && step.status != "completed" && step.status != "in_progress") continue;
        std::string_view title = step.title;
        if (title.starts_with("En cours : ")) title.remove_prefix(std::string_view("En cours : ").size());
        kept.push_back({std::string(title), "done"});
    }
    kept.push_back({std::string(tr("Réponse finale rédigée", "Final response drafted")), "done"});
    plan = std::move(kept);
}

void reset_unfinished_steps(std::vector<PlanStep>& plan) {
    for (PlanStep& step : plan)
        if (step.status != "done" && step.status != "completed") step.status = "pending";
}

// Finds the 19th line feed, then cuts at the 20th. A 25-line result returns its first 20 lines
// without the final feed, while 20 lines or fewer come back whole.
std::string_view first_lines_of_result(std::string_view result) {
    std::size_t position = 0;
    for (std::size_t line_feeds = 0; line_feeds < tool_event_lines - 1; ++line_feeds) {
        position = result.find('\n', position);
        if (position == std::string_view::npos) return result;
        ++position;
    }
    const std::size_t twentieth = result.find('\n', position);
    return twentieth == std::string_view::npos ? result : result.substr(0, twentieth);
}

}  // namespace brisken
