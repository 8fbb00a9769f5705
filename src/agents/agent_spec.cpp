/*
 * Converts AgentSpec records to and from JSON. Both readers share one field table, which decides
 * the key names and which keys must be present. The writer instead fills an ordered object member
 * by member, and agent_spec_file_text pretty-prints that object for the agent files.
 */
#include "agents/agent_spec.h"

#include <limits>

namespace brisken {
namespace {

using Read = std::expected<void, std::string>;

using json::Presence;
// The key strings here must match the keys agent_spec_to_json writes. Only the five Required
// entries make a read fail when their key is missing; optional members keep their empty defaults.
constexpr json::Field<AgentSpec> agent_fields[] = {
    {"id", Presence::Required, json::member<&AgentSpec::id>},
    {"name", Presence::Required, json::member<&AgentSpec::name>},
    {"mission", Presence::Required, json::member<&AgentSpec::mission>},
    {"mode", Presence::Required, json::member<&AgentSpec::mode>},
    {"model", Presence::Optional, json::member<&AgentSpec::model>},
    {"rounds", Presence::Required, json::member<&AgentSpec::rounds>},
    {"tools", Presence::Optional, json::member<&AgentSpec::tools>},
    {"description", Presence::Optional, json::member<&AgentSpec::description>},
    {"skills", Presence::Optional, json::member<&AgentSpec::skills>},
    {"team", Presence::Optional, json::member<&AgentSpec::team>},
    {"sector", Presence::Optional, json::member<&AgentSpec::sector>},
    {"folder", Presence::Optional, json::member<&AgentSpec::folder>},
    {"mail_account", Presence::Optional, json::member<&AgentSpec::mail_account>},
    {"quick_actions", Presence::Optional, json::member<&AgentSpec::quick_actions>},
};

}  // namespace

std::expected<AgentSpec, std::string> agent_spec_from_json_text(std::string_view text) {
    return json::read_record_text(text, agent_fields, "AgentSpec");
}

std::expected<AgentSpec, std::string> agent_spec_from_value(const json::Value& value) {
    json::Node node = json::to_node(value);
    // The value is already parsed into a node, so the reader is given an empty text and only the
    // node is read.
    json::Reader reader("");
    return json::read_one(reader, node, agent_fields, "AgentSpec");
}

json::Ordered agent_spec_to_json(const AgentSpec& agent) {
    // Each string list becomes a JSON array; an empty vector gives an empty array rather than an
    // absent key.
    auto list = [](const std::vector<std::string>& items) { return json::Ordered(items); };
    json::Ordered out = json::Ordered::object();
    out["id"] = agent.id;
    out["name"] = agent.name;
    out["mission"] = agent.mission;
    out["mode"] = agent.mode;
    // Optional members are written even when empty, so every written object holds all fourteen
    // keys.
    out["model"] = agent.model;
    out["rounds"] = agent.rounds;
    out["tools"] = list(agent.tools);
    out["description"] = agent.description;
    out["skills"] = list(agent.skills);
    out["team"] = list(agent.team);
    out["sector"] = agent.sector;
    out["folder"] = agent.folder;
    out["mail_account"] = agent.mail_account;
    out["quick_actions"] = list(agent.quick_actions);
    return out;
}

std::string agent_spec_file_text(const AgentSpec& agent) { return json::dump_pretty(agent_spec_to_json(agent)); }

}  // namespace brisken
