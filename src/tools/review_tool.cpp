/*
 * Gets a second opinion on a project file from the registry's cheapest model outside the author's
 * family. review_deliverable checks the mission budget, resolves the path through the project
 * guard and reads the file as UTF-8. It sends a cut of the text with a fixed prompt to the
 * OpenRouter chat completions endpoint, records the usage and returns the reviewer's list under a
 * "[RELECTURE:…]" header. ReviewHandlers exposes only this tool.
 */
#include "tools/review_tool.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "chat/curl_request.h"
#include "chat/usage.h"
#include "engine/budget.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "router/registry.h"
#include "safety/vault.h"
#include "tools/path_guard.h"
#include "tools/path_parts.h"
#include "tools/tool_args.h"

namespace brisken::review_tool {
namespace {

constexpr int review_max_tokens = 3000;

// stat follows links, so a link to a regular file counts; folders, devices and missing paths do
// not.
bool is_plain_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::expected<std::string, std::string> read_utf8(const std::filesystem::path& file) {
    auto bytes = fs::read_file(file);
    if (!bytes) return std::unexpected(fmt::format("Lecture impossible : {}", bytes.error()));
    // Invalid UTF-8 is refused, not replaced.
    if (!text::is_valid_utf8(*bytes))
        return std::unexpected(std::string("Lecture impossible : stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

std::string reviewer_model() {
    const std::vector<ModelSpec> models = load_model_registry();
    // With no model found outside the author's family, a fixed default id is used.
    const ModelSpec* reviewer = cheapest_model_outside_families(models, {author_family});
    return reviewer ? reviewer->id : std::string(default_reviewer_model);
}

std::string reply_text(const json::Value& reply) {
    const auto choices = reply.find("choices");
    // Any missing or mistyped field along choices[0].message.content gives the empty text, which
    // the caller reports as an empty review.
    if (choices == reply.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return {};
    const json::Value& choice = (*choices)[0];
    const auto message = choice.find("message");
    if (message == choice.end() || !message->is_object()) return {};
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return {};
    return std::string(text::trim(content->get_ref<const std::string&>()));
}

class ReviewHandlers final : public ToolHandlers {
public:
    ToolResult run(std::string_view tool, const ToolCall& call) override {
        if (tool == "review_deliverable") return review_deliverable(call.project, call.arguments);
        // Every tool name other than review_deliverable is refused.
        return std::unexpected(std::string("Outil non autorisé dans ce mode."));
    }
};

}  // namespace

ToolResult review_deliverable(const std::filesystem::path& project, const json::Value& args, const RetryPause& pause) {
    // Checked first, so an exhausted mission sends no request.
    if (auto reason = mission_budget_stop_reason(current_mission_budget()))
        return std::unexpected(fmt::format("Relecture annulée : {}.", *reason));

    auto path = required_text_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    auto target = resolve_project_path(project, *path);
    if (!target) return std::unexpected(target.error());
    // Runs after the guard, so it tests the canonical path; the error quotes the text the model
    // gave.
    if (!is_plain_file(*target)) return std::unexpected(fmt::format("Fichier introuvable : {}", *path));
    const std::string focus = text_arg_or_empty(args, "focus");

    auto content = read_utf8(*target);
    if (!content) return std::unexpected(content.error());
    if (text::trim(*content).empty()) return std::unexpected(std::string("Fichier vide : rien à relire."));
    // At most reviewed_chars characters of the content go to the reviewer; the rest is not
    // reviewed.
    const std::string_view kept = text::cut_chars(*content, reviewed_chars);

    const std::string key(text::trim(openrouter_api_key()));
    if (key.empty()) return std::unexpected(std::string("Clé OpenRouter requise pour la relecture."));
    const std::string reviewer = reviewer_model();

    std::string request = fmt::format(
        "Fichier : {}\n\n```\n{}\n```\n\nListe au maximum 10 défauts, chaque ligne : « - [gravité 1-3] défaut "
        "précis + où ». ",
        *path, kept);
    // The focus is appended after the instruction only when it is not blank.
    if (!text::trim(focus).empty()) request += fmt::format("Focus demandé : {}.", focus);
    // The reply is capped at review_max_tokens (3000), and "usage" include asks the service to
    // return the token usage that the two recording calls below read.
    json::Value body{{"model", reviewer},
                     {"messages", json::Value::array({{{"role", "system"}, {"content", reviewer_prompt}},
                                                      {{"role", "user"}, {"content", std::move(request)}}})},
                     {"max_tokens", review_max_tokens},
                     {"reasoning", {{"effort", "low"}}},
                     {"usage", {{"include", true}}}};
    auto reply =
        request_json_with_retry(builtin_openrouter_base_url(), "chat/completions", key, std::move(body), pause);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // Usage is recorded before the content is checked, so a reply with no text still counts.
    emit_usage_event(*reply);
    record_call_usage(*reply);

    const std::string review = reply_text(*reply);
    if (review.empty()) return std::unexpected(std::string("Le relecteur n'a rien renvoyé."));
    // The header carries the reviewer id and the canonical path; the sentence after it names the
    // file as the model wrote it.
    return fmt::format(
        "[RELECTURE:{}|{}]\nDeuxième avis indépendant sur {} :\n{}\n\nCorrige les défauts pertinents avec edit_file, "
        "puis livre.",
        reviewer, lossy(*target), *path, review);
}

// Each call makes a fresh handler object; it holds no state.
std::shared_ptr<ToolHandlers> handlers() { return std::make_shared<ReviewHandlers>(); }

}  // namespace brisken::review_tool
