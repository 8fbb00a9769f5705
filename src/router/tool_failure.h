#pragma once
// Whether a tool's result reports a failure worth acting on, and of which
// kind. The agent loop and the Python tool bridge use it to tell a passed
// deliverable check from a failed one; escalation counts repeated invalid
// tool arguments and repeated failed checks with it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "router/route_trace.h"

namespace brisken {

// The codes of EscalationSource: a failure that leads to a model switch is
// recorded under the same code.
enum class ToolFailureKind : std::uint8_t { InvalidArguments, McpServer, Network, ToolError, DeliverableCheck };

struct ToolFailure {
    std::string message;  // French; names the tool, except for deliverable checks
    bool retryable = false;
    bool correctable = false;
    ToolFailureKind kind = ToolFailureKind::ToolError;
    bool operator==(const ToolFailure&) const = default;
};

EscalationSource escalation_source_of(ToolFailureKind kind);

// None when the result is not a failure.
std::optional<ToolFailure> classify_tool_failure(std::string_view tool_name, std::string_view result);

}  // namespace brisken
