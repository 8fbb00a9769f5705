#pragma once
// A library agent as it is stored in data/agents/<id>.json and as it travels
// in relay bodies.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace brisken {

// Members in the order in which they are written.
struct AgentSpec {
    std::string id;       // also the file-name stem
    std::string name;
    std::string mission;  // the agent's system prompt
    std::string mode;     // the most a run may do: "plan", "acceptEdits" or "auto"
    std::string model;    // empty: the run's own choice
    std::uint32_t rounds = 0;
    std::vector<std::string> tools;  // empty: every assignable tool
    std::string description;
    std::vector<std::string> skills;
    std::vector<std::string> team;  // ids of other library agents
    std::string sector;
    std::string folder;
    std::string mail_account;
    std::vector<std::string> quick_actions;

    bool operator==(const AgentSpec&) const = default;
};

// `id`, `name`, `mission`, `mode` and `rounds` are required; the other members
// default to empty; unknown members are ignored. Only white space may follow.
std::expected<AgentSpec, std::string> agent_spec_from_json_text(std::string_view text);
std::expected<AgentSpec, std::string> agent_spec_from_value(const json::Value& value);

// All fourteen members, in declaration order.
json::Ordered agent_spec_to_json(const AgentSpec& agent);
// Two-space indent, one member or element per line, "[]" for an empty list.
std::string agent_spec_file_text(const AgentSpec& agent);

}  // namespace brisken
