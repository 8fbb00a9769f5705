#pragma once
// How a tool's result is shaped before the model sees it: repeated failures on
// one target earn a warning, very long results are cut in the middle, and a
// limit stop tells the model to write its summary without tools. The texts
// are written for the model, in French, whatever the interface language.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace brisken {

// Per run of a loop; dropped with it.
struct ToolFailureCounters {
    std::uint32_t tool_failures = 0;  // results that began with "Erreur"
    // "{tool}:{target}" → failures of that call in this run.
    std::map<std::string, std::uint32_t, std::less<>> failed_calls;
};

inline constexpr std::size_t tool_result_clip_bytes = 40'000;
inline constexpr std::size_t tool_result_head_chars = 30'000;
inline constexpr std::size_t tool_result_tail_chars = 10'000;

// The target of a call: its "path" argument, else its "url" argument (when
// the arguments are an object holding a string there), else the whole
// arguments text as received.
std::string tool_call_key(std::string_view tool, std::string_view arguments_text);

// Counts a failed result and, from the third failure of the same call key
// on, appends a warning telling the model not to retry it unchanged.
std::string note_tool_failure(ToolFailureCounters& counters, std::string_view tool, std::string_view arguments_text,
                              std::string result);

// A result over 40,000 bytes becomes its first 30,000 and last 10,000
// characters around a note giving its length in characters.
std::string clip_tool_result(std::string result);

// {"role": "user", "content": …}: the stop notice appended as the last message.
json::Value mission_stop_notice(std::string_view reason);

// The result given in place of a run when the arguments are not valid JSON.
std::string invalid_tool_args_message(std::string_view tool, std::string_view arguments_text,
                                      std::string_view parser_message);

}  // namespace brisken
