#pragma once
// Whether this process runs a scheduled task: set once by the scheduled-agent
// job at its very start, before any tool runs, and never cleared. Nobody is
// there to watch, so the tools that need the user's presence refuse, writing
// web requests are refused and deliverables are not opened.
namespace brisken {

void set_scheduled_run_flag();
bool scheduled_run_flag();

}  // namespace brisken
