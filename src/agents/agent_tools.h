#pragma once
// What an agent may be given and how a run of it is narrowed: the assignable
// tools, the capability groups through which the agent form edits a tool
// list, and the two helpers that callers apply when an agent runs.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace brisken {

struct CapabilityGroup {
    std::string_view id;
    std::string_view label;
    std::string_view description;
    std::span<const std::string_view> tools;
};

// In the order in which error messages list them.
extern const std::array<std::string_view, 43> ASSIGNABLE_TOOLS;
// docs, mail, web, deliverables.
extern const std::array<CapabilityGroup, 4> CAPABILITY_GROUPS;

bool is_assignable_tool(std::string_view name);

// The less permissive of two permission modes: "plan" < "acceptEdits" < "auto",
// any other text counting as "plan". Returned unchanged.
std::string min_permission_mode(std::string_view a, std::string_view b);

// The declarations whose "function"."name" is in `names`, in their incoming
// order. An empty `names` keeps none.
std::vector<json::Value> restrict_tool_declarations(const std::vector<json::Value>& declarations,
                                                    const std::vector<std::string>& names);

// Turns one capability group on or off in an agent's tool list. An empty list
// stands for every group; an unknown group id changes nothing.
enum class Capability { Off, On };
void tools_for_capabilities(std::vector<std::string>& tools, std::string_view group_id, Capability state);

}  // namespace brisken
