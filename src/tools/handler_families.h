#pragma once
// The handler families written in the tool layer itself, registered with the
// executor at start-up (families owned by areas above register their own).
namespace brisken {

// Deliverables (export_deliverable, create_slides_or_dashboard, publish_site,
// design_system) and Commands (run_command, run_python, http_request).
void install_tool_handlers();

}  // namespace brisken
