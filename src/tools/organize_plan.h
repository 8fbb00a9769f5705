#pragma once
// The `plan` argument of the organize tool: a JSON array of {from, to}
// objects, or a JSON text holding one. Paths are checked by the organize
// operation, not here.
#include <expected>
#include <string>
#include <vector>

#include "platform/json.h"

namespace brisken {

struct OrganizeStep {
    std::string from;  // exactly as the model wrote it (not trimmed)
    std::string to;
    bool operator==(const OrganizeStep&) const = default;
};

// The steps in array order (an empty array gives none), or one of three
// French refusals.
std::expected<std::vector<OrganizeStep>, std::string> parse_organize_plan(const json::Value& plan);

}  // namespace brisken
