#pragma once
// The system prompt of a mission turn: one French text, the main template,
// filled with twelve values, and the routines that render its variable
// sections (the role of the turn, the structured plan, the skills, servers
// and memories). Only the identity line and the language rule follow the UI
// language; the wording is behaviour and is kept exactly.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_spec.h"
#include "engine/mission_plan.h"
#include "store/session.h"

namespace brisken {

struct OrchestratorPreset {
    std::string_view name;
    std::string_view label;      // shown by the chat view
    std::string_view role_text;  // the "Rôle actif" value
};

// orchestrator, vura, leads, designer, geo, cro, security.
extern const std::array<OrchestratorPreset, 7> orchestrator_presets;

// The preset of exactly that name.
const OrchestratorPreset* find_orchestrator_preset(std::string_view name);

// The library agent a role names ("agent:<id>", an id or a name); none for a
// preset, an empty role or an agent that is not found.
std::optional<AgentSpec> resolve_orchestrator_preset(std::string_view role);

// The "Rôle actif" value: a preset's text, a library agent's mission with
// its context and team, a custom agent's prompt, else the orchestrator's text.
std::string orchestrator_preset_prompt(std::string_view role);

// Texts of the status values: pending, in_progress, done, failed, done.
std::string_view step_status_text(StepStatus status);
bool step_status_is_complete(StepStatus status);
std::vector<PlanStep> plan_step_statuses(const std::vector<MissionPlanStep>& steps);
std::string structured_plan_prompt(const MissionPlan& plan);

// By UI language.
std::string identity_line(std::string_view model_id);
std::string_view language_rule();

// The sections below each begin with a line feed, or are empty.
std::string agent_policy_line(std::string_view agent_name, std::string_view mode, std::string_view tool_names);
std::string automatic_skill_block(std::string_view title, std::string_view reason, std::string_view instructions);
std::string automatic_skills_section(const std::vector<std::string>& blocks);
std::string memory_section(const std::vector<std::string>& facts);
// Empty without an engine; otherwise ends with a line feed.
std::string engines_paragraph(const std::vector<std::string>& engine_names);
extern const std::string_view programmatic_calls_hint;
std::string skills_and_servers_section(const std::vector<std::string>& skill_names,
                                       const std::vector<std::string>& server_names, std::string_view engines,
                                       std::string_view hint);

// The twelve values of the main template, in its order.
struct SystemPromptValues {
    std::string identity;
    std::string role;
    std::string mode;
    std::string agent_policy;
    std::string soul;
    std::string automatic_skills;
    std::string plan;
    std::string memory;
    std::string skills_and_servers;
    std::string design_note;  // continues the bullet of the execution rule
    std::string date;
    std::string language_rule;
};

std::string render_system_prompt(const SystemPromptValues& values);

}  // namespace brisken
