/*
 * Fills the mission turn's hooks with this engine's own code, so the turn can load the soul
 * profile, build a structured plan and write an agent's business context. Each lambda passes its
 * arguments on unchanged.
 */
#include "engine/delegation_services.h"

#include "engine/agent_task.h"
#include "engine/mission_plan.h"
#include "engine/mission_services.h"
#include "engine/soul_profile.h"

namespace brisken {

void install_delegation_services() {
    mission_services::set_soul_profile_loader([] { return load_soul_profile(); });
    // The declared tools reach the plan builder as given; the benchmark hook passes none.
    mission_services::set_mission_plan_builder([](std::string_view request, const RequestAnalysis& analysis,
                                                  const RouteDecision& decision, const std::vector<ModelSpec>& models,
                                                  const std::vector<std::string>& declared_tools) {
        return build_mission_plan(request, analysis, decision, models, declared_tools);
    });
    mission_services::set_agent_context_writer(
        [](const AgentSpec& agent) { return append_agent_business_context(agent); });
}

}  // namespace brisken
