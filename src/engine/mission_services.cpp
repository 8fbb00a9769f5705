/*
 * Keeps four process-wide, replaceable callbacks behind one mutex and offers a default wherever a
 * slot is empty. Each setter swaps its slot and returns the previous callback, so a caller can
 * restore it. Each reader copies the callback under the lock and calls it after the lock is
 * released. So a callback may itself call a setter, and a swap during a call does not affect the
 * call already running.
 */
#include "engine/mission_services.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace brisken::mission_services {
namespace {

struct Registry {
    std::mutex mutex;
    SoulProfileLoader soul;            // guarded by mutex; empty means the default
    MissionPlanBuilder plan;           // likewise
    SkillInstructionsLoader skills;    // likewise
    AgentContextWriter agent_context;  // likewise
};

Registry& registry() {
    // A function-local static is initialised once, even with concurrent first calls.
    static Registry instance;
    return instance;
}

template <class F>
F exchange_slot(F Registry::*slot, F value) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Returns the old callback, which is empty if none was set.
    return std::exchange(r.*slot, std::move(value));
}

template <class F>
F read_slot(F Registry::*slot) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Returns a copy so the caller invokes it without holding the mutex.
    return r.*slot;
}

}  // namespace

SoulProfileLoader set_soul_profile_loader(SoulProfileLoader loader) {
    return exchange_slot(&Registry::soul, std::move(loader));
}
MissionPlanBuilder set_mission_plan_builder(MissionPlanBuilder builder) {
    return exchange_slot(&Registry::plan, std::move(builder));
}
SkillInstructionsLoader set_skill_instructions_loader(SkillInstructionsLoader loader) {
    return exchange_slot(&Registry::skills, std::move(loader));
}
AgentContextWriter set_agent_context_writer(AgentContextWriter writer) {
    return exchange_slot(&Registry::agent_context, std::move(writer));
}

SoulProfile load_soul_profile() {
    const SoulProfileLoader loader = read_slot(&Registry::soul);
    // A loaded profile is always passed through sanitize_soul_profile; with no loader the default
    // profile is used unsanitised.
    return loader ? sanitize_soul_profile(loader()) : SoulProfile{};
}

std::optional<MissionPlan> build_mission_plan(std::string_view request, const RequestAnalysis& analysis,
                                              const RouteDecision& decision, const std::vector<ModelSpec>& models,
                                              const std::vector<std::string>& declared_tools) {
    const MissionPlanBuilder builder = read_slot(&Registry::plan);
    // Without a registered builder no plan is produced at all.
    if (!builder) return std::nullopt;
    return builder(request, analysis, decision, models, declared_tools);
}

std::expected<std::string, std::string> load_skill_instructions(std::string_view name) {
    const SkillInstructionsLoader loader = read_slot(&Registry::skills);
    // With no loader every skill name is reported as not found.
    if (!loader) return std::unexpected(fmt::format("Skill « {} » introuvable.", name));
    return loader(name);
}

std::string append_agent_business_context(const AgentSpec& agent) {
    const AgentContextWriter writer = read_slot(&Registry::agent_context);
    // Without a writer no business context is appended.
    return writer ? writer(agent) : std::string();
}

}  // namespace brisken::mission_services
