/*
 * Runs agent work on threads of its own, each sending one result back through its request's reply
 * channel; an exception is turned into the run's error text instead of escaping the thread. It
 * also reads a trimmed text list out of a JSON object.
 */
#include "engine/mission_threads.h"

#include <exception>

#include "engine/agent_task.h"
#include "platform/text.h"

namespace brisken {
namespace {

// An exception escaping a thread body would end the whole desktop process;
// the page gets it as the run's error instead.
template <class Result, class Work>
Result guarded(Work work) {
    // Only std::exception and its subclasses are caught; for example, a std::runtime_error("x")
    // thrown by the work reaches the page as unexpected("x").
    try {
        return work();
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace

void propose_agent_thread(AgentDesignRequest request, const RetryPause& pause) {
    request.reply.send(guarded<AgentProposalResult>([&] { return propose_agent(request.brief, pause); }));
}

void agent_test_thread(AgentTestRequest request, const RetryPause& pause) {
    request.reply.send(guarded<AgentTestResult>([&] {
        return run_agent_task(request.folder, "plan", request.agent, request.text, AgentRunKind::Direct, pause);
    }));
}

std::vector<std::string> json_text_list(const json::Value& value, std::string_view member) {
    if (!value.is_object()) return {};
    const auto found = value.find(member);
    if (found == value.end() || !found->is_array()) return {};
    std::vector<std::string> texts;
    for (const json::Value& element : *found)
        if (element.is_string()) texts.emplace_back(text::trim(element.get_ref<const std::string&>()));
    return texts;
}

}  // namespace brisken
