#pragma once
// One server-sent event of a streamed reply, read in a single pass.
//
// A long reply is hundreds of thousands of small JSON events, and building a
// whole JSON tree for each costs more than everything else the streamed call
// does. The scanner checks the whole text against the JSON grammar (as
// strictly as the general parser: strings, escapes and surrogate pairs,
// numbers, literals, UTF-8) and keeps only where the few values the call reads
// begin and end; a repeated member counts by its last occurrence, as in a
// parsed value. Rare members (an error, the usage, tool calls) are then parsed
// from their own text.
#include <optional>
#include <string>
#include <string_view>

namespace brisken {

// The raw JSON text of each value read, when present.
struct StreamEventFields {
    bool is_object = false;
    std::optional<std::string_view> error;
    std::optional<std::string_view> usage;
    std::optional<std::string_view> choices;  // only its first element is looked into
    bool choices_has_element = false;
    bool first_choice_is_object = false;
    std::optional<std::string_view> finish_reason;
    std::optional<std::string_view> delta;
    bool delta_is_object = false;
    std::optional<std::string_view> reasoning;
    std::optional<std::string_view> reasoning_content;
    std::optional<std::string_view> content;
    std::optional<std::string_view> tool_calls;
};

// nullopt when the text is not one valid JSON document (white space around it allowed).
std::optional<StreamEventFields> scan_stream_event(std::string_view text);

// The text of a JSON string value as written in valid JSON (quotes
// included); nullopt for any other value.
std::optional<std::string> json_string_value(std::string_view raw);

}  // namespace brisken
