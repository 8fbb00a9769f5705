#pragma once
// Readers of a tool call's JSON arguments. Arguments that are not a JSON
// object behave as an object without members; lookups are exact.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace brisken {

// The string member `key`, or "Argument manquant : {key}" when it is absent
// or not a string.
std::expected<std::string_view, std::string> required_text_arg(const json::Value& args, std::string_view key);

// The string member `key`, or `fallback` when it is absent or not a string.
std::string text_arg_or(const json::Value& args, std::string_view key, std::string_view fallback);
inline std::string text_arg_or_empty(const json::Value& args, std::string_view key) {
    return text_arg_or(args, key, {});
}

// The boolean member `key`; any other JSON type counts as absent.
bool bool_arg_or(const json::Value& args, std::string_view key, bool fallback);

// The member `key` as it is; null when absent.
const json::Value& value_arg(const json::Value& args, std::string_view key);

// The string items of the array member `key`, in order; other items skipped.
std::vector<std::string> text_items(const json::Value& args, std::string_view key);

}  // namespace brisken
