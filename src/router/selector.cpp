/*
 * Chooses the model for a routing request and the fallbacks behind it. select_model routes
 * manually when the trimmed selection is not a profile name. Otherwise it takes a model named by
 * an exception word, or the candidate with the best model_score. That score weighs tier distance
 * from target_level, domain strength, reasoning, step cost, latency and recorded statistics, using
 * the profile's weights. build_fallback_chain then adds up to three other ids, and token_estimate
 * feeds every cost estimate.
 */
#include "router/selector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/text.h"
#include "router/text_fold.h"

namespace brisken {
namespace {

struct ProfileNames {
    AutoProfile profile;
    std::string_view id;
};

// Matched after trimming and ASCII lowercasing, so "Rapide" and " AUTO:Expert " are both profiles.
// The empty entry makes a blank selection the Balanced automatic profile rather than a manual
// model.
constexpr ProfileNames profile_ids[] = {
    {AutoProfile::Fast, "fast"},         {AutoProfile::Fast, "rapide"},          {AutoProfile::Fast, "auto:fast"},
    {AutoProfile::Balanced, "auto"},     {AutoProfile::Balanced, "balanced"},    {AutoProfile::Balanced, "auto:balanced"},
    {AutoProfile::Balanced, ""},         {AutoProfile::Expert, "expert"},        {AutoProfile::Expert, "auto:expert"},
};

// Weights of cost and latency in the score, by profile.
struct ProfileWeights {
    double cost;
    double latency;
    double fallback_cost_cap;  // share of the budget a fallback's call may cost
};

// Example: a step costing 0.10 USD loses 4.5 points under Fast, 2 under Balanced and 0.4 under
// Expert. With a 2.0 budget, the fallback cap is 0.5, 0.9 and 0.9 USD.
constexpr ProfileWeights weights_of(AutoProfile profile) {
    switch (profile) {
        case AutoProfile::Fast: return {45, 4, 0.25};
        case AutoProfile::Balanced: return {20, 1.8, 0.45};
        case AutoProfile::Expert: return {4, 0.4, 0.45};
    }
    return {20, 1.8, 0.45};
}

// Gives the tier number, 0 to 3, that model_score rewards being close to. A budget under 0.25 or
// the Fast profile always gives 0. Balanced reaches 2 only for complex high-risk requests with a
// budget of at least 0.6. Expert gives 3 for complex high-risk requests with at least 0.8, and 2
// for other complex, moderate or risky requests. The exception is a Duzi request without high
// risk, which gives 1. Simple low-risk requests give 0.
std::uint8_t target_level(AutoProfile profile, const RequestAnalysis& a, double budget) {
    if (budget < 0.25 || profile == AutoProfile::Fast) return 0;
    if (profile == AutoProfile::Balanced)
        return a.risk == Risk::High && a.complexity == Complexity::Complex && budget >= 0.6 ? 2 : 0;
    if (a.complexity == Complexity::Complex) return a.risk == Risk::High && budget >= 0.8 ? 3 : 2;
    if (a.complexity == Complexity::Moderate || a.risk != Risk::Low) {
        if (a.risk == Risk::High) return 2;
        return a.domain == Domain::Duzi ? 1 : 2;
    }
    return 0;
}

// The model table names the coding strength "code" while the request's domain
// key is "vura": both mean the coding domain, or coding requests would never
// favour the models strongest at it.
bool strength_names_domain(std::string_view strength, std::string_view domain_key) {
    if (text::equals_ignoring_ascii_case(strength, domain_key)) return true;
    return domain_key == "vura" && text::equals_ignoring_ascii_case(strength, "code");
}

bool has_strength(const ModelSpec& model, std::string_view domain_key) {
    return std::ranges::any_of(model.strengths,
                               [&](const std::string& s) { return strength_names_domain(s, domain_key); });
}

// Only model_score calls this, and only after 20 verified runs, so runs is never zero. Example: 20
// runs, 18 successes, 2 failures, no corrections, no recorded cost and 3000 ms category latency
// give 67.5 − 2 + 13.5 + 8 = 87, so the bonus is (87 − 70) × 0.6 = 10.2.
double quality_bonus(const CategoryPerf& perf, std::uint32_t category_latency) {
    const double runs = perf.verified_runs;
    const double success = perf.verified_successes / runs;
    const double failure_rate = perf.failures / runs;
    const double correction_rate = std::min(perf.corrections / runs, 3.0);
    // With recorded cost, the per-run cost is twice the total divided by verified runs plus
    // failures. With none recorded, 0.1 USD is assumed, which is worth 13.5 points.
    const double cost_per_run =
        perf.total_cost_usd > 0
            ? 2 * perf.total_cost_usd / (static_cast<double>(perf.verified_runs) + static_cast<double>(perf.failures))
            : 0.1;
    // The mean uses integer division of the totals. With no samples, the category latency passed
    // in is used instead.
    const double average_latency = perf.latency_samples > 0
                                       ? static_cast<double>(perf.total_latency_ms / perf.latency_samples)
                                       : static_cast<double>(category_latency);
    const double quality = std::clamp(75 * success - 20 * failure_rate - 5 * correction_rate +
                                          15 * (1 - std::min(cost_per_run, 1.0)) +
                                          10 * (1 - std::min(average_latency / 15000, 1.0)),
                                      0.0, 100.0);
    return std::clamp((quality - 70) * 0.6, -18.0, 18.0);
}

bool same_id(std::string_view a, std::string_view b) { return text::equals_ignoring_ascii_case(a, b); }

// Case-insensitive, so the chain never holds the same id twice in different letter cases.
bool listed(const std::vector<std::string>& ids, std::string_view id) {
    return std::ranges::any_of(ids, [&](const std::string& listed_id) { return same_id(listed_id, id); });
}

// Lowest tier, then lowest latency for general requests; the first wins a tie.
const ModelSpec* safety_net(const std::vector<ModelSpec>& models) {
    const ModelSpec* best = nullptr;
    std::uint32_t best_latency = 0;
    for (const ModelSpec& m : models) {
        // With no available tool-calling model, the result is null and no safety net enters the
        // chain.
        if (!m.available || !m.tool_calling) continue;
        const std::uint32_t latency = category_latency_ms(m, "general");
        if (!best || m.tier < best->tier || (m.tier == best->tier && latency < best_latency)) {
            best = &m;
            best_latency = latency;
        }
    }
    return best;
}

struct Primary {
    std::string id;
    std::string family;
    ModelTier tier = ModelTier::Economy;
};

// An id missing from the registry keeps its text. Its family is the lowercased part before the
// first slash, and it counts as Economy, so any eligible model of a higher tier can be its
// upgrade.
Primary primary_of(const std::vector<ModelSpec>& models, std::string_view primary_id) {
    if (const ModelSpec* p = find_model(models, primary_id)) return {p->id, model_family_key(*p), p->tier};
    return {std::string(primary_id), text::ascii_lower(before_first_slash(primary_id)), ModelTier::Economy};
}

// When the registry resolves the selection to a different id, the reason names the replacement.
// Unknown selections are routed as given, with a flat 0.02 USD estimate. Fallbacks are built as
// manual, so the safety net comes first, and they always use Balanced weights.
RouteDecision manual_decision(const std::vector<ModelSpec>& models, const RequestAnalysis& analysis,
                              std::string_view selection, const RouteRequest& request, const TokenEstimate& tokens) {
    RouteDecision d;
    if (const ModelSpec* model = find_model(models, selection)) {
        d.model_id = model->id;
        d.model_label = model->label;
        d.family = model_family_key(*model);
        d.reason = same_id(selection, model->id) ? std::string("Modèle sélectionné manuellement")
                                                 : fmt::format("{} (remplace {})", model->label, selection);
        d.estimated_step_cost_usd = step_cost_usd(*model, tokens);
    } else {
        d.model_id = std::string(selection);
        d.model_label = registry_model_label(models, selection);
        d.family = text::ascii_lower(before_first_slash(selection));
        d.reason = "Modèle personnalisé OpenRouter";
        d.estimated_step_cost_usd = 0.02;
    }
    d.manual = true;
    d.profile = AutoProfile::Balanced;
    d.fallbacks = build_fallback_chain(models, d.model_id, true, analysis.complexity, analysis.domain, request,
                                       AutoProfile::Balanced, tokens);
    return d;
}

// A model named in the request ("opus", "sonnet") overrides the automatic choice.
const ModelSpec* requested_exception(const std::vector<ModelSpec>& models, const RouteRequest& request,
                                     std::string_view& word) {
    const std::string lowered = lower_unicode(request.request);
    struct Exception {
        std::string_view word;
        ModelTier tier;
    };
    constexpr Exception exceptions[] = {{"opus", ModelTier::Flagship}, {"sonnet", ModelTier::Premium}};
    for (const Exception& e : exceptions) {
        if (lowered.find(e.word) == std::string::npos) continue;
        if (const ModelSpec* model = first_model_of_tier(models, e.tier, request)) {
            word = e.word;
            return model;
        }
    }
    return nullptr;
}

// Candidates narrow in steps: the models meeting the needs if any do, otherwise the available ones
// if any are, otherwise every model. The result is null only for an empty list.
const ModelSpec* automatic_choice(const std::vector<ModelSpec>& models, const RequestAnalysis& analysis,
                                  const RouteRequest& request, AutoProfile profile, const TokenEstimate& tokens,
                                  std::string_view key) {
    const ModelNeeds needs = route_needs(request);
    auto any_meets = std::ranges::any_of(models, [&](const ModelSpec& m) { return meets_needs(m, needs); });
    auto any_available = std::ranges::any_of(models, [](const ModelSpec& m) { return m.available; });
    auto candidate = [&](const ModelSpec& m) {
        if (any_meets) return meets_needs(m, needs);
        if (any_available) return m.available;
        return true;
    };
    const ScoreContext context{target_level(profile, analysis, request.budget_usd),
                               profile,
                               analysis.needs_reasoning,
                               analysis.domain,
                               key,
                               domain_key(analysis.domain),
                               request.budget_usd,
                               tokens};
    // The highest score; equal scores keep registry order.
    const ModelSpec* best = nullptr;
    double best_score = 0;
    for (const ModelSpec& m : models) {
        if (!candidate(m)) continue;
        const double score = model_score(m, context);
        if (!best || score > best_score) {
            best = &m;
            best_score = score;
        }
    }
    return best;
}

}  // namespace

std::optional<AutoProfile> parse_auto_profile(std::string_view selection) {
    const std::string lowered = text::ascii_lower(text::trim(selection));
    for (const ProfileNames& p : profile_ids)
        if (p.id == lowered) return p.profile;
    return std::nullopt;
}

std::string_view auto_profile_label(AutoProfile profile) {
    constexpr std::string_view labels[] = {"Rapide", "Équilibré", "Expert"};
    return labels[static_cast<std::size_t>(profile)];
}

ModelNeeds route_needs(const RouteRequest& r) {
    return {r.context_tokens, r.needs_multimodal, r.needs_tool_calling, r.needs_structured_json};
}

// Formatted as domain key, colon, complexity key. build_fallback_chain builds the same string, and
// category statistics are looked up under it.
std::string statistics_key(const RequestAnalysis& analysis) {
    return fmt::format("{}:{}", domain_key(analysis.domain), complexity_key(analysis.complexity));
}

// Input tokens are clamped to 2000–120000. Output tokens come from the complexity's position in
// the table. Example: 8000 context tokens stay 8000, and the first complexity value gives 1200
// output tokens.
TokenEstimate token_estimate(const RouteRequest& request, Complexity complexity) {
    constexpr std::uint64_t output_by_complexity[] = {1200, 3000, 6000};
    return {std::clamp<std::uint64_t>(request.context_tokens, 2000, 120000),
            output_by_complexity[static_cast<std::size_t>(complexity)]};
}

// Example: prices of 3 and 15 USD per million tokens, with 8000 input and 3000 output tokens, cost
// (24000 + 45000) / 1000000 = 0.069 USD.
double step_cost_usd(const ModelSpec& model, const TokenEstimate& tokens) {
    return (model.input_per_million_usd * static_cast<double>(tokens.input) +
            model.output_per_million_usd * static_cast<double>(tokens.output)) /
           1000000;
}

// Scans from the end of the registry, so the last entry of the tier wins. A model meeting the
// needs is preferred, then any available model of the tier, else null.
const ModelSpec* first_model_of_tier(const std::vector<ModelSpec>& models, ModelTier tier,
                                     const RouteRequest& request) {
    const ModelNeeds needs = route_needs(request);
    for (auto it = models.rbegin(); it != models.rend(); ++it)
        if (it->tier == tier && meets_needs(*it, needs)) return &*it;
    for (auto it = models.rbegin(); it != models.rend(); ++it)
        if (it->tier == tier && it->available) return &*it;
    return nullptr;
}

// Example under Balanced: a model on the target tier starts at 40. One strength in the request's
// domain adds 10. A 0.05 USD step subtracts 1 and 3000 ms of latency subtracts 5.4, which leaves
// 43.6. A tier three or more away starts at −10.
double model_score(const ModelSpec& model, const ScoreContext& c) {
    const ProfileWeights weights = weights_of(c.profile);
    const int distance = std::abs(static_cast<int>(model.tier) - static_cast<int>(c.level));
    constexpr double distance_points[] = {40, 18, 4};
    double score = distance < 3 ? distance_points[distance] : -10;

    if (has_strength(model, c.domain_key)) score += c.domain == Domain::VisualDesign ? 26 : 10;
    if (c.needs_reasoning) score += model.reasoning ? 6 : -8;

    const double cost = step_cost_usd(model, c.tokens);
    // A step costing more than half of a positive budget loses a flat 30 on top of the weighted
    // cost. A zero budget skips this test.
    if (c.budget_usd > 0 && cost > c.budget_usd / 2) score -= 30;
    score -= std::min(cost * weights.cost, 35.0);

    const std::uint32_t latency = category_latency_ms(model, c.statistics_key);
    score -= std::min(latency / 1000.0 * weights.latency, 18.0);

    // More than two consecutive failures in the category cost 50 points.
    if (auto perf = model.category_stats.find(c.statistics_key); perf != model.category_stats.end()) {
        if (perf->second.consecutive_failures > 2) score -= 50;
        if (perf->second.verified_runs >= 20) score += quality_bonus(perf->second, latency);
    }
    if (model.multimodal) {
        score += 1.5;
        if (model.context_window >= 400000) score += 1.5;
    }
    return score;
}

// Builds the chain in passes over the eligible models: an upgrade above the primary's tier, the
// lowest-latency model of another family, then the safety net. Manual routes put the safety net
// first and automatic routes put it last. It is never added when it is the primary, and the chain
// never exceeds three ids. Upgrades and other-family picks must cost at most the budget times the
// profile's fallback share.
std::vector<std::string> build_fallback_chain(const std::vector<ModelSpec>& models, std::string_view primary_id,
                                              bool manual, Complexity complexity, Domain domain,
                                              const RouteRequest& request, AutoProfile profile,
                                              const TokenEstimate& tokens) {
    const Primary primary = primary_of(models, primary_id);
    const std::string key = fmt::format("{}:{}", domain_key(domain), complexity_key(complexity));
    const std::string_view wanted_strength = domain_key(domain);
    const double cap = request.budget_usd * weights_of(profile).fallback_cost_cap;
    const ModelNeeds needs = route_needs(request);

    std::vector<const ModelSpec*> eligible;
    for (const ModelSpec& m : models)
        if (is_eligible_fallback(m, primary.id, needs, key)) eligible.push_back(&m);

    std::vector<std::string> chain;
    const ModelSpec* net = safety_net(models);
    if (manual && net && !same_id(net->id, primary.id)) chain.push_back(net->id);

    // Upgrade: a stronger model within the cap; on a full tie the later one.
    const ModelSpec* upgrade = nullptr;
    // Compared as a tuple: domain strength first, then multimodal, then the lower tier (hence the
    // negation), then the cheaper step.
    auto upgrade_rank = [&](const ModelSpec& m) {
        return std::tuple(has_strength(m, wanted_strength), m.multimodal, -static_cast<int>(m.tier),
                          -step_cost_usd(m, tokens));
    };
    for (const ModelSpec* m : eligible) {
        if (listed(chain, m->id) || m->tier <= primary.tier || step_cost_usd(*m, tokens) > cap) continue;
        if (!upgrade || upgrade_rank(*m) >= upgrade_rank(*upgrade)) upgrade = m;
    }
    if (upgrade) chain.push_back(upgrade->id);

    // Another family within the cap, the quickest for this kind of route.
    const ModelSpec* other = nullptr;
    std::uint32_t other_latency = 0;
    for (const ModelSpec* m : eligible) {
        if (listed(chain, m->id) || same_id(model_family_key(*m), primary.family) || step_cost_usd(*m, tokens) > cap)
            continue;
        const std::uint32_t latency = category_latency_ms(*m, key);
        // Only a strictly lower latency replaces the pick, so among equal latencies the earliest
        // eligible model stays.
        if (!other || latency < other_latency) {
            other = m;
            other_latency = latency;
        }
    }
    if (other) chain.push_back(other->id);

    if (net && !same_id(net->id, primary.id) && !listed(chain, net->id)) chain.push_back(net->id);
    return chain;
}

RouteDecision select_model(const std::vector<ModelSpec>& registry, const RequestAnalysis& analysis,
                           std::vector<SkillMatch> skills, const RouteRequest& request) {
    // An empty registry routes against builtin_models instead.
    const std::vector<ModelSpec>& models = registry.empty() ? builtin_models() : registry;
    const std::string_view selection = text::trim(request.selection);
    const std::string key = statistics_key(analysis);
    const TokenEstimate tokens = token_estimate(request, analysis.complexity);

    const std::optional<AutoProfile> profile = parse_auto_profile(selection);
    if (!profile) {
        RouteDecision d = manual_decision(models, analysis, selection, request, tokens);
        d.analysis = analysis;
        d.skills = std::move(skills);
        return d;
    }

    RouteDecision d;
    std::string_view word;
    // An exception word overrides the scoring, and its reason quotes the word. The automatic
    // reason gives the lowercased domain and complexity labels instead.
    const ModelSpec* chosen = requested_exception(models, request, word);
    if (chosen) {
        d.reason = fmt::format("{} → {} (exception demandée : « {} »)", auto_profile_label(*profile), chosen->label, word);
    } else {
        chosen = automatic_choice(models, analysis, request, *profile, tokens, key);
        d.reason = fmt::format("{} → {} ({} · {})", auto_profile_label(*profile), chosen->label,
                               lower_unicode(domain_label(analysis.domain)),
                               lower_unicode(complexity_label(analysis.complexity)));
    }
    d.model_id = chosen->id;
    d.model_label = chosen->label;
    d.family = model_family_key(*chosen);
    d.estimated_step_cost_usd = step_cost_usd(*chosen, tokens);
    d.manual = false;
    d.profile = *profile;
    d.fallbacks = build_fallback_chain(models, chosen->id, false, analysis.complexity, analysis.domain, request,
                                       *profile, tokens);
    d.analysis = analysis;
    d.skills = std::move(skills);
    return d;
}

// The caller supplies the analysis and mode, and no skills are passed, so a benchmark measures the
// selector alone on a fixed 2.0 budget and 8000 context tokens.
RouteDecision bench_select_model(const std::vector<ModelSpec>& models, std::string_view selection,
                                 const RequestAnalysis& analysis, std::string_view request_text,
                                 std::string_view mode) {
    RouteRequest request;
    request.selection = std::string(selection);
    request.role = "orchestrator";
    request.request = std::string(request_text);
    request.mode = std::string(mode);
    request.budget_usd = 2.0;
    request.context_tokens = 8000;
    request.needs_tool_calling = true;
    return select_model(models, analysis, {}, request);
}

}  // namespace brisken
