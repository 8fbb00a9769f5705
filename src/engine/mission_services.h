#pragma once
// Services that a mission turn uses and that other parts of the program
// provide: the user's soul profile, the structured plan builder, skill
// instructions and the business context of a library agent. Their owners
// register them at start-up; until then each answers as if there were
// nothing to offer (an empty profile, no plan, no skill, no context), so a
// turn still runs. Tests register fixtures.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_spec.h"
#include "engine/mission_plan.h"
#include "engine/soul_prompt.h"
#include "router/analysis.h"
#include "router/registry.h"
#include "router/selector.h"

namespace brisken::mission_services {

// data/soul.json, sanitised; the empty profile when there is none.
using SoulProfileLoader = std::function<SoulProfile()>;

// A plan when the request warrants one. `declared_tools` are the names of
// the tool declarations the turn offers.
using MissionPlanBuilder = std::function<std::optional<MissionPlan>(
    std::string_view request, const RequestAnalysis& analysis, const RouteDecision& decision,
    const std::vector<ModelSpec>& models, const std::vector<std::string>& declared_tools)>;

// The skill's instructions, or the reason they cannot be loaded.
using SkillInstructionsLoader = std::function<std::expected<std::string, std::string>(std::string_view name)>;

// The "Environnement métier" section of a library agent, or empty.
using AgentContextWriter = std::function<std::string(const AgentSpec& agent)>;

// Each setter registers (an empty function restores the default) and hands
// back what was registered before.
SoulProfileLoader set_soul_profile_loader(SoulProfileLoader loader);
MissionPlanBuilder set_mission_plan_builder(MissionPlanBuilder builder);
SkillInstructionsLoader set_skill_instructions_loader(SkillInstructionsLoader loader);
AgentContextWriter set_agent_context_writer(AgentContextWriter writer);

SoulProfile load_soul_profile();
std::optional<MissionPlan> build_mission_plan(std::string_view request, const RequestAnalysis& analysis,
                                              const RouteDecision& decision, const std::vector<ModelSpec>& models,
                                              const std::vector<std::string>& declared_tools);
// By default: "Skill « {} » introuvable."
std::expected<std::string, std::string> load_skill_instructions(std::string_view name);
std::string append_agent_business_context(const AgentSpec& agent);

}  // namespace brisken::mission_services
