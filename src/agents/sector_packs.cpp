/*
 * Turns the constant agent texts into owned AgentSpec values and installs a pack's agents into the
 * agent store. builtin_agents and sector_packs rebuild their vectors from the tables on every
 * call. install_sector_pack starts from sector_packs, skips agents whose slug the store already
 * finds, and saves the rest in table order.
 */
#include "agents/sector_packs.h"

#include <fmt/format.h>

#include <algorithm>

#include "agents/agent_store.h"
#include "agents/agent_text.h"
#include "agents/ready_agents_data.h"

namespace brisken {
namespace {

std::vector<std::string> texts(std::span<const std::string_view> items) {
    return {items.begin(), items.end()};
}

AgentSpec agent_from_text(const ready_agents::AgentText& text, std::string_view sector) {
    AgentSpec agent;
    agent.name = text.name;
    agent.mission = text.mission;
    agent.mode = text.mode;
    agent.rounds = text.rounds;
    agent.tools = texts(text.tools);
    agent.description = text.description;
    agent.sector = sector;
    agent.quick_actions = texts(text.quick_actions);
    return agent;
}

}  // namespace

std::vector<AgentSpec> builtin_agents() {
    std::vector<AgentSpec> agents;
    for (const auto& text : ready_agents::builtin_agent_texts()) agents.push_back(agent_from_text(text, ""));
    return agents;
}

std::vector<SectorPack> sector_packs() {
    std::vector<SectorPack> packs;
    for (const auto& pack : ready_agents::pack_texts()) {
        SectorPack& out = packs.emplace_back();
        out.id = pack.id;
        out.label = pack.label;
        out.description = pack.description;
        for (const auto& text : pack.agents) out.agents.push_back(agent_from_text(text, pack.label));
    }
    return packs;
}

std::expected<PackInstallCount, std::string> install_sector_pack(std::string_view pack_id) {
    std::vector<SectorPack> packs = sector_packs();
    // An unknown id yields a French error message; with the current table the known ids are
    // immobilier, batiment, sourcing and pme.
    auto pack = std::ranges::find(packs, pack_id, &SectorPack::id);
    if (pack == packs.end()) return std::unexpected(fmt::format("Pack d'activité inconnu : « {} ».", pack_id));
    PackInstallCount count;
    for (AgentSpec& agent : pack->agents) {
        // Whatever the user did with an installed agent is kept.
        if (find_agent(slugify(agent.name))) {
            ++count.skipped;
            continue;
        }
        // Moving the agent out is fine because packs is a local copy dropped at return; an error
        // returns at once, so the count is lost while earlier agents stay saved.
        if (auto saved = save_agent(std::move(agent)); !saved) return std::unexpected(std::move(saved.error()));
        ++count.installed;
    }
    return count;
}

}  // namespace brisken
