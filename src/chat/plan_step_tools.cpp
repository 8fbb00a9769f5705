/*
 * Filters a step's tool names against a hash set of the offered names, keeping the step's order
 * and duplicates.
 */
#include "chat/plan_step_tools.h"

#include <algorithm>
#include <unordered_set>

namespace brisken {

std::vector<std::string> filter_step_tools(const std::vector<std::string>& step_tools,
                                           const std::vector<std::string>& offered_tools) {
    if (offered_tools.empty()) return step_tools;
    const std::unordered_set<std::string> offered(offered_tools.begin(), offered_tools.end());
    std::vector<std::string> kept;
    std::copy_if(step_tools.begin(), step_tools.end(), std::back_inserter(kept),
                 [&](const std::string& tool) { return offered.contains(tool); });
    // The fallback keeps a step from having no tools: step {a, b, a} with offered {a} gives {a,
    // a}, but with offered {c} it gives {a, b, a}.
    return kept.empty() ? step_tools : kept;
}

}  // namespace brisken
