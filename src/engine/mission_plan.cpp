/*
 * Builds the step graph for a large mission from fixed French templates and checks that it is a
 * valid graph. PlanBuilder adds stages in a fixed order (collection, web research, calculation,
 * production, verification). m_wave carries what the next stage depends on, and m_terminal carries
 * what verification depends on. Each step gets one of three models: a light one (cheapest tier,
 * then fastest), the route's model, or a verifier from another family. Each model comes with a
 * cost estimated from registry prices. build_mission_plan sums those costs, and
 * validate_mission_plan rejects duplicate ids, unknown or self dependencies, and cycles with
 * Kahn's algorithm.
 */
#include "engine/mission_plan.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <fmt/format.h>

#include "chat/plan_step_tools.h"
#include "platform/text.h"
#include "router/analysis.h"
#include "router/registry.h"
#include "router/selector.h"

namespace brisken {
namespace {

// Length, in characters rather than bytes, at which the request is cut to form the plan's goal.
constexpr std::size_t goal_chars = 160;
// Estimated cost of one call when the light model's id is not in the registry.
constexpr double unknown_model_cost_usd = 0.002;
// The latency category used to rank light-model candidates of the same tier.
constexpr std::string_view latency_category = "general";

using Names = std::vector<std::string>;

Names names(std::initializer_list<std::string_view> items) { return Names(items.begin(), items.end()); }

// A model meant for a step and what one call of it is expected to cost.
struct StepModel {
    std::string id;
    double cost_usd = 0.0;
};

// What one call costs at the given token counts, when the registry knows the id.
std::optional<double> registry_cost(const std::vector<ModelSpec>& models, std::string_view id, double input_tokens,
                                    double output_tokens) {
    const std::string_view trimmed = text::trim(id);
    if (trimmed.empty() || models.empty()) return std::nullopt;
    const ModelSpec* model = find_model(models, trimmed);
    if (!model) return std::nullopt;
    // Prices are per million tokens: at 3 USD input and 15 USD output, 6000 and 1500 tokens cost
    // (18000 + 22500) / 1e6 = 0.0405 USD.
    return (model->input_per_million_usd * input_tokens + model->output_per_million_usd * output_tokens) / 1'000'000.0;
}

// The cheapest tier of the available tool-calling models, the fastest of it on
// general requests, the earlier one on a tie; the route's model without any.
StepModel light_model(const std::vector<ModelSpec>& models, const RouteDecision& decision) {
    const ModelSpec* best = nullptr;
    std::uint32_t best_latency = 0;
    for (const ModelSpec& model : models) {
        if (!model.available || !model.tool_calling) continue;
        const std::uint32_t latency = category_latency_ms(model, latency_category);
        // A candidate replaces the best only with a lower tier value, or the same tier and
        // strictly lower latency; so with A and B both at 500 ms, A stays, and a later C at 400 ms
        // wins.
        if (best && (model.tier > best->tier || (model.tier == best->tier && latency >= best_latency))) continue;
        best = &model;
        best_latency = latency;
    }
    // With no available tool-calling model the route's own model is used, priced as a light call.
    StepModel light{best ? best->id : decision.model_id, 0.0};
    // A light call is estimated at 6000 input and 1500 output tokens.
    light.cost_usd = registry_cost(models, light.id, 6000, 1500).value_or(unknown_model_cost_usd);
    return light;
}

// A reviewer from another family than the route's model.
StepModel verification_model(const std::vector<ModelSpec>& models, const RouteDecision& decision,
                             const StepModel& light) {
    const ModelSpec* other = cheapest_model_outside_families(models, {decision.family});
    // Falls back to the light model's id when no model lies outside the route's family, and to its
    // cost when the id is not in the registry; a review is estimated at 8000 input and 1000 output
    // tokens.
    StepModel verifier{other ? other->id : light.id, 0.0};
    verifier.cost_usd = registry_cost(models, verifier.id, 8000, 1000).value_or(light.cost_usd);
    return verifier;
}

// One deliverable kind's production step: title format, candidate tools and acceptance criterion.
struct ProductionTemplate {
    DeliverableKind kind;
    std::string_view title;  // "{}" takes the kind's name
    std::initializer_list<std::string_view> tools;
    std::string_view criterion;
};

// Order matters: production_template falls back to index 6, the Csv row.
const std::array<ProductionTemplate, 9>& production_templates() {
    static const std::array<ProductionTemplate, 9> templates = {{
        {DeliverableKind::Docx,
         "Production du document Word (.docx)",
         {"list_mcp_tools", "call_mcp_tool", "mission_state"},
         "Montants, clauses et mise en page alignés sur mission_state"},
        {DeliverableKind::Xlsx,
         "Production du classeur Excel (.xlsx)",
         {"list_mcp_tools", "call_mcp_tool", "run_python", "mission_state"},
         "Formules valides sans #REF!/#DIV/0! et montants alignés sur mission_state"},
        {DeliverableKind::Pptx,
         "Production de la présentation PowerPoint (.pptx)",
         {"list_mcp_tools", "call_mcp_tool", "mission_state"},
         "Aucune diapositive vide et chiffres alignés sur mission_state"},
        {DeliverableKind::Pdf,
         "Production / assemblage du PDF final (.pdf)",
         {"list_mcp_tools", "call_mcp_tool", "mission_state"},
         "PDF valide, texte lisible et conforme à mission_state"},
        {DeliverableKind::Html,
         "Production du livrable visuel HTML/SVG",
         {"export_deliverable", "write_file", "screenshot_page", "design_system"},
         "Rendu vérifié ordinateur et mobile"},
        {DeliverableKind::Svg,
         "Production du livrable visuel HTML/SVG",
         {"export_deliverable", "write_file", "screenshot_page", "design_system"},
         "Rendu vérifié ordinateur et mobile"},
        {DeliverableKind::Csv,
         "Export du livrable (.{})",
         {"export_deliverable", "write_file", "mission_state"},
         "Format propre et données exactes"},
        {DeliverableKind::EmailDraft,
         "Préparation du brouillon d’e-mail (validation humaine)",
         {"mail_draft", "mission_state"},
         "Pièces jointes vérifiées intactes, chiffres alignés, zéro envoi autonome"},
        {DeliverableKind::Duzi,
         "Implémentation & tests du code",
         {"read_file", "edit_file", "write_file", "run_command"},
         "Modifications ciblées et vérifiées"},
    }};
    return templates;
}

const ProductionTemplate& production_template(DeliverableKind kind) {
    const auto& templates = production_templates();
    const auto found = std::ranges::find(templates, kind, &ProductionTemplate::kind);
    // Text never reaches here; an unknown kind is produced like a plain export.
    return found != templates.end() ? *found : templates[6];
}

// Any of these kinds makes the plan end with a verification step.
bool is_office_kind(DeliverableKind kind) {
    return kind == DeliverableKind::Docx || kind == DeliverableKind::Xlsx || kind == DeliverableKind::Pptx ||
           kind == DeliverableKind::Pdf;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::ranges::find(list, item) != list.end();
}

// Holds references to the caller's analysis, decision, model list and declared tools, so it must
// not outlive them. steps() moves the steps out, so it is meant to be called once.
class PlanBuilder {
public:
    PlanBuilder(const RequestAnalysis& analysis, const RouteDecision& decision, const std::vector<ModelSpec>& models,
                const std::vector<std::string>& declared_tools)
        : m_analysis(analysis),
          m_decision(decision),
          m_models(models),
          m_declared(declared_tools),
          m_light(light_model(models, decision)),
          m_route{decision.model_id, decision.estimated_step_cost_usd},
          m_risk(static_cast<std::uint8_t>(analysis.risk)) {
        for (const SkillMatch& skill : decision.skills) m_route_skills.push_back(skill.name);
    }

    // The order is required: calculation depends on the wave left by collection and research.
    // Production depends on calculation's wave and sets m_terminal, m_non_text_count and
    // m_office_deliverable, all of which verification reads.
    std::vector<MissionPlanStep> steps() {
        add_collection();
        add_research();
        add_calculation();
        add_production();
        add_verification();
        return std::move(m_steps);
    }

private:
    MissionPlanStep& add(std::string id, std::string title, std::string objective, Names depends_on, Names inputs,
                         std::string output, Names skills, const Names& candidate_tools, Names criteria,
                         const StepModel& model, bool parallelizable, std::uint8_t risk) {
        MissionPlanStep step;
        step.id = std::move(id);
        step.title = std::move(title);
        step.objective = std::move(objective);
        step.depends_on = std::move(depends_on);
        step.inputs = std::move(inputs);
        step.output = std::move(output);
        step.skills = std::move(skills);
        // Candidate tools are narrowed by filter_step_tools against the turn's declared tools.
        step.tools = filter_step_tools(candidate_tools, m_declared);
        step.criteria = std::move(criteria);
        step.model = model.id;
        step.estimated_cost_usd = model.cost_usd;
        step.parallelizable = parallelizable;
        step.risk = risk;
        // The returned reference points into m_steps and is invalidated by the next add.
        return m_steps.emplace_back(std::move(step));
    }

    void add_collection() {
        const std::vector<std::string>& required = m_analysis.tools;
        // Collection happens when the project holds documents or a PDF, or the analysis asks for
        // one of three reading tools.
        const bool wanted = m_analysis.project_has_documents || m_analysis.project_has_pdf ||
                            contains(required, "read_file") || contains(required, "mail_list") ||
                            contains(required, "read_document");
        if (!wanted) return;
        Names tools = names({"list_files", "read_document", "read_file", "mission_state"});
        // Mail tools join when the domain is e-mail administration or any required tool starts
        // with "mail_".
        const bool mail =
            m_analysis.domain == Domain::EmailAdmin || std::ranges::any_of(required, [](const std::string& tool) {
                return tool.size() >= 5 && tool.starts_with("mail_");
            });
        if (mail) tools.insert(tools.end(), {"mail_list", "mail_read", "mail_attachments"});
        add("s1_collect_sources", "Collecte et hachage SHA-256 des sources",
            "Lire les documents/e-mails pertinents et enregistrer leurs empreintes dans `mission_state`.", {},
            names({"Dossier actif et pièces jointes"}),
            "Sources hachées et faits initiaux enregistrés dans la source de vérité", {}, tools,
            names({"Toutes les sources pertinentes lues sans invention"}), m_light, true, 0);
        // Collection and research both start with no dependency, so both go into the first wave.
        m_wave.emplace_back("s1_collect_sources");
    }

    void add_research() {
        if (!m_analysis.needs_web) return;
        add("s1_external_research", "Recherche externe & veille",
            "Collecter les données web sourcées nécessaires à la mission.", {}, names({"Requête utilisateur"}),
            "Synthèse factuelle avec URLs vérifiées", m_route_skills,
            names({"web_search", "fetch_url", "spawn_parallel_subagents"}), names({"Faits sourcés et datés"}), m_light,
            true, 0);
        m_wave.emplace_back("s1_external_research");
    }

    void add_calculation() {
        // The Text kind counts toward the two deliverables here; it is only dropped for
        // production.
        const bool wanted =
            m_analysis.needs_python || m_analysis.deliverables.size() >= 2 || m_analysis.risk == Risk::High;
        if (!wanted) return;
        add("s2_canonical_state", "Calculs déterministes & verrouillage source de vérité",
            "Exécuter tous les calculs chiffrés en Python/centimes i128 et verrouiller le contrat obligatoire dans "
            "`mission_state`.",
            m_wave, names({"Données extraites des sources"}), "Source de vérité unique + contrat de mission verrouillé",
            m_route_skills, names({"run_python", "mission_state", "duel"}),
            names({"Calculs vérifiés en centimes exacts i128", "Contrat obligatoire verrouillé sans contradiction"}),
            m_route, false, m_risk);
        // Later stages depend on the calculation alone, not on the steps before it.
        m_wave = names({"s2_canonical_state"});
    }

    void add_production() {
        // Text deliverables get no production step of their own.
        std::vector<DeliverableKind> kinds;
        for (DeliverableKind kind : m_analysis.deliverables)
            if (kind != DeliverableKind::Text) kinds.push_back(kind);
        m_non_text_count = kinds.size();

        // With no file to produce, a single synthesis step ends the plan on the route's model.
        if (kinds.empty()) {
            add("s3_synthesis", "Analyse approfondie & synthèse structurée",
                "Produire une réponse complète, sourcée et directement exploitable.", m_wave,
                names({"Source de vérité et analyses"}), "Synthèse exécutive", m_route_skills,
                names({"mission_state", "export_deliverable"}), names({"Toutes les questions de la demande couvertes"}),
                m_route, false, m_risk);
            m_terminal = names({"s3_synthesis"});
            return;
        }

        // Deliverables are chained one after another: with wave {s2_canonical_state} and two
        // kinds, step 1 depends on s2_canonical_state, step 2 on step 1, and m_terminal ends as
        // step 2's id.
        Names depends_on = m_wave;
        for (std::size_t n = 1; n <= kinds.size(); ++n) {
            const DeliverableKind kind = kinds[n - 1];
            const std::string_view name = deliverable_label(kind);
            m_office_deliverable = m_office_deliverable || is_office_kind(kind);
            const ProductionTemplate& row = production_template(kind);
            // Ids take the position and the kind's label, so two deliverables of the same kind
            // still get distinct ids.
            std::string id = fmt::format("s3_deliver_{}_{}", n, name);
            add(id, fmt::format(fmt::runtime(row.title), name),
                fmt::format("Produire le livrable `.{}` à partir de l'état canonique.", name), depends_on,
                names({"Source de vérité unique (`mission_state`)"}),
                fmt::format("Livrable `.{}` prêt à vérifier", name), m_route_skills,
                Names(row.tools.begin(), row.tools.end()), names({row.criterion}), production_model(kind), false,
                m_risk);
            depends_on = {id};
            m_terminal = {std::move(id)};
        }
    }

    StepModel production_model(DeliverableKind kind) const {
        // Only e-mail drafts go to the light model, and never under the Expert profile.
        const bool light = kind == DeliverableKind::EmailDraft && m_decision.profile != AutoProfile::Expert;
        StepModel model{light ? m_light.id : m_route.id, 0.0};
        // The cost follows the id, so when the light model fell back to the route's id, its light
        // cost is used.
        model.cost_usd = model.id == m_light.id ? m_light.cost_usd : m_route.cost_usd;
        return model;
    }

    void add_verification() {
        // Verification follows any office file, a verify intent or at least two non-text
        // deliverables.
        const bool wanted = m_office_deliverable || m_analysis.intent == Intent::Verify || m_non_text_count >= 2;
        if (!wanted) return;
        // It depends only on m_terminal, the last production or synthesis step, which transitively
        // covers the whole chain.
        add("s4_verify_deliverables", "Vérification déterministe & cohérence globale",
            fmt::format("Contrôler chaque livrable (`verify_office_deliverable`), la cohérence inter-fichiers et les "
                        "pièces jointes via `mission_state` (`verify_all`){}.",
                        semantic_audit_clause()),
            m_terminal, names({"Tous les livrables produits et le contrat immuable"}),
            "Verdict VERIFIED + fiches de preuve HTML SHA-256", {},
            names({"verify_office_deliverable", "mission_state", "review_deliverable"}),
            names({"Tous les contrôles déterministes OK (0 erreur Excel, montants i128 exacts, pages/slides conformes)",
                   "Cohérence inter-fichiers et pièces jointes validée"}),
            verification_model(m_models, m_decision, m_light), false, m_risk);
    }

    std::string_view semantic_audit_clause() const {
        bool strong_model = false;
        if (const ModelSpec* model = find_model(m_models, text::trim(m_decision.model_id)))
            strong_model = model->tier > ModelTier::Standard;
        const bool audit = m_decision.profile == AutoProfile::Expert || m_analysis.risk == Risk::High || strong_model;
        return audit ? " + audit sémantique indépendant (`semantic_audit: true`)" : "";
    }

    const RequestAnalysis& m_analysis;
    const RouteDecision& m_decision;
    const std::vector<ModelSpec>& m_models;
    const std::vector<std::string>& m_declared;
    StepModel m_light;
    StepModel m_route;
    std::uint8_t m_risk;
    Names m_route_skills;

    std::vector<MissionPlanStep> m_steps;
    Names m_wave;      // what the next stage depends on
    Names m_terminal;  // what the verification depends on
    std::size_t m_non_text_count = 0;
    bool m_office_deliverable = false;
};

// Any one of the three conditions is enough; otherwise no plan is built.
bool warrants_plan(const RequestAnalysis& analysis) {
    return analysis.complexity == Complexity::Complex || analysis.intent == Intent::Workflow ||
           analysis.deliverables.size() > 1;
}

std::string goal_of(std::string_view request) {
    // Invalid UTF-8 is decoded lossily first, so the cut always falls between whole characters.
    if (text::is_valid_utf8(request)) return std::string(text::cut_chars(request, goal_chars));
    return std::string(text::cut_chars(text::decode_lossy(request), goal_chars));
}

}  // namespace

std::optional<MissionPlan> build_mission_plan(std::string_view request, const RequestAnalysis& analysis,
                                              const RouteDecision& decision, const std::vector<ModelSpec>& models,
                                              const std::vector<std::string>& declared_tools) {
    if (!warrants_plan(analysis)) return std::nullopt;
    MissionPlan plan;
    plan.goal = goal_of(request);
    plan.steps = PlanBuilder(analysis, decision, models, declared_tools).steps();
    // The plan's cost is the plain sum of its step estimates.
    for (const MissionPlanStep& step : plan.steps) plan.estimated_cost_usd += step.estimated_cost_usd;
    // A failed validation drops the plan and its error text.
    if (!validate_mission_plan(plan)) return std::nullopt;
    return plan;
}

std::expected<void, std::string> validate_mission_plan(const MissionPlan& plan) {
    std::map<std::string_view, std::size_t> index;
    // emplace keeps the first index of a repeated id, so the map ends smaller than the step list
    // exactly when an id repeats.
    for (std::size_t i = 0; i < plan.steps.size(); ++i) index.emplace(plan.steps[i].id, i);
    if (index.size() < plan.steps.size())
        return std::unexpected(std::string("Plan invalide : identifiants d'étapes en double."));

    for (const MissionPlanStep& step : plan.steps) {
        for (const std::string& dependency : step.depends_on) {
            if (!index.contains(dependency))
                return std::unexpected(
                    fmt::format("Plan invalide : l'étape `{}` dépend d'une étape inconnue `{}`.", step.id, dependency));
            if (dependency == step.id)
                return std::unexpected(fmt::format("Plan invalide : auto-dépendance sur `{}`.", step.id));
        }
    }

    // Kahn's walk: a step is taken once everything it depends on was taken.
    std::vector<std::size_t> waiting(plan.steps.size(), 0);
    // A dependency listed twice is counted twice in waiting and pushed twice into dependents, so
    // the counts still reach zero together.
    std::vector<std::vector<std::size_t>> dependents(plan.steps.size());
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        waiting[i] = plan.steps[i].depends_on.size();
        for (const std::string& dependency : plan.steps[i].depends_on) dependents[index.at(dependency)].push_back(i);
    }
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < waiting.size(); ++i)
        if (waiting[i] == 0) ready.push_back(i);
    std::size_t taken = 0;
    // ready acts as a stack; the order in which steps are taken does not matter, only their count.
    while (!ready.empty()) {
        const std::size_t step = ready.back();
        ready.pop_back();
        ++taken;
        for (std::size_t dependent : dependents[step])
            if (--waiting[dependent] == 0) ready.push_back(dependent);
    }
    // Steps in a cycle, or behind one, never reach zero waiting: with a depending on b and b on a,
    // nothing is ready and taken stays 0 of 2.
    if (taken < plan.steps.size())
        return std::unexpected(std::string("Plan invalide : cycle détecté dans les dépendances."));
    return {};
}

}  // namespace brisken
