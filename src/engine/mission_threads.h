#pragma once
// Thread bodies that run agent work inside the desktop process, away from the
// page that asked for it, each handing one result back over a channel the
// page polls; and the reader of text lists that the agent designer applies
// to a model's JSON proposal. (The phone-job thread lives with the phone
// companion, whose job store it writes; the parallel sub-agent thread with
// the sub-agents.)
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_spec.h"
#include "chat/blocking_request.h"
#include "engine/agent_proposal.h"
#include "platform/chan.h"
#include "platform/json.h"

namespace brisken {

using AgentProposalResult = std::expected<AgentProposal, std::string>;
using AgentTestResult = std::expected<std::string, std::string>;

// What the agent builder pages hand to the designer thread.
struct AgentDesignRequest {
    chan::Sender<AgentProposalResult> reply;
    AgentBrief brief;
};

// What the agent page's "Tester (lecture seule)" action hands to the test thread.
struct AgentTestRequest {
    chan::Sender<AgentTestResult> reply;
    std::filesystem::path folder;  // the agent's own folder, else the current project
    AgentSpec agent;
    std::string text;
};

// Each sends exactly one result; a page that has gone drops it silently.
void propose_agent_thread(AgentDesignRequest request, const RetryPause& pause = sleep_pause);
// The agent works read-only ("plan") and its intermediate events are not shown.
void agent_test_thread(AgentTestRequest request, const RetryPause& pause = sleep_pause);

// The strings of the array `member` of an object, in order and trimmed (an
// element that trims to nothing stays as an empty text); elements that are
// not strings are skipped. Anything else gives the empty list.
std::vector<std::string> json_text_list(const json::Value& value, std::string_view member);

}  // namespace brisken
