#pragma once
// Ready-made agents: six general built-in agents, shown and started without
// being stored, and four sector packs installed into the library in one action.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_spec.h"

namespace brisken {

struct SectorPack {
    std::vector<AgentSpec> agents;
    std::string id;
    std::string label;
    std::string description;
};

struct PackInstallCount {
    std::size_t installed = 0;
    std::size_t skipped = 0;
    bool operator==(const PackInstallCount&) const = default;
};

// New values on each call, in display order; built-in agents have no id.
std::vector<AgentSpec> builtin_agents();
// immobilier, batiment, sourcing, pme (the built-in agents under "Commerce & PME").
std::vector<SectorPack> sector_packs();

// Saves each agent of the pack that the library does not hold yet under the
// slug of its name. A save error stops the installation; earlier saves stay.
std::expected<PackInstallCount, std::string> install_sector_pack(std::string_view pack_id);

}  // namespace brisken
