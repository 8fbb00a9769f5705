#pragma once
// The agent studio's proposal: a plain-French description of the business
// agent a user wants becomes a ready-to-review agent, with an optional skill
// to create with it and a few follow-up questions. One blocking JSON-mode
// request; the reply is untrusted, so every field is validated and bounded
// against what is installed. Nothing is saved here.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_spec.h"
#include "chat/blocking_request.h"

namespace brisken {

inline constexpr std::string_view proposal_model = "anthropic/claude-haiku-5.5";
inline constexpr std::size_t proposal_examples = 4;
inline constexpr std::size_t proposal_example_chars = 4500;

struct ExampleDocument {
    std::string name;
    std::string text;
    bool operator==(const ExampleDocument&) const = default;
};

// The studio form; only `need` is required (at least 8 characters).
struct AgentBrief {
    std::string sector;
    std::string need;
    std::string rules;  // business rules, thresholds and habits
    std::string folder;
    std::string mail_account;
    std::vector<ExampleDocument> examples;
    std::string clarifications;
};

struct SkillDraft {
    std::string name;
    std::string description;
    std::string instructions;
    bool operator==(const SkillDraft&) const = default;
};

struct AgentProposal {
    AgentSpec agent;  // `id` and `model` left empty
    std::optional<SkillDraft> skill_draft;
    std::vector<std::string> questions;  // at most three
    bool operator==(const AgentProposal&) const = default;
};

// One row of the studio's tool catalogue.
struct StudioTool {
    std::string_view name;
    std::string_view label;  // French
    std::string_view group;
};

// The 43 assignable tools as the studio offers them, grouped.
extern const std::array<StudioTool, 43> studio_tool_catalog;

// What is installed when the proposal is made: the prompt lists these, and
// the reply may only name them.
struct ProposalContext {
    struct Entry {
        std::string id;
        std::string text;  // a skill's description, an agent's name
    };
    std::vector<Entry> skills;
    std::vector<Entry> agents;
};

// Reads the installed skills and the user's agents.
ProposalContext current_proposal_context();

std::string agent_proposal_system_prompt(const ProposalContext& context);
std::string agent_proposal_user_message(const AgentBrief& brief);

// The JSON object between the reply's first "{" and its last "}", with each
// field repaired as the studio expects.
std::expected<AgentProposal, std::string> read_agent_proposal(std::string_view reply_text, const AgentBrief& brief,
                                                              const ProposalContext& context);

// The whole call; its usage counts against no budget.
std::expected<AgentProposal, std::string> propose_agent(const AgentBrief& brief, const RetryPause& pause = sleep_pause);

}  // namespace brisken
