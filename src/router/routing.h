#pragma once
// The router's entry points: routing a mission turn, routing a request text
// without a mission (for the route footer), feeding a finished run back into
// the statistics, and the short explanation of what a selection resolves to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extensions/catalog_provider.h"
#include "router/analysis.h"
#include "router/registry.h"
#include "router/selector.h"

namespace brisken {

// Registry, installed document engines, project scan, analysis, skills, then
// the model. Never fails.
RouteDecision route_mission(const RouteRequest& request);

// Mode "plan", no project, budget 2.0, 8000 context tokens, tool calling, no skills.
RouteDecision preview_route(std::string_view selection, std::string_view role, std::string_view request,
                            bool has_images);

// Load, record, save under the metrics lock; a failed save is ignored.
void record_route_outcome(std::string_view model_id, std::string_view statistics_key, RouteOutcome outcome,
                          std::uint32_t corrections, std::optional<std::uint32_t> latency_ms, double cost_usd);

// The model a selection resolves to, and a short French explanation.
std::pair<std::string, std::string> route_explanation(std::string_view selection, std::string_view role,
                                                      std::string_view request, bool has_images = false);

// The names of the engines among the servers: document engines of the
// application's own sources.
std::vector<std::string> installed_engine_names(const std::vector<McpServerConfig>& servers);

// The two skills that fit the request best (score above 4).
std::vector<SkillMatch> match_skills(const std::vector<SkillInfo>& skills, const RequestAnalysis& analysis,
                                     std::string_view request);

}  // namespace brisken
