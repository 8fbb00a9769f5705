/*
 * Read-only views of agent texts whose fields are string_views or spans into static tables, which
 * sector_packs.cpp copies into owned AgentSpec values.
 */
#pragma once
// The texts of the ready-made agents, as constant tables (ready_agents_data.cpp).
#include <cstdint>
#include <span>
#include <string_view>

namespace brisken::ready_agents {

struct AgentText {
    std::string_view name;
    std::string_view description;
    std::string_view mode;
    std::uint32_t rounds;
    std::span<const std::string_view> tools;
    std::string_view mission;
    std::span<const std::string_view> quick_actions;
};

// The id is the key install_sector_pack matches, and the label becomes each agent's sector.
struct PackText {
    std::string_view id;
    std::string_view label;
    std::string_view description;
    std::span<const AgentText> agents;
};

std::span<const AgentText> builtin_agent_texts();
std::span<const PackText> pack_texts();

}  // namespace brisken::ready_agents
