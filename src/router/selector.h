#pragma once
// Model selection: a model selection (an automatic profile or a model id), an
// analysed request and the registry give the model of the turn, its ordered
// fallbacks for escalation, the cost of one call and a one-line French reason.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "router/analysis.h"
#include "router/registry.h"

namespace brisken {

// Fast ("fast", "rapide", "auto:fast"), Balanced ("auto", "balanced",
// "auto:balanced", ""), Expert ("expert", "auto:expert").
enum class AutoProfile : std::uint8_t { Fast, Balanced, Expert };

struct RouteRequest {
    std::string selection;
    std::string role;
    std::string request;
    std::string mode;  // "plan", "acceptEdits", "auto"
    std::optional<std::string> project;
    double budget_usd = 0.0;
    std::uint32_t context_tokens = 0;
    bool needs_multimodal = false;
    bool needs_tool_calling = false;
    bool needs_structured_json = false;
};

// One skill chosen for a turn.
struct SkillMatch {
    std::string name;   // the skill's identifier, its folder name
    std::string title;  // the skill's name
    std::string reason;
    std::uint32_t score = 0;
    bool operator==(const SkillMatch&) const = default;
};

struct RouteDecision {
    std::string model_id;
    std::string model_label;
    std::string family;  // lower-case family key
    std::vector<std::string> fallbacks;
    RequestAnalysis analysis;
    std::vector<SkillMatch> skills;
    std::string reason;
    double estimated_step_cost_usd = 0.0;
    bool manual = false;
    AutoProfile profile = AutoProfile::Balanced;  // Balanced for a manual choice
};

// Tokens of one model call: input from the context (2000..120000), output by complexity.
struct TokenEstimate {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
};

// Trimmed, ASCII case ignored; any other selection names a model.
std::optional<AutoProfile> parse_auto_profile(std::string_view selection);
std::string_view auto_profile_label(AutoProfile profile);  // "Rapide", "Équilibré", "Expert"

ModelNeeds route_needs(const RouteRequest& request);
// "finance:moderate"
std::string statistics_key(const RequestAnalysis& analysis);
TokenEstimate token_estimate(const RouteRequest& request, Complexity complexity);
double step_cost_usd(const ModelSpec& model, const TokenEstimate& tokens);

// Never fails. An empty registry is routed over the built-in models.
RouteDecision select_model(const std::vector<ModelSpec>& models, const RequestAnalysis& analysis,
                           std::vector<SkillMatch> skills, const RouteRequest& request);

// The last model of the tier that meets the needs, else the last available one of it.
const ModelSpec* first_model_of_tier(const std::vector<ModelSpec>& models, ModelTier tier,
                                     const RouteRequest& request);

struct ScoreContext {
    std::uint8_t level = 0;  // target tier 0..3
    AutoProfile profile = AutoProfile::Balanced;
    bool needs_reasoning = false;
    Domain domain = Domain::General;
    std::string_view statistics_key;
    std::string_view domain_key;
    double budget_usd = 0.0;
    TokenEstimate tokens;
};

// Higher is better.
double model_score(const ModelSpec& model, const ScoreContext& context);

std::vector<std::string> build_fallback_chain(const std::vector<ModelSpec>& models, std::string_view primary_id,
                                              bool manual, Complexity complexity, Domain domain,
                                              const RouteRequest& request, AutoProfile profile,
                                              const TokenEstimate& tokens);

// The benchmark's choice for a selection: role "orchestrator", no project,
// budget 2.0, 8000 context tokens, tool calling, no images, no skills.
RouteDecision bench_select_model(const std::vector<ModelSpec>& models, std::string_view selection,
                                 const RequestAnalysis& analysis, std::string_view request_text,
                                 std::string_view mode);

}  // namespace brisken
