#include "agents/agent_spec.h"

#include <limits>

namespace brisken {
namespace {

using Read = std::expected<void, std::string>;

template <std::string AgentSpec::*Member>
Read read_text(const json::Reader& reader, json::Node& node, AgentSpec& agent) {
    auto value = reader.string(node);
    if (!value) return std::unexpected(std::move(value.error()));
    agent.*Member = std::move(*value);
    return {};
}

template <std::vector<std::string> AgentSpec::*Member>
Read read_texts(const json::Reader& reader, json::Node& node, AgentSpec& agent) {
    auto value = reader.strings(node);
    if (!value) return std::unexpected(std::move(value.error()));
    agent.*Member = std::move(*value);
    return {};
}

Read read_rounds(const json::Reader& reader, json::Node& node, AgentSpec& agent) {
    auto value = reader.u64(node);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(reader.error_at(node, "invalid value: integer `" + std::to_string(*value) +
                                                         "`, expected u32"));
    agent.rounds = static_cast<std::uint32_t>(*value);
    return {};
}

using json::Presence;
constexpr json::Field<AgentSpec> agent_fields[] = {
    {"id", Presence::Required, read_text<&AgentSpec::id>},
    {"name", Presence::Required, read_text<&AgentSpec::name>},
    {"mission", Presence::Required, read_text<&AgentSpec::mission>},
    {"mode", Presence::Required, read_text<&AgentSpec::mode>},
    {"model", Presence::Optional, read_text<&AgentSpec::model>},
    {"rounds", Presence::Required, read_rounds},
    {"tools", Presence::Optional, read_texts<&AgentSpec::tools>},
    {"description", Presence::Optional, read_text<&AgentSpec::description>},
    {"skills", Presence::Optional, read_texts<&AgentSpec::skills>},
    {"team", Presence::Optional, read_texts<&AgentSpec::team>},
    {"sector", Presence::Optional, read_text<&AgentSpec::sector>},
    {"folder", Presence::Optional, read_text<&AgentSpec::folder>},
    {"mail_account", Presence::Optional, read_text<&AgentSpec::mail_account>},
    {"quick_actions", Presence::Optional, read_texts<&AgentSpec::quick_actions>},
};

}  // namespace

std::expected<AgentSpec, std::string> agent_spec_from_json_text(std::string_view text) {
    return json::read_record_text(text, agent_fields, "AgentSpec");
}

std::expected<AgentSpec, std::string> agent_spec_from_value(const json::Value& value) {
    json::Node node = json::to_node(value);
    json::Reader reader("");
    AgentSpec agent;
    if (auto ok = json::read_record(reader, node, agent_fields, "AgentSpec", agent); !ok)
        return std::unexpected(std::move(ok.error()));
    return agent;
}

json::Ordered agent_spec_to_json(const AgentSpec& agent) {
    auto list = [](const std::vector<std::string>& items) { return json::Ordered(items); };
    json::Ordered out = json::Ordered::object();
    out["id"] = agent.id;
    out["name"] = agent.name;
    out["mission"] = agent.mission;
    out["mode"] = agent.mode;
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
