#pragma once
// The small texts every screen and caller builds around agents: identifiers
// from names, display names from identifiers, one-line descriptions.
#include <string>
#include <string_view>

#include "agents/agent_spec.h"

namespace brisken {

// Trimmed, accented Latin letters transliterated, lower-cased; "a"-"z", "0"-"9"
// and "_" kept, every other run of characters one "-", no "-" at either end.
// Possibly empty.
std::string slugify(std::string_view name);

// "veille-concurrentielle" -> "Veille concurrentielle"; names and texts with a
// capital are left as they are.
std::string display_name_from_id(std::string_view id_or_name);

// The first character upper-cased by its full mapping ("ß" -> "SS").
std::string capitalize_first(std::string_view text);

// What the agent does, in one line of at most 150 characters.
std::string describe_agent(std::string_view id, std::string_view mission);

// The agent's own description when it says something, else describe_agent.
std::string agent_display_description(const AgentSpec& agent);

// The fixed description of a sample agent id, or empty for any other id.
std::string_view sample_agent_description(std::string_view id);

}  // namespace brisken
