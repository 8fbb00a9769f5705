#include "tools/handler_families.h"

#include "tools/command_tools.h"
#include "tools/deliverable_tools.h"
#include "tools/services.h"

namespace brisken {

void install_tool_handlers() {
    set_tool_handlers(ToolFamily::Deliverables, deliverable_tools::handlers());
    set_tool_handlers(ToolFamily::Commands, command_tools::handlers());
}

}  // namespace brisken
