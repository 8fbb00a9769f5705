/*
 * Turns the organize tool's plan argument into OrganizeStep values. A JSON string is parsed again
 * as JSON and must hold an array, an array is used as it is, and both then go through steps_of,
 * which checks every element.
 */
#include "tools/organize_plan.h"

namespace brisken {

namespace {

constexpr std::string_view unreadable_plan = "Plan de rangement illisible : donnez une liste [{from, to}, …].";
constexpr std::string_view missing_plan = "Plan de rangement manquant : donnez une liste [{from, to}, …].";
constexpr std::string_view bad_step = "Chaque étape du plan doit avoir « from » et « to ».";

// Stops at the first element that is not an object with string "from" and "to", so a partly bad
// plan yields no steps at all; extra keys in an element are ignored.
std::expected<std::vector<OrganizeStep>, std::string> steps_of(const json::Value& items) {
    std::vector<OrganizeStep> steps;
    steps.reserve(items.size());
    for (const json::Value& item : items) {
        if (!item.is_object()) return std::unexpected(std::string(bad_step));
        auto from = item.find("from");
        auto to = item.find("to");
        if (from == item.end() || to == item.end() || !from->is_string() || !to->is_string())
            return std::unexpected(std::string(bad_step));
        steps.push_back({from->get<std::string>(), to->get<std::string>()});
    }
    return steps;
}

}  // namespace

std::expected<std::vector<OrganizeStep>, std::string> parse_organize_plan(const json::Value& plan) {
    // A string holding a single object, not an array, is refused as unreadable rather than wrapped
    // into a one-step plan.
    if (plan.is_string()) {
        auto parsed = json::parse_value(plan.get_ref<const std::string&>());
        if (!parsed || !parsed->is_array()) return std::unexpected(std::string(unreadable_plan));
        return steps_of(*parsed);
    }
    if (!plan.is_array()) return std::unexpected(std::string(missing_plan));
    return steps_of(plan);
}

}  // namespace brisken
