#pragma once
// The agent's long-term memory of short facts (data/memories.json) and the
// restatement of its mission plan. The main agent loop shows update_plan to
// the user itself; this handler answers the calls that reach the executor
// (library agents, scripts) with the checklist text only.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "tools/services.h"

namespace brisken::memory_plan_tools {

// The texts whose lower-case form contains `lowercase_query`, in order; an
// empty query keeps them all.
std::vector<std::string> keep_matching_lowercase(const std::vector<std::string>& texts,
                                                 std::string_view lowercase_query);

// Argument: fact (required).
ToolResult remember_fact(const json::Value& args);
// Argument: query (optional; matched without regard to case).
ToolResult recall_memory(const json::Value& args);
// Argument: steps (required array of {title, status}).
ToolResult update_plan(const json::Value& args);

// The family as the executor runs it.
std::shared_ptr<ToolHandlers> handlers();

}  // namespace brisken::memory_plan_tools
