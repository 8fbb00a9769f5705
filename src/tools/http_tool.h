#pragma once
// The agent's HTTP call to a public address, typically a JSON API. Reading
// (GET and HEAD without a body) is free in every mode; anything that could
// change something on the other side needs mode "auto" and a user at the
// machine. The guarded client enforces the address, redirect, size and time
// rules; this tool decides what is sent and how the answer reads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "safety/guarded_http.h"
#include "tools/services.h"

namespace brisken {

inline constexpr std::array<std::string_view, 6> http_tool_methods = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};
inline constexpr std::uint64_t http_tool_budget_seconds = 20;
inline constexpr std::size_t http_tool_shown_chars = 12'000;

// `method` is trimmed and upper-cased (empty means GET); an empty body is no
// body. A status of 400 or more is an error text. `resolver` answers the
// guard's name lookups; only tests hand in another.
ToolResult http_request(std::string_view mode, std::string_view url, std::string_view method, std::string_view body,
                        const HostResolver& resolver = resolve_host_addresses);

}  // namespace brisken
