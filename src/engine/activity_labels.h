#pragma once
// The short French label under which each tool call is shown while a mission
// runs: the tool name and its most telling argument (the file read, the page
// fetched, the search made).
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace brisken {

// Never fails: arguments that are not an object count as all missing, and a
// tool without a label of its own gets "Outil : " and its name.
std::string describe_tool_call(std::string_view tool, const json::Value& arguments);

// How many moves the `plan` argument of organize_files holds (an array of
// {from, to} objects, or the JSON text of one); 0 when it cannot be read.
std::size_t organize_plan_move_count(const json::Value& plan);

}  // namespace brisken
