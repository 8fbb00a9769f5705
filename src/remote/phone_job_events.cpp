/*
 * Turns each engine event of a phone mission into a change to that job's record in the companion's
 * shared job list. apply_mobile_job_event picks a handler by event kind. Most handlers first check
 * and prepare the data outside any lock (masking, parsing, reading files from disk), then call
 * change_job, which takes the jobs lock, edits the job, raises its revision and wakes the window
 * once the lock is released. Plan and usage events go through the companion's own setters instead
 * of change_job.
 */
#include "remote/phone_job_events.h"

#include <vector>

#include "platform/text.h"
#include "remote/companion_helpers.h"
#include "remote/phone_deliverables.h"
#include "safety/masking.h"

namespace brisken {
namespace {

using Context = PhoneJobEventContext;

// Changes the job under the jobs lock; when it was found, raises its
// revision and wakes the window once the lock is released.
template <class Change>
void change_job(const Context& context, Change change) {
    {
        // The lock is held only inside this inner scope, so the window is woken after it is
        // released. A job that is no longer listed returns here, so nothing is bumped and nobody
        // is woken.
        auto jobs = context.companion->jobs.lock();
        MobileJob* job = find_mobile_job(*jobs, context.job_id);
        if (!job) return;
        change(*job);
        bump_job_rev(*job);
    }
    notify_ui_change(*context.companion);
}

void apply_delta(const Context& context, const json::Value& data) {
    if (!data.is_string()) return;
    change_job(context, [&](MobileJob& job) { job.live_reply += data.get_ref<const std::string&>(); });
}

// Replaces, rather than appends to, the live reply with the whole answer. Masking runs before the
// lock is taken, so the lock is held only for the move.
void apply_text(const Context& context, const json::Value& data) {
    if (!data.is_string()) return;
    std::string masked = mask_secrets(data.get_ref<const std::string&>());
    change_job(context, [&](MobileJob& job) { job.live_reply = std::move(masked); });
}

// "▶ Exécution en direct : <step>…" names the step being carried out.
void apply_thinking(const Context& context, const json::Value& data) {
    if (!data.is_string()) return;
    std::string_view text = text::trim(data.get_ref<const std::string&>());
    // Text without the live-step prefix is ignored. Example: "▶ Exécution en direct : Lecture du
    // devis……" loses the prefix, both trailing ellipses and the surrounding spaces, leaving
    // "Lecture du devis".
    if (!text.starts_with(live_step_prefix)) return;
    text.remove_prefix(live_step_prefix.size());
    static constexpr std::string_view ellipsis = "…";
    while (text.ends_with(ellipsis)) text.remove_suffix(ellipsis.size());
    std::string step = mask_secrets(text::trim(text));
    change_job(context, [&](MobileJob& job) { job.current_step = std::move(step); });
}

void apply_tool(const Context& context, const json::Value& data) {
    if (!data.is_string()) return;
    std::string line = mask_secrets(data.get_ref<const std::string&>());
    // Registration reads the disk; it happens before the jobs lock is taken.
    std::vector<MobileDeliverable> produced;
    for (const std::string& target : tool_targets(line)) {
        // A relative target is read from the project folder, an absolute one as it is.
        if (auto deliverable = register_deliverable(*context.companion, context.project, context.project / target))
            produced.push_back(std::move(*deliverable));
    }
    // A tool line ends any live step. The tool list keeps at most max_job_tool_lines (30) entries
    // by dropping the oldest first. line is copied into tools before it is moved into the
    // timeline, so that order must stay.
    change_job(context, [&](MobileJob& job) {
        job.current_step.clear();
        if (job.tools.size() >= max_job_tool_lines) job.tools.erase(job.tools.begin());
        job.tools.push_back(line);
        for (MobileDeliverable& deliverable : produced) merge_job_deliverable(job.deliverables, std::move(deliverable));
        job.timeline.push_back(Message{"tool", std::move(line)});
    });
}

void apply_plan(const Context& context, const json::Value& data) {
    auto plan = plan_step_from_value(data);
    if (!plan) return;
    set_mobile_job_plan(*context.companion, context.job_id, std::move(*plan));
}

void apply_route(const Context& context, const json::Value& data) {
    auto trace = read_route_trace(data);
    if (!trace) return;
    change_job(context, [&](MobileJob& job) { job.route_trace = std::move(*trace); });
}

void apply_usage(const Context& context, const json::Value& data) {
    json::Value parsed;
    const json::Value* usage = &data;
    // Usage arrives either as an object or as a JSON string holding one. parsed keeps the parsed
    // copy alive while usage points at it; an unparsable string or a non-object ends the handler.
    if (data.is_string()) {
        auto value = json::parse_value(data.get_ref<const std::string&>());
        if (!value) return;
        parsed = std::move(*value);
        usage = &parsed;
    }
    if (!usage->is_object()) return;
    std::uint64_t tokens = 0;
    double cost = 0.0;
    if (auto it = usage->find("tokens"); it != usage->end()) {
        // Tokens accept an unsigned or a non-negative signed integer; a negative, fractional or
        // non-numeric value leaves 0.
        if (it->is_number_unsigned())
            tokens = it->get<std::uint64_t>();
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
            tokens = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    if (auto it = usage->find("cost"); it != usage->end() && it->is_number()) cost = it->get<double>();
    // An event with zero tokens and no positive cost is dropped without touching the job.
    if (tokens != 0 || cost > 0) add_mobile_job_usage(*context.companion, context.job_id, tokens, cost);
}

void apply_history(const Context& context, const json::Value& data) {
    if (!data.is_array()) return;
    std::vector<json::Ordered> history;
    history.reserve(data.size());
    // Each message is converted to json::Ordered before the lock is taken, so the lock covers only
    // the swap.
    for (const json::Value& message : data) history.emplace_back(message);
    change_job(context, [&](MobileJob& job) { job.history = std::move(history); });
}

}  // namespace

void apply_mobile_job_event(const PhoneJobEventContext& context, std::string_view kind, const json::Value& data) {
    struct Handler {
        std::string_view kind;
        void (*apply)(const Context&, const json::Value&);
    };
    static constexpr Handler handlers[] = {
        {"delta", apply_delta},     {"text", apply_text},   {"thinking_delta", apply_thinking},
        {"tool", apply_tool},       {"plan", apply_plan},   {"route", apply_route},
        {"usage", apply_usage},     {"history", apply_history},
    };
    // Without a companion there is no job list to change. Kinds are compared exactly, in table
    // order, and the first match runs.
    if (!context.companion) return;
    for (const Handler& handler : handlers)
        if (handler.kind == kind) return handler.apply(context, data);
}

}  // namespace brisken
