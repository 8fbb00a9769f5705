/*
 * Runs the duel tool: after checking the question, the mission budget, the key and an optional
 * reference file, it picks two models and asks both on two threads. pick_duel_models chooses them:
 * the cheapest outside the author family, then the cheapest outside that family too. The results
 * of run_duel lead to one of three outcomes: an error if both sides failed, a single-answer text
 * if one failed, or both answers with a verdict. Only an independent pick lets the amounts be
 * compared. DuelHandlers exposes this one tool to the executor.
 */
#include "tools/duel_tool.h"

#include <limits>
#include <thread>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/text.h"
#include "router/text_fold.h"
#include "safety/vault.h"
#include "tools/path_guard.h"
#include "tools/tool_args.h"

namespace brisken::duel_tool {
namespace {

// The failure text each side starts with. It is kept if its thread never stores a result, and it
// is reused when that thread throws.
constexpr std::string_view interrupted = "le calcul s'est interrompu";

// The registry's family of a model id; the provider part of the id for a
// model the registry does not know.
std::string family_of(const std::vector<ModelSpec>& models, std::string_view id) {
    if (const ModelSpec* model = find_model(models, id)) return model_family_key(*model);
    // Example: an unknown id " Vendor/Model-1 " is trimmed, keeps "Vendor" and is lowered to
    // "vendor".
    return text::ascii_lower(before_first_slash(text::trim(id)));
}

// The gap is a fraction, and the caller's text adds the percent sign. For example, 0.123 prints
// "12" and 0.149 prints "15".
std::string percent(double gap) { return fmt::format("{:.0f}", gap * 100.0); }

std::expected<std::string, std::string> reference_text(const std::filesystem::path& project, const json::Value& args) {
    const std::string file = text_arg_or_empty(args, "file");
    // A missing or blank file argument yields an empty reference, so no reference section is
    // added.
    if (text::trim(file).empty()) return std::string();
    auto target = resolve_project_path(project, file);
    if (!target) return std::unexpected(target.error());
    // A pipe is refused rather than opened: it would wait for a writer forever.
    auto bytes = fs::read_regular_file(*target, std::numeric_limits<std::size_t>::max());
    if (!bytes) return std::unexpected(fmt::format("Lecture de {} impossible : {}", file, bytes.error()));
    if (!text::is_valid_utf8(*bytes))
        return std::unexpected(fmt::format("Lecture de {} impossible : stream did not contain valid UTF-8", file));
    // The content is cut to reference_chars characters and fenced under a heading, ready to sit
    // beside the question.
    return fmt::format("\n\nDocument de référence :\n```\n{}\n```", text::cut_chars(*bytes, reference_chars));
}

std::string one_answer(const DuelPick& pick, std::string_view question, std::string_view failure,
                       std::string_view answer) {
    // Used when exactly one side failed. The header still names both models, and the text tells
    // the agent the figure is unconfirmed.
    return fmt::format(
        "[DUEL:{}|{}]\nQuestion : {}\n\nUn seul modèle a répondu (l'autre a échoué : {}) :\n{}\n\nVerdict : PAS DE "
        "SECOND AVIS. Présente ce chiffre comme non recoupé et invite l'utilisateur à le vérifier.",
        pick.model_a, pick.model_b, question, failure, answer);
}

std::string independence_line(const DuelPick& pick, std::string_view label_a, std::string_view label_b) {
    if (pick.independent())
        return fmt::format("Relecture indépendante : oui — deux familles distinctes ({} × {}).", label_a, label_b);
    return fmt::format(
        "Relecture indépendante : non — les deux modèles sont de la même famille ({}) : aucun second avis "
        "indépendant n'était possible.",
        pick.family_a);
}

std::string verdict_of(const DuelPick& pick, const std::string& answer_a, const std::string& answer_b) {
    // A same-model or same-family pick never reaches the amount comparison, so its verdict cannot
    // claim agreement.
    if (!pick.independent())
        return "PAS DE SECOND AVIS INDÉPENDANT : les deux réponses viennent de la même famille de modèles. Présente "
               "ce chiffre comme non recoupé et invite l'utilisateur à le vérifier.";
    return duel_verdict(compare_duel_answers(answer_a, answer_b));
}

class DuelHandlers final : public ToolHandlers {
public:
    ToolResult run(std::string_view tool, const ToolCall& call) override {
        if (tool == "duel") return duel(call.project, call.arguments);
        return std::unexpected(std::string("Outil non autorisé dans ce mode."));
    }
};

}  // namespace

bool DuelPick::independent() const {
    // Both comparisons ignore ASCII case, so "X/M" and "x/m" are the same model. Either match
    // makes the pick dependent.
    return !text::equals_ignoring_ascii_case(model_a, model_b) && !text::equals_ignoring_ascii_case(family_a, family_b);
}

DuelPick pick_duel_models(const std::vector<ModelSpec>& models) {
    DuelPick pick;
    // When no model qualifies, or the registry lacks the chosen id, the fixed default model and
    // duel_family_z_ai fill the A side.
    const ModelSpec* a = cheapest_model_outside_families(models, {author_family});
    pick.model_a = a ? a->id : std::string(duel_default_model_a);
    const ModelSpec* known_a = find_model(models, pick.model_a);
    pick.family_a = known_a ? model_family_key(*known_a) : std::string(duel_family_z_ai);
    // B must also avoid A's family, so any registry with a second family yields an independent
    // pair. B's family falls back to its lowered id prefix when the registry does not know it.
    const ModelSpec* b = cheapest_model_outside_families(models, {author_family, pick.family_a});
    pick.model_b = b ? b->id : std::string(duel_default_model_b);
    pick.family_b = family_of(models, pick.model_b);
    return pick;
}

DuelAnswers run_duel(std::shared_ptr<MissionBudget> budget, std::string_view model_a, std::string_view model_b,
                     const DuelQuestion& question, const RetryPause& pause) {
    // Both slots start as failures, so a slot stays a failure unless its thread stores an answer.
    DuelAnswers answers{std::unexpected(std::string(interrupted)), std::unexpected(std::string(interrupted))};
    auto side = [&](std::expected<std::string, std::string>& answer, std::string_view model) {
        // model is copied into the inner lambda. answer, question, budget and pause are taken by
        // reference, which holds because both threads are joined before run_duel returns.
        return [&, model] {
            try {
                answer = duel_model_thread(question, model, budget, pause);
            } catch (...) {
                answer = std::unexpected(std::string(interrupted));
            }
        };
    };
    {
        // Each jthread joins when the block closes, so both calls run concurrently and answers is
        // complete after the brace.
        std::jthread thread_a(side(answers.a, model_a));
        std::jthread thread_b(side(answers.b, model_b));
    }
    return answers;
}

std::string duel_verdict(std::optional<double> gap) {
    if (!gap) return "Pas assez de montants communs pour un verdict : montre les deux réponses à l'utilisateur.";
    // A gap of 0.10 prints agreement at 10%. A gap of 0.15 or more, such as 0.2, prints a 20%
    // divergence.
    if (*gap < agreement_gap)
        return fmt::format(
            "D'ACCORD à {}% près : les deux modèles convergent, retiens la moyenne des deux valeurs centrales.",
            percent(*gap));
    return fmt::format(
        "DIVERGENCE de {}% : montre IMPÉRATIVEMENT les deux réponses à l'utilisateur et explique ce qui peut "
        "expliquer l'écart.",
        percent(*gap));
}

ToolResult duel(const std::filesystem::path& project, const json::Value& args, const RetryPause& pause) {
    auto question = required_text_arg(args, "question");
    if (!question) return std::unexpected(question.error());
    // The budget is checked before the key and the file, so a spent mission refuses without any
    // read or request.
    if (auto reason = mission_budget_stop_reason(current_mission_budget()))
        return std::unexpected(fmt::format("Duel annulé : {}.", *reason));
    const std::string key(text::trim(openrouter_api_key()));
    if (key.empty()) return std::unexpected(std::string("Clé OpenRouter requise pour un duel."));
    auto reference = reference_text(project, args);
    if (!reference) return std::unexpected(reference.error());

    const std::shared_ptr<MissionBudget> budget = current_mission_budget();
    const DuelPick pick = pick_duel_models(load_model_registry());
    const std::string label_a = model_label(pick.model_a);
    const std::string label_b = model_label(pick.model_b);

    const DuelQuestion asked{std::string(*question), std::move(*reference), key};
    DuelAnswers answers = run_duel(budget, pick.model_a, pick.model_b, asked, pause);

    // When both sides fail, the error names each model with its own reason. A single failure still
    // returns a usable result.
    if (!answers.a && !answers.b)
        return std::unexpected(fmt::format("Duel impossible : {} ({}) et {} ({}).", label_a, answers.a.error(), label_b,
                                           answers.b.error()));
    if (!answers.a) return one_answer(pick, *question, answers.a.error(), *answers.b);
    if (!answers.b) return one_answer(pick, *question, answers.b.error(), *answers.a);

    return fmt::format(
        "[DUEL:{}|{}]\nQuestion : {}\n\n{}\n\n— Réponse A ({}):\n{}\n\n— Réponse B ({}):\n{}\n\nVerdict : {}",
        pick.model_a, pick.model_b, *question, independence_line(pick, label_a, label_b), label_a, *answers.a, label_b,
        *answers.b, verdict_of(pick, *answers.a, *answers.b));
}

std::shared_ptr<ToolHandlers> handlers() { return std::make_shared<DuelHandlers>(); }

}  // namespace brisken::duel_tool
