/*
 * Checks what tools an agent may be given and narrows a run. It tests names against
 * ASSIGNABLE_TOOLS, ranks permission modes and filters tool declarations by their function name.
 * It also edits an agent's tool list one capability group at a time, where an empty list stands
 * for every group.
 */
#include "agents/agent_tools.h"

#include <algorithm>

namespace brisken {
namespace {

// Any unrecognised text ranks 0, the same as "plan".
int permission_level(std::string_view mode) {
    if (mode == "acceptEdits") return 1;
    if (mode == "auto") return 2;
    return 0;
}

// A missing or mistyped level at any step yields an empty name.
std::string_view declaration_name(const json::Value& declaration) {
    if (!declaration.is_object()) return {};
    auto function = declaration.find("function");
    if (function == declaration.end() || !function->is_object()) return {};
    auto name = function->find("name");
    if (name == function->end() || !name->is_string()) return {};
    return name->get_ref<const std::string&>();
}

const CapabilityGroup* find_group(std::string_view id) {
    auto it = std::ranges::find(CAPABILITY_GROUPS, id, &CapabilityGroup::id);
    return it == CAPABILITY_GROUPS.end() ? nullptr : &*it;
}

bool holds(std::span<const std::string_view> names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

}  // namespace

bool is_assignable_tool(std::string_view name) { return std::ranges::find(ASSIGNABLE_TOOLS, name) != ASSIGNABLE_TOOLS.end(); }

std::string min_permission_mode(std::string_view a, std::string_view b) {
    // On equal levels the first argument is returned, so ("auto", "bogus") returns "bogus"
    // unchanged.
    return std::string(permission_level(b) < permission_level(a) ? b : a);
}

std::vector<json::Value> restrict_tool_declarations(const std::vector<json::Value>& declarations,
                                                    const std::vector<std::string>& names) {
    std::vector<json::Value> kept;
    for (const json::Value& declaration : declarations)
        if (std::ranges::find(names, declaration_name(declaration)) != names.end()) kept.push_back(declaration);
    return kept;
}

void tools_for_capabilities(std::vector<std::string>& tools, std::string_view group_id, Capability state) {
    const CapabilityGroup* group = find_group(group_id);
    if (!group) return;
    if (state == Capability::On) {
        // Missing tools are appended in group order; tools already listed keep their places.
        for (std::string_view tool : group->tools)
            if (std::ranges::find(tools, tool) == tools.end()) tools.emplace_back(tool);
        return;
    }
    // An empty list means every group, so turning one off expands it into the other groups' tools.
    // Assignable tools outside all groups are not added.
    if (tools.empty()) {
        for (const CapabilityGroup& other : CAPABILITY_GROUPS)
            if (&other != group) tools.insert(tools.end(), other.tools.begin(), other.tools.end());
        return;
    }
    const auto removed = std::erase_if(tools, [&](const std::string& tool) { return holds(group->tools, tool); });
    // If the removal empties the list, read_file is put back; otherwise the empty list would again
    // mean every group.
    if (removed > 0 && tools.empty()) tools.emplace_back("read_file");
}

}  // namespace brisken
