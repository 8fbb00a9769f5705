/*
 * Fills the executor's tool table with the handler spans of six families built in this layer, one
 * set_tool_handlers call for each family.
 */
#include "tools/handler_families.h"

#include "tools/agent_library_tools.h"
#include "tools/command_tools.h"
#include "tools/deliverable_tools.h"
#include "tools/duel_tool.h"
#include "tools/memory_plan_tools.h"
#include "tools/review_tool.h"
#include "tools/services.h"

namespace brisken {

// Must run before the executor dispatches any of these tools.
void install_tool_handlers() {
    set_tool_handlers(ToolFamily::Deliverables, deliverable_tools::handlers());
    set_tool_handlers(ToolFamily::Commands, command_tools::handlers());
    set_tool_handlers(ToolFamily::Review, review_tool::handlers());
    set_tool_handlers(ToolFamily::Duel, duel_tool::handlers());
    set_tool_handlers(ToolFamily::Agents, agent_library_tools::handlers());
    set_tool_handlers(ToolFamily::MemoryPlan, memory_plan_tools::handlers());
}

}  // namespace brisken
