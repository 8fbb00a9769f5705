/*
 * Implements the tests and readers behind the lazy views in the header. Each reader assumes that
 * its paired test has already passed, which is why the views always filter before they transform.
 */
#include "engine/agent_loop_helpers.h"

#include "platform/text.h"

namespace brisken {
namespace {

// The pointer goes into the given value, so it is only valid while that value lives. A non-object,
// an absent key or a non-string member all give null.
const json::Value* string_member(const json::Value& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    return found != value.end() && found->is_string() ? &*found : nullptr;
}

}  // namespace

std::span<const json::Value> json_items(const json::Value& value) {
    if (!value.is_array()) return {};
    const json::Value::array_t& items = value.get_ref<const json::Value::array_t&>();
    return {items.data(), items.size()};
}

bool has_function_name(const json::Value& value) {
    if (!value.is_object()) return false;
    auto function = value.find("function");
    return function != value.end() && string_member(*function, "name") != nullptr;
}

// Indexes without any check, so it relies on has_function_name having passed first.
std::string function_name(const json::Value& value) { return value["function"]["name"].get<std::string>(); }

bool is_titled_step(const json::Value& value) {
    const json::Value* title = string_member(value, "title");
    return title && !text::trim(title->get_ref<const std::string&>()).empty();
}

PlanStep plan_step_of(const json::Value& value) {
    PlanStep step;
    step.title = std::string(text::trim(value["title"].get_ref<const std::string&>()));
    const json::Value* status = string_member(value, "status");
    step.status = status ? std::string(text::trim(status->get_ref<const std::string&>())) : "pending";
    return step;
}

}  // namespace brisken
