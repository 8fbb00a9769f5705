#pragma once
// Small pure helpers of the agent loop: the function names of a list of tool
// calls or tool declarations, and the steps of an update_plan call. Both are
// lazy views over the JSON values, which must outlive them. (Failure
// classification of tool results lives in router/tool_failure.h.)
#include <ranges>
#include <span>
#include <string>

#include "platform/json.h"
#include "store/session.h"

namespace brisken {

// The items of a JSON array; nothing for any other value.
std::span<const json::Value> json_items(const json::Value& value);

// An object whose "function" is an object whose "name" is a string.
bool has_function_name(const json::Value& value);
std::string function_name(const json::Value& value);

// An object whose "title" is a string that is not blank.
bool is_titled_step(const json::Value& value);
// The trimmed title; the trimmed "status" when it is a string (empty stays
// empty), else "pending". Status texts are kept whatever they say.
PlanStep plan_step_of(const json::Value& value);

// Works on chat-service tool calls and on tool declarations alike.
inline auto tool_call_names(std::span<const json::Value> values) {
    return values | std::views::filter(&has_function_name) | std::views::transform(&function_name);
}

// Over the "steps" array of an update_plan call.
inline auto parse_plan_steps(std::span<const json::Value> steps) {
    return steps | std::views::filter(&is_titled_step) | std::views::transform(&plan_step_of);
}

}  // namespace brisken
