#pragma once
// The duel: one quantitative question asked of two models of two other
// families than the author's at the same time, and the amounts of their
// answers compared, so that the agent presents a figure as confirmed, as
// diverging or as unconfirmed. The two calls run on two threads and are
// counted in the mission's budget.
//
// When the registry cannot offer two distinct families (every available
// model of one family, or the same model twice), the answer says that no
// independent second opinion was possible instead of claiming one.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/blocking_request.h"
#include "engine/budget.h"
#include "engine/duel.h"
#include "platform/json.h"
#include "router/registry.h"
#include "tools/services.h"

namespace brisken::duel_tool {

inline constexpr std::string_view duel_default_model_a = "z-ai/glm-5.3-flash";
inline constexpr std::string_view duel_family_z_ai = "z-ai";
inline constexpr std::string_view duel_default_model_b = "deepseek/deepseek-v4.1-flash";
inline constexpr std::string_view author_family = "anthropic";
inline constexpr std::size_t reference_chars = 30'000;
inline constexpr double agreement_gap = 0.15;

struct DuelPick {
    std::string model_a;
    std::string family_a;
    std::string model_b;
    std::string family_b;
    // Two different models of two different families.
    bool independent() const;
};

DuelPick pick_duel_models(const std::vector<ModelSpec>& models);

struct DuelAnswers {
    std::expected<std::string, std::string> a;
    std::expected<std::string, std::string> b;
};

// Both calls at once, each charged to `budget` (when given); a side whose
// thread ends abnormally answers "le calcul s'est interrompu".
DuelAnswers run_duel(std::shared_ptr<MissionBudget> budget, std::string_view model_a, std::string_view model_b,
                     const DuelQuestion& question, const RetryPause& pause = sleep_pause);

// The verdict of two independent answers from the relative gap of their
// central amounts (none: not enough amounts in common).
std::string duel_verdict(std::optional<double> gap);

// Arguments: question (required), file (optional project file given as reference).
ToolResult duel(const std::filesystem::path& project, const json::Value& args, const RetryPause& pause = sleep_pause);

// The family as the executor runs it.
std::shared_ptr<ToolHandlers> handlers();

}  // namespace brisken::duel_tool
