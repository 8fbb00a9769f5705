#pragma once
// A second opinion on a money figure: the same quantitative question asked of
// two models, and the euro amounts of their French answers compared. The
// duel tool (tool layer) picks the models, runs the two threads and words the
// verdict; this module makes each call and reads the figures.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/blocking_request.h"
#include "engine/budget.h"

namespace brisken {

// Shared read-only by both duel threads.
struct DuelQuestion {
    std::string question;
    std::string reference;  // already formatted by the tool, or empty
    std::string api_key;
};

struct Figure {
    double amount = 0.0;  // euros, multiplier applied; never negative
    bool per_month = false;
    bool operator==(const Figure&) const = default;
};

// What the text after a number says of it.
enum class MoneySuffix : std::uint8_t { Euros = 0, EurosPerMonth = 1, NotMoney = 2 };

inline constexpr std::string_view duel_prompt =
    "Réponds en français, 10 lignes maximum, chiffres à l'appui. Termine OBLIGATOIREMENT par une dernière ligne "
    "exactement de la forme « VALEUR CENTRALE : <montant> € » (ou €/m² si la question porte sur un prix au m²).";

// One blocking call to the built-in chat base (a local override never
// applies), charged to the calling thread's mission budget and the daily
// budget. The answer trimmed (empty without a text content), or the
// request's error text.
std::expected<std::string, std::string> ask_duel_model(const DuelQuestion& question, std::string_view model,
                                                       const RetryPause& pause = sleep_pause);

// The body of each duel thread: the same call, charged to `budget` when given.
std::expected<std::string, std::string> duel_model_thread(const DuelQuestion& question, std::string_view model,
                                                          std::shared_ptr<MissionBudget> budget,
                                                          const RetryPause& pause = sleep_pause);

// Euro amounts written in figures in French text, in text order. Never fails.
std::vector<Figure> extract_figures(std::string_view text);

// Applied to the text that follows a number (and its multiplier word).
MoneySuffix money_suffix_kind(std::string_view text);

// The last amount of the first line that mentions "valeur centrale".
std::optional<double> central_value(std::string_view answer);

// The relative gap between the two answers' figures (0 means they agree),
// or none when they hold no comparable amounts.
std::optional<double> compare_duel_answers(std::string_view answer_a, std::string_view answer_b);

}  // namespace brisken
