#pragma once
// Narrows a planned step's tools to those the turn really offers the model.
#include <string>
#include <vector>

namespace brisken {

// The step's entries that are offered (byte-for-byte equal), in the step's
// order, duplicates kept. A step is never left without tools: with nothing
// offered, or nothing matching, the step's list comes back whole.
std::vector<std::string> filter_step_tools(const std::vector<std::string>& step_tools,
                                           const std::vector<std::string>& offered_tools);

}  // namespace brisken
