#pragma once
// Registers with the mission turn what this part of the engine provides: the
// soul profile of data/soul.json, the structured plan builder and a library
// agent's business context. Called once at start-up by the modes that run
// missions.
namespace brisken {

void install_delegation_services();

}  // namespace brisken
