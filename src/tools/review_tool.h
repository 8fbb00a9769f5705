#pragma once
// A second opinion on a file the agent produced: a model of another family
// than the author reads it and lists concrete, checkable defects, which the
// agent is told to correct before delivering. One blocking chat call, counted
// in the mission's budget; the tool only reads the project.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "chat/blocking_request.h"
#include "platform/json.h"
#include "tools/services.h"

namespace brisken::review_tool {

inline constexpr std::string_view default_reviewer_model = "z-ai/glm-5.3-flash";
inline constexpr std::string_view author_family = "anthropic";
inline constexpr std::size_t reviewed_chars = 60'000;

inline constexpr std::string_view reviewer_prompt =
    "Tu es un relecteur indépendant (modèle d'une autre famille que l'auteur). Tu relis ce livrable avec sévérité "
    "bienveillante et tu signales UNIQUEMENT des défauts concrets et vérifiables (erreurs de chiffres ou de calcul, "
    "liens cassés, fautes de français, incohérences, accessibilité, SEO, éléments manquants annoncés mais absents). "
    "Pas de compliments, pas de style. Termine par « SCORE : N/10 ».";

// Arguments: path (required), focus (optional). The answer starts with the
// "[RELECTURE:{reviewer}|{file}]" marker line.
ToolResult review_deliverable(const std::filesystem::path& project, const json::Value& args,
                              const RetryPause& pause = sleep_pause);

// The family as the executor runs it.
std::shared_ptr<ToolHandlers> handlers();

}  // namespace brisken::review_tool
