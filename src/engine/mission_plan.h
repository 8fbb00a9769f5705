#pragma once
// The structured plan of a large mission: a small graph of named steps with
// their dependencies, tools and acceptance criteria, built from fixed step
// templates before the agent loop starts. The system prompt shows it to the
// model and the live plan starts from its steps. Every text is French.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

struct RequestAnalysis;
struct RouteDecision;
struct ModelSpec;

// Shown as "pending", "in_progress", "done", "failed" and "done" again for
// the fifth value; Done and Settled count as complete.
enum class StepStatus : std::uint8_t { Pending = 0, InProgress = 1, Done = 2, Failed = 3, Settled = 4 };

struct MissionPlanStep {
    std::string id;  // unique within the plan
    std::string title;
    std::string objective;
    std::vector<std::string> depends_on;  // ids of steps to complete first
    std::vector<std::string> inputs;
    std::string output;
    std::vector<std::string> skills;
    std::vector<std::string> tools;
    std::vector<std::string> criteria;
    std::string model;
    double estimated_cost_usd = 0.0;
    bool parallelizable = false;  // the step only reads
    std::uint8_t risk = 0;        // 0 low, 1 moderate, 2 high
    StepStatus status = StepStatus::Pending;
    bool operator==(const MissionPlanStep&) const = default;
};

struct MissionPlan {
    std::string goal;  // the first 160 characters of the request
    std::vector<MissionPlanStep> steps;
    double estimated_cost_usd = 0.0;
    bool operator==(const MissionPlan&) const = default;
};

// A plan when the request is complex, has several parts or asks for more than
// one deliverable, and the plan built from the step templates is a valid
// graph; nothing otherwise. `declared_tools` narrows each step's tools to
// what the turn offers (empty: no narrowing). Reads and writes nothing.
std::optional<MissionPlan> build_mission_plan(std::string_view request, const RequestAnalysis& analysis,
                                              const RouteDecision& decision, const std::vector<ModelSpec>& models,
                                              const std::vector<std::string>& declared_tools);

// Unique ids, known dependencies, none on itself, no cycle; the first
// failure as a French text (never shown to the user).
std::expected<void, std::string> validate_mission_plan(const MissionPlan& plan);

}  // namespace brisken
