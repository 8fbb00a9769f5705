/*
 * Builds tool call objects of one shape (id, type "function", name, arguments string) from two
 * sources. Streamed fragments are merged by their index into PendingToolCalls by
 * accumulate_tool_call_fragment, which also reports the new name and argument text so it can be
 * shown. assign_tool_call_ids turns the merged calls into objects once the stream has ended. Calls
 * written into the content as tagged blocks, with the name first and then key and value pairs, are
 * parsed by parse_text_tool_calls into the same shape, with the arguments serialized as a compact
 * JSON object string.
 */
#include "chat/tool_calls.h"

#include "platform/text.h"

namespace brisken {
namespace {

constexpr std::string_view close_tag = "</tool_call>";
constexpr std::string_view key_open = "<arg_key>";
constexpr std::string_view key_close = "</arg_key>";
constexpr std::string_view value_open = "<arg_value>";
constexpr std::string_view value_close = "</arg_value>";

// A missing, negative, fractional or non-numeric index maps to 0, so fragments without a usable
// index merge into the first call.
std::uint64_t stream_index(const json::Value& element) {
    if (!element.is_object()) return 0;
    const auto index = element.find("index");
    if (index == element.end()) return 0;
    if (index->is_number_unsigned()) return index->get<std::uint64_t>();
    if (index->is_number_integer() && index->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(index->get<std::int64_t>());
    return 0;  // negative, fractional or not a number
}

// Empty strings count as absent, so an empty id or name fragment neither overwrites nor starts
// anything.
const std::string* non_empty_string(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    const std::string& value = found->get_ref<const std::string&>();
    return value.empty() ? nullptr : &value;
}

// The arguments object of one block, from `pos` to the block's end; a missing
// tag ends the scan and keeps the pairs found so far.
json::Value block_arguments(std::string_view block, std::size_t pos) {
    // Keys are trimmed, values are kept exactly, and every value stays a string; a repeated key
    // keeps its last value. The block "read <arg_key> path </arg_key><arg_value>
    // a.txt</arg_value>" gives {"path": " a.txt"}.
    json::Value arguments = json::Value::object();
    while (true) {
        const std::size_t key_start = block.find(key_open, pos);
        if (key_start == std::string_view::npos) break;
        const std::size_t key_end = block.find(key_close, key_start + key_open.size());
        if (key_end == std::string_view::npos) break;
        const std::size_t value_start = block.find(value_open, key_end + key_close.size());
        if (value_start == std::string_view::npos) break;
        const std::size_t value_end = block.find(value_close, value_start + value_open.size());
        if (value_end == std::string_view::npos) break;
        const std::string_view key =
            text::trim(block.substr(key_start + key_open.size(), key_end - key_start - key_open.size()));
        const std::string_view value =
            block.substr(value_start + value_open.size(), value_end - value_start - value_open.size());
        arguments[std::string(key)] = std::string(value);
        pos = value_end + value_close.size();
    }
    return arguments;
}

}  // namespace

json::Value tool_call_object(std::string id, std::string name, std::string arguments) {
    return json::Value{
        {"id", std::move(id)},
        {"type", "function"},
        {"function", {{"name", std::move(name)}, {"arguments", std::move(arguments)}}},
    };
}

ToolCallFragmentNews accumulate_tool_call_fragment(PendingToolCalls& calls, const json::Value& element) {
    ToolCallFragmentNews news;
    // Every fragment with the same index adds to the same call.
    PendingToolCall& call = calls[stream_index(element)];
    if (!element.is_object()) return news;
    if (const std::string* id = non_empty_string(element, "id")) call.id = *id;
    const auto function = element.find("function");
    if (function == element.end()) return news;
    if (const std::string* name = non_empty_string(*function, "name")) {
        // started_name is set only by the fragment that begins the name and carries just that
        // part, so each call's name is announced once.
        const bool starts = call.name.empty();
        call.name += *name;
        if (starts) news.started_name = call.name;
    }
    if (const std::string* arguments = non_empty_string(*function, "arguments")) {
        call.arguments += *arguments;
        // news carries only this fragment, while the call accumulates the whole argument string.
        news.arguments = *arguments;
    }
    return news;
}

std::vector<json::Value> assign_tool_call_ids(PendingToolCalls&& calls) {
    std::vector<json::Value> out;
    out.reserve(calls.size());
    for (auto& [index, call] : calls) {
        // A call that never received an id gets one from its index, so index 2 gives "call_2".
        std::string id = call.id.empty() ? "call_" + std::to_string(index) : std::move(call.id);
        out.push_back(tool_call_object(std::move(id), std::move(call.name), std::move(call.arguments)));
    }
    // The calls are left empty after their contents were moved out.
    calls.clear();
    return out;
}

TextToolCalls parse_text_tool_calls(std::string_view text) {
    const std::size_t first = text.find(tool_call_open_tag);
    // Text with no tag is returned whole as the content, with no calls.
    if (first == std::string_view::npos) return {std::string(text), {}};

    // The content is only the text before the first tag, with trailing white space removed. Text
    // between or after blocks is dropped.
    TextToolCalls result{std::string(text::trim_end(text.substr(0, first))), {}};
    std::size_t pos = first;
    std::size_t number = 0;
    while (true) {
        const std::size_t open = text.find(tool_call_open_tag, pos);
        if (open == std::string_view::npos) break;
        const std::size_t body = open + tool_call_open_tag.size();
        const std::size_t close = text.find(close_tag, body);
        // An unclosed tag ends the parse, and complete blocks before it are kept.
        if (close == std::string_view::npos) break;
        const std::string_view block = text.substr(body, close - body);
        const std::size_t name_end = std::min(block.find(key_open), block.size());
        const std::string_view name = text::trim(block.substr(0, name_end));
        // A block with no name is skipped without using a number, so ids stay consecutive:
        // glm_call_0, glm_call_1 and so on.
        if (!name.empty()) {
            result.calls.push_back(tool_call_object("glm_call_" + std::to_string(number), std::string(name),
                                                    json::dump_compact(block_arguments(block, name_end))));
            ++number;
        }
        pos = close + close_tag.size();
    }
    return result;
}

}  // namespace brisken
