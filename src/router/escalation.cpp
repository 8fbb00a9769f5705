/*
 * Decides how one request recovers when a chat call fails, a reply comes back empty, or a tool
 * result shows repeated failure. A ModelState holds the current model, the models already tried,
 * the route's ordered fallbacks and a set of small saturating counters. The three policies read
 * and update those counters. Every change of model goes through switch_model, which records an
 * escalation and resets the transient retry count. Fallbacks are picked by next_fallback_model, so
 * no model is used twice. The policies only return a Retry, Switch or Fail for the caller to carry
 * out.
 */
#include "router/escalation.h"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "platform/text.h"
#include "router/text_fold.h"
#include "router/tool_failure.h"

namespace brisken {
namespace {

// One cap shared by all three policies, because each of them checks `switches` against it.
constexpr std::uint8_t max_switches = 2;
constexpr std::uint8_t max_transient_retries = 2;
// The delay grows with the attempt number: the first transient retry waits 2000 ms and the second
// waits 4000 ms.
constexpr std::uint64_t transient_retry_step_ms = 2000;

constexpr std::string_view empty_reply_failure = "OpenRouter a renvoyé une réponse vide.";

// Plain substring search, so callers pass lower-cased text and lower-case words.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// Stops at 255 instead of wrapping to 0, which would silently reopen limits such as "two failures
// before switching".
std::uint8_t saturating_increment(std::uint8_t value) { return value == 255 ? value : static_cast<std::uint8_t>(value + 1); }

}  // namespace

// `models_used` takes a copy of the id before it is moved into `current_model`. Swapping these two
// lines would record an empty string. Seeding `models_used` this way also keeps
// next_fallback_model from offering the starting model again when the route lists it among its
// fallbacks.
ModelState new_model_state(std::string model_id, std::vector<std::string> fallbacks, bool auto_escalation) {
    ModelState state;
    state.models_used = {model_id};
    state.current_model = std::move(model_id);
    state.fallbacks = std::move(fallbacks);
    state.auto_escalation = auto_escalation;
    return state;
}

// The tests run in order, and the first match wins. A message with both "(404)" and "(401)" counts
// as unavailable, not as fatal. The positional flags are retry_same_model, may_fall_back, fatal,
// model_unavailable and source. Any text that matches nothing becomes a transient network error,
// which may be retried and may fall back.
ModelErrorClass classify_model_error(std::string_view error) {
    using enum EscalationSource;
    const std::string lower = lower_unicode(error);
    if (contains_any(lower, {"(404)", "no longer available", "modèle demandé est indisponible", "no endpoints found"}))
        return {"Modèle indisponible sur OpenRouter (404)", false, true, false, true, Llm};
    if (contains_any(lower, {"(401)", "(403)", "(402)", "clé openrouter manquante", "clé api refusée", "crédit",
                             "plafond budgétaire journalier"}))
        return {"Erreur d'authentification ou de crédit (fatale)", false, false, true, false, Llm};
    // A 400 that mentions tools, schemas, context or max_tokens may fall back to another model but
    // is not retried on the same one. Any other 400 is fatal.
    if (lower.find("(400)") != std::string::npos) {
        if (contains_any(lower, {"tool", "function", "schema", "context", "max_tokens"}))
            return {"Requête ou appel d'outil rejeté par ce modèle (400)", false, true, false, false, Llm};
        return {"Requête invalide (400)", false, false, true, false, Llm};
    }
    return {"Erreur réseau ou surcharge transitoire OpenRouter", true, true, false, false, Network};
}

// `new_model` is copied into the state and the record before it is moved into the result, so all
// three hold the same id. Resetting `transient_retries` gives the new model its own two retries.
recovery::Switch switch_model(ModelState& state, std::string new_model, EscalationSource source, std::string reason) {
    std::string old_model = std::exchange(state.current_model, new_model);
    state.models_used.push_back(new_model);
    state.switches = saturating_increment(state.switches);
    state.transient_retries = 0;
    state.escalations.push_back({source, std::move(old_model), new_model, reason});
    return {std::move(new_model), std::move(reason)};
}

// Walks the fallbacks in route order and returns the first one whose id matches no used model when
// ASCII case is ignored. Returns nullopt when every fallback has been tried.
std::optional<std::string> next_fallback_model(const ModelState& state) {
    for (const std::string& candidate : state.fallbacks) {
        const bool used = std::ranges::any_of(
            state.models_used, [&](const std::string& u) { return text::equals_ignoring_ascii_case(u, candidate); });
        if (!used) return candidate;
    }
    return std::nullopt;
}

// The order is fatal first, then a switch away from an unavailable model, then a same-model retry,
// then a fallback gated by budget. A transient error therefore yields retries that wait 2000 ms
// and 4000 ms. The third such error switches only if auto escalation is on, more than 0.05 dollars
// remain and a fallback exists. Otherwise the request fails with the raw error text.
RecoveryAction handle_model_error(ModelState& state, std::string_view error, double remaining_budget_usd) {
    const ModelErrorClass verdict = classify_model_error(error);
    if (verdict.fatal) return recovery::Fail{std::string(error)};

    // This branch ignores `auto_escalation` and the budget, so even a model chosen by hand is
    // replaced once it is gone.
    if (verdict.model_unavailable && state.switches < max_switches) {
        if (auto next = next_fallback_model(state)) {
            std::string reason = fmt::format("{} indisponible sur OpenRouter (404)", state.current_model);
            return switch_model(state, std::move(*next), EscalationSource::Llm, std::move(reason));
        }
    }
    if (verdict.retry_same_model && state.transient_retries < max_transient_retries) {
        // The counter is incremented before the delay is computed, so attempt 1 waits 1 × 2000 ms.
        state.transient_retries = static_cast<std::uint8_t>(state.transient_retries + 1);
        const std::uint8_t attempt = state.transient_retries;
        return recovery::Retry{fmt::format("Connexion perturbée (tentative {}/{})", attempt, max_transient_retries),
                               std::nullopt, transient_retry_step_ms * attempt};
    }
    // An unavailable model that the branch above could not replace reaches this point too, and
    // without a fallback it ends in Fail.
    if (state.auto_escalation && verdict.may_fall_back && remaining_budget_usd > 0.05 && state.switches < max_switches) {
        if (auto next = next_fallback_model(state)) return switch_model(state, std::move(*next), verdict.source, verdict.label);
    }
    return recovery::Fail{std::string(error)};
}

// Returns a Switch only after the second consecutive failure of the same kind, and only while auto
// escalation, the budget and the switch cap all allow it.
std::optional<recovery::Switch> escalate_on_repeated_failures(ModelState& state, std::string_view tool_name,
                                                              std::string_view result, double remaining_budget_usd) {
    const std::optional<ToolFailure> failure = classify_tool_failure(tool_name, result);
    // Any successful result clears the invalid-JSON streak. The check streak is cleared only by a
    // successful verify_office_deliverable call, so other tools cannot reset it.
    if (!failure) {
        if (tool_name == "verify_office_deliverable") state.check_failures = 0;
        state.invalid_json_failures = 0;
        return std::nullopt;
    }
    switch (failure->kind) {
        case ToolFailureKind::InvalidArguments: {
            state.invalid_json_failures = saturating_increment(state.invalid_json_failures);
            // When the switch is refused, the counter is not reset and keeps climbing. The next
            // failure tests the same conditions again.
            if (state.invalid_json_failures < 2 || !state.auto_escalation || !(remaining_budget_usd > 0.1) ||
                state.switches >= max_switches)
                return std::nullopt;
            auto next = next_fallback_model(state);
            if (!next) return std::nullopt;
            state.invalid_json_failures = 0;
            return switch_model(state, std::move(*next), EscalationSource::Llm,
                                "Appels d'outils JSON invalides répétés : passage à un modèle plus fiable");
        }
        case ToolFailureKind::DeliverableCheck: {
            state.check_failures = saturating_increment(state.check_failures);
            // `check_escalations` allows a single switch for failing checks per request.
            // `check_failures` is not reset by that switch.
            if (state.check_failures < 2 || state.check_escalations != 0 || !state.auto_escalation ||
                !(remaining_budget_usd > 0.15) || state.switches >= max_switches)
                return std::nullopt;
            auto next = next_fallback_model(state);
            if (!next) return std::nullopt;
            state.check_escalations = saturating_increment(state.check_escalations);
            return switch_model(state, std::move(*next), EscalationSource::Verification,
                                "Vérification déterministe encore non conforme après correction : escalade de modèle");
        }
        default:
            return std::nullopt;  // MCP, network and other tool errors never change the model
    }
}

// Each run of empty replies goes through stages. Stage 0 retries at once with an extra
// instruction. Stage 1 switches model if the budget and the switch cap allow it. Every later empty
// reply fails. The "length" finish reason gets the instruction that asks for no long internal
// reasoning.
RecoveryAction retry_empty_reply(ModelState& state, std::string_view finish_reason, double remaining_budget_usd) {
    if (state.empty_reply_stage == 0) {
        state.empty_reply_stage = 1;
        std::string instruction = finish_reason == "length"
                                      ? "Réponds directement de manière concise sans long raisonnement interne."
                                      : "Ta dernière réponse était vide. Réponds directement à la demande ou exécute "
                                        "l\u2019outil nécessaire.";
        return recovery::Retry{"Réponse vide du modèle : nouvelle tentative concise", std::move(instruction), 0};
    }
    if (state.empty_reply_stage == 1 && remaining_budget_usd > 0.05 && state.switches < max_switches) {
        // The stage is advanced before the fallback lookup, so a second empty reply without a
        // fallback also leaves the remedy used up.
        state.empty_reply_stage = 2;
        if (auto next = next_fallback_model(state)) {
            std::string reason = fmt::format("{} a renvoyé des réponses vides", state.current_model);
            return switch_model(state, std::move(*next), EscalationSource::Llm, std::move(reason));
        }
        return recovery::Fail{std::string(empty_reply_failure)};
    }
    return recovery::Fail{std::string(empty_reply_failure)};
}

}  // namespace brisken
