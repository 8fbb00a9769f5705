/*
 * Implements the memory and plan tools. A handler object routes three tool names to functions that
 * read their JSON arguments, call the memory store or format a checklist, and return either the
 * reply text or an error text. recall_memory trims and lower-cases the query before filtering the
 * stored facts. update_plan turns each step into a numbered line with a status mark.
 */
#include "tools/memory_plan_tools.h"

#include <fmt/format.h>

#include "platform/text.h"
#include "store/memory.h"
#include "tools/case_map.h"
#include "tools/tool_args.h"

namespace brisken::memory_plan_tools {
namespace {

// Both spellings of each status map to the same mark. Any other status, including the "pending"
// default, shows an empty box.
std::string_view step_mark(std::string_view status) {
    if (status == "in_progress" || status == "active") return "[En cours…]";
    if (status == "done" || status == "completed") return "[OK]";
    return "[ ]";
}

// Uses the fallback when the step is not an object, or when the member is missing or not a string.
// A string that trims to nothing is returned empty, not replaced by the fallback.
std::string trimmed_member(const json::Value& item, std::string_view key, std::string_view fallback) {
    if (!item.is_object()) return std::string(fallback);
    const auto found = item.find(key);
    if (found == item.end() || !found->is_string()) return std::string(fallback);
    return std::string(text::trim(found->get_ref<const std::string&>()));
}

class MemoryPlanHandlers final : public ToolHandlers {
public:
    ToolResult run(std::string_view tool, const ToolCall& call) override {
        if (tool == "remember_fact") return remember_fact(call.arguments);
        if (tool == "recall_memory") return recall_memory(call.arguments);
        if (tool == "update_plan") return update_plan(call.arguments);
        // Any other tool name gets an error result instead of being run.
        return std::unexpected(std::string("Outil non autorisé dans ce mode."));
    }
};

}  // namespace

std::vector<std::string> keep_matching_lowercase(const std::vector<std::string>& texts,
                                                 std::string_view lowercase_query) {
    std::vector<std::string> kept;
    // Each text is lowered with lower_full, the same mapping recall_memory applies to the query,
    // so a difference in case does not hide a match.
    for (const std::string& text : texts)
        if (lowercase_query.empty() || lower_full(text).find(lowercase_query) != std::string::npos)
            kept.push_back(text);
    return kept;
}

ToolResult remember_fact(const json::Value& args) {
    auto fact = required_text_arg(args, "fact");
    if (!fact) return std::unexpected(fact.error());
    // The store returns the collection of active facts, and its size is the count shown in the
    // reply.
    auto facts = brisken::remember_fact(*fact);
    if (!facts) return std::unexpected(facts.error());
    return fmt::format("Fait mémorisé dans la mémoire long-terme ({} faits actifs) :\n« {} »", facts->size(), *fact);
}

ToolResult recall_memory(const json::Value& args) {
    const std::string query = lower_full(text::trim(text_arg_or_empty(args, "query")));
    const std::vector<std::string> kept = keep_matching_lowercase(load_memories(), query);
    if (kept.empty()) return std::string("Aucun fait correspondant dans la mémoire long-terme.");
    std::string answer = fmt::format("Mémoire long-terme ({} faits) :", kept.size());
    for (const std::string& fact : kept) answer += fmt::format("\n- {}", fact);
    return answer;
}

ToolResult update_plan(const json::Value& args) {
    const json::Value& steps = value_arg(args, "steps");
    if (!steps.is_array()) return std::unexpected(std::string("Argument `steps` manquant ou invalide."));
    std::vector<std::string> lines;
    for (const json::Value& item : steps) {
        const std::string title = trimmed_member(item, "title", "Étape");
        const std::string status = trimmed_member(item, "status", "pending");
        // Numbers come from the count of lines already built, so steps are numbered from 1 in
        // array order, as in "1. [OK] Collecte".
        lines.push_back(fmt::format("{}. {} {}", lines.size() + 1, step_mark(status), title));
    }
    return fmt::format("Plan de mission mis à jour ({} étapes) :\n{}", steps.size(), fmt::join(lines, "\n"));
}

std::shared_ptr<ToolHandlers> handlers() { return std::make_shared<MemoryPlanHandlers>(); }

}  // namespace brisken::memory_plan_tools
