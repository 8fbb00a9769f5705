#pragma once
// Tool calls in replies: the structured fragments of streamed deltas, and the
// text markup some models write into the reply itself. Both become tool call
// objects {"id", "type": "function", "function": {"name", "arguments"}}.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace brisken {

// One streamed call being put together from its fragments.
struct PendingToolCall {
    std::string id;
    std::string name;
    std::string arguments;
    bool operator==(const PendingToolCall&) const = default;
};

// By stream index, walked in ascending order.
using PendingToolCalls = std::map<std::uint64_t, PendingToolCall>;

// What one fragment brought that the user should see.
struct ToolCallFragmentNews {
    std::optional<std::string> started_name;  // the name so far, when this element started it
    std::string arguments;                    // the arguments fragment appended, possibly empty
};

// Adds one element of a delta's "tool_calls" array to its call.
ToolCallFragmentNews accumulate_tool_call_fragment(PendingToolCalls& calls, const json::Value& element);

// The calls in index order; a call without id is named "call_<index>".
std::vector<json::Value> assign_tool_call_ids(PendingToolCalls&& calls);

struct TextToolCalls {
    std::string text;                // the reply cut before the first "<tool_call>"
    std::vector<json::Value> calls;  // ids "glm_call_0", "glm_call_1", ...
};

// Extracts "<tool_call>name<arg_key>k</arg_key><arg_value>v</arg_value></tool_call>" blocks.
TextToolCalls parse_text_tool_calls(std::string_view text);

json::Value tool_call_object(std::string id, std::string name, std::string arguments);

inline constexpr std::string_view tool_call_open_tag = "<tool_call>";

}  // namespace brisken
