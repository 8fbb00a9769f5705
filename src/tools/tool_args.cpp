/*
 * Each public reader asks member for the value under an exact key, then checks its JSON type and
 * falls back, fails or returns it. A missing key, a wrong type and a non-object args are all
 * handled the same way, as absent.
 */
#include "tools/tool_args.h"

#include <fmt/format.h>

namespace brisken {

namespace {

// Returns null both when args is not an object and when the key is missing, so callers need only
// one check.
const json::Value* member(const json::Value& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
}

}  // namespace

std::expected<std::string_view, std::string> required_text_arg(const json::Value& args, std::string_view key) {
    const json::Value* value = member(args, key);
    if (!value || !value->is_string()) return std::unexpected(fmt::format("Argument manquant : {}", key));
    // The view points into args, so it stays valid only while args lives and the member is not
    // changed.
    return std::string_view(value->get_ref<const std::string&>());
}

std::string text_arg_or(const json::Value& args, std::string_view key, std::string_view fallback) {
    const json::Value* value = member(args, key);
    if (!value || !value->is_string()) return std::string(fallback);
    return value->get<std::string>();
}

bool bool_arg_or(const json::Value& args, std::string_view key, bool fallback) {
    const json::Value* value = member(args, key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

const json::Value& value_arg(const json::Value& args, std::string_view key) {
    // A function-local static gives the absent case a reference that outlives the call.
    static const json::Value null_value;
    const json::Value* value = member(args, key);
    return value ? *value : null_value;
}

std::vector<std::string> text_items(const json::Value& args, std::string_view key) {
    std::vector<std::string> items;
    const json::Value* value = member(args, key);
    if (!value || !value->is_array()) return items;
    for (const json::Value& item : *value)
        if (item.is_string()) items.push_back(item.get<std::string>());
    return items;
}

}  // namespace brisken
