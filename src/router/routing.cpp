/*
 * Connects request analysis to model selection. route_mission loads the registry, scans the
 * project for the installed document engines, analyses the request, scores the installed skills
 * and passes everything to select_model. preview_route runs the same analysis and selection
 * without a project or skills. route_explanation answers common selections directly and falls back
 * to that preview for the rest. record_route_outcome writes the results of a run into the
 * registry's category statistics.
 */
#include "router/routing.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

#include <fmt/format.h>

#include "extensions/engines.h"
#include "platform/text.h"
#include "router/text_fold.h"

namespace brisken {
namespace {

// Words that tie a skill to the request's domain; General has none.
constexpr std::string_view office_words[] = {"docx", "word", "xlsx", "excel", "pptx",
                                             "pdf",  "office", "document", "rapport"};
constexpr std::string_view finance_words[] = {"finance", "invoice", "facture", "devis", "rfq",
                                              "excel",   "xlsx",    "budget",  "tva",   "accounting"};
constexpr std::string_view duzi_words[] = {"vura", "rust", "react", "next",     "vercel",
                                           "git",  "test", "debug", "refactor", "security"};
constexpr std::string_view design_words[] = {"design", "ui",    "ux",     "css",   "html",  "svg",
                                             "slide",  "brand", "banner", "color", "layout"};
constexpr std::string_view research_words[] = {"research", "crawl",  "scrape", "lead",
                                               "prospect", "market", "veille", "search"};
constexpr std::string_view email_words[] = {"email", "mail", "mjml", "invoice", "newsletter", "reply"};
constexpr std::string_view seo_words[] = {"seo", "geo", "sitemap", "schema", "llms", "audit"};
constexpr std::string_view legal_words[] = {"legal", "rgpd", "gdpr", "contract", "compliance", "audit"};
constexpr std::string_view data_words[] = {"data", "csv", "xlsx", "chart", "graph", "analytics", "python"};

// Returns an empty span for General, so General requests never earn domain points in score_skill.
// Words are matched as substrings, so short entries such as "ui" or "geo" also match inside longer
// words.
std::span<const std::string_view> domain_keywords(Domain domain) {
    switch (domain) {
        case Domain::General: return {};
        case Domain::Office: return office_words;
        case Domain::Finance: return finance_words;
        case Domain::Duzi: return duzi_words;
        case Domain::VisualDesign: return design_words;
        case Domain::Research: return research_words;
        case Domain::EmailAdmin: return email_words;
        case Domain::SeoGeo: return seo_words;
        case Domain::LegalCompliance: return legal_words;
        case Domain::DataAnalysis: return data_words;
    }
    return {};
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Adds up three signals. A mention of the lowered skill id in the request gives 10. Each non-text
// deliverable whose label appears in the skill's id, name or description gives 5. Two or more
// matching domain words give twice their count, capped at 8. The first signal that fires writes
// the French reason. Example: one matching deliverable alone scores 5 and is kept; two domain
// words alone score 4 and are dropped.
std::optional<SkillMatch> score_skill(const SkillInfo& skill, const RequestAnalysis& analysis,
                                      std::string_view lowered_request) {
    const std::string lowered_id = lower_unicode(skill.id);
    const std::string skill_text =
        fmt::format("{} {} {}", lowered_id, lower_unicode(skill.name), lower_unicode(skill.description));
    SkillMatch match{skill.id, skill.name, "", 0};

    // Ids shorter than three counted characters never score as explicit mentions.
    if (text::count_chars(lowered_id) >= 3 && contains(lowered_request, lowered_id)) {
        match.score += 10;
        match.reason = fmt::format("mention explicite « {} »", skill.id);
    }
    for (DeliverableKind kind : analysis.deliverables) {
        if (kind == DeliverableKind::Text || !contains(skill_text, deliverable_label(kind))) continue;
        match.score += 5;
        if (match.reason.empty()) match.reason = fmt::format("format livrable .{}", deliverable_label(kind));
    }
    const std::span<const std::string_view> keywords = domain_keywords(analysis.domain);
    const auto found = static_cast<std::uint32_t>(
        std::ranges::count_if(keywords, [&](std::string_view k) { return contains(skill_text, k); }));
    if (found >= 2) {
        match.score += std::min<std::uint32_t>(2 * found, 8);
        if (match.reason.empty()) match.reason = fmt::format("domaine {}", domain_label(analysis.domain));
    }
    // A score of 4 or less, for example exactly two domain words and nothing else, leaves the
    // skill out.
    if (match.score <= 4) return std::nullopt;
    return match;
}

// Seconds since the epoch. A clock reading before the epoch gives 0, so the unsigned result never
// wraps.
std::uint64_t unix_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

std::vector<std::string> installed_engine_names(const std::vector<McpServerConfig>& servers) {
    std::vector<std::string> names;
    for (const McpServerConfig& server : servers)
        if (is_document_engine_name(server.name) && is_own_mcp_source(server.source)) names.push_back(server.name);
    return names;
}

// An empty skill list returns at once, without lowering the request. The matches are sorted by
// score, highest first, then by name, and cut to two. stable_sort keeps input order when both
// score and name are equal.
std::vector<SkillMatch> match_skills(const std::vector<SkillInfo>& skills, const RequestAnalysis& analysis,
                                     std::string_view request) {
    std::vector<SkillMatch> kept;
    if (skills.empty()) return kept;
    const std::string lowered_request = lower_unicode(request);
    for (const SkillInfo& skill : skills)
        if (auto match = score_skill(skill, analysis, lowered_request)) kept.push_back(std::move(*match));
    std::ranges::stable_sort(kept, [](const SkillMatch& a, const SkillMatch& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.name < b.name;
    });
    if (kept.size() > 2) kept.resize(2);
    return kept;
}

// The project path is passed on only when the request names one. needs_multimodal becomes
// has_images, and the request's own budget and mode feed the analysis.
RouteDecision route_mission(const RouteRequest& request) {
    const std::vector<ModelSpec> models = load_model_registry();
    std::optional<std::filesystem::path> project;
    if (request.project) project = std::filesystem::path(*request.project);
    AnalysisInput input;
    input.project = scan_project_files(project, installed_engine_names(list_mcp_servers()));
    input.request = request.request;
    input.role = request.role;
    input.mode = request.mode;
    input.budget_usd = request.budget_usd;
    input.has_images = request.needs_multimodal;
    const RequestAnalysis analysis = analyze_request(input);
    std::vector<SkillMatch> skills = match_skills(list_skills(), analysis, request.request);
    return select_model(models, analysis, std::move(skills), request);
}

// Because the analysis gets no project and the selector gets no skills, the result can differ from
// route_mission for the same text. Mode, budget and context size are fixed.
RouteDecision preview_route(std::string_view selection, std::string_view role, std::string_view request,
                            bool has_images) {
    const std::vector<ModelSpec> models = load_model_registry();
    RouteRequest route;
    route.selection = std::string(selection);
    route.role = std::string(role);
    route.request = std::string(request);
    route.mode = "plan";
    route.budget_usd = 2.0;
    route.context_tokens = 8000;
    route.needs_multimodal = has_images;
    route.needs_tool_calling = true;
    AnalysisInput input;
    input.request = route.request;
    input.role = route.role;
    input.mode = route.mode;
    input.budget_usd = route.budget_usd;
    input.has_images = has_images;
    return select_model(models, analyze_request(input), {}, route);
}

void record_route_outcome(std::string_view model_id, std::string_view statistics_key, RouteOutcome outcome,
                          std::uint32_t corrections, std::optional<std::uint32_t> latency_ms, double cost_usd) {
    // The time is read once, outside the update callback, and recorded under statistics_key for
    // the model's category.
    const std::uint64_t now = unix_now();
    // A lost statistic is not worth failing the run that produced it.
    (void)update_model_metrics([&](std::vector<ModelSpec>& models) {
        record_category_outcome(models, model_id, statistics_key, outcome, corrections, cost_usd, latency_ms, now);
    });
}

// Checks in a fixed order: the one replaced id, any selection that is not an automatic profile,
// the two exception words in the selector's order, the Fast profile, Balanced design requests, and
// only then a full preview. The selection is trimmed first, so surrounding spaces do not turn a
// profile into a manual choice.
std::pair<std::string, std::string> route_explanation(std::string_view selection, std::string_view role,
                                                      std::string_view request, bool has_images) {
    const std::string_view trimmed = text::trim(selection);
    if (trimmed == "google/gemini-4-hydrogen")
        return {"google/gemini-3.8-flash", "Gemini 3.8 Flash (remplace Gemini 4 Hydrogen)"};
    const std::optional<AutoProfile> profile = parse_auto_profile(trimmed);
    // Non-profile selections come back unchanged, without consulting the registry.
    if (!profile) return {std::string(trimmed), "Modèle sélectionné"};
    const std::string lowered = lower_unicode(request);
    if (contains(lowered, "opus"))
        return {"anthropic/claude-opus-5.5", "Auto → Claude Opus 5.5 (exception demandée : « opus »)"};
    if (contains(lowered, "sonnet"))
        return {"anthropic/claude-sonnet-5.5", "Auto → Claude Sonnet 5.5 (exception demandée : « sonnet »)"};
    if (*profile == AutoProfile::Fast)
        return {"anthropic/claude-haiku-5.5", "Rapide → Claude Haiku 5.5 (vitesse & coût minimal)"};
    if (*profile == AutoProfile::Balanced && is_design_request(role, request))
        return {"openai/gpt-6-luna", "Équilibré → GPT-6 Luna (création visuelle)"};

    // Only Expert requests and Balanced requests that are not about design reach this point. The
    // preview runs the full analysis and selector with the caller's selection.
    const std::string chosen = preview_route(selection, role, request, has_images).model_id;
    if (*profile == AutoProfile::Expert) {
        if (chosen == "anthropic/claude-sonnet-5.5") return {chosen, "Expert → Claude Sonnet 5.5 (qualité maximale)"};
        if (chosen == "anthropic/claude-opus-5.5") return {chosen, "Expert → Claude Opus 5.5 (mission complexe)"};
    }
    // Any other preview result, from either profile, is reported as the economy entry, not as the
    // model the preview chose.
    if (chosen == "anthropic/claude-sonnet-5.5")
        return {chosen, "Équilibré → Claude Sonnet 5.5 (mission complexe à risque élevé)"};
    return {"anthropic/claude-haiku-5.5", "Équilibré → Claude Haiku 5.5 (rapide & économique)"};
}

}  // namespace brisken
