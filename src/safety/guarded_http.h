#pragma once
// The one way the system fetches an arbitrary web address (page tools, site
// analysis, the agent's HTTP tool, MCP servers over HTTP). curl runs as a
// child with its settings on standard input; around it the guard keeps the
// request on the public Internet: every address is validated, every domain
// resolved in advance and refused when any of its addresses is internal,
// curl pinned to the address examined, redirects followed by the guard itself
// (each hop checked again), all under one time budget and one size cap.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/chan.h"
#include "platform/url.h"

namespace brisken {

struct WebResponse {
    std::string final_url;     // the normalised URL that produced the final response
    std::uint16_t status = 0;  // 0 when curl reported none
    std::string content_type;  // empty when there was none
    std::string headers;       // the final header block, status line first
    std::string body;          // decoded as UTF-8, invalid sequences replaced
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One address a name resolves to, with the port asked for.
struct ResolvedAddress {
    std::variant<url::Ipv4, url::Ipv6> ip;
    std::uint16_t port = 0;
};

using ResolveOutcome = std::expected<std::vector<ResolvedAddress>, std::string>;

// The body of a lookup thread: resolves (host, port) with the system
// resolver and sends the addresses, in the resolver's order, or its error,
// once. Never blocks on the channel: an answer nobody waits for is dropped.
void resolve_host_addresses(std::string host, std::uint16_t port, chan::Sender<ResolveOutcome> done);

// Who answers the name pre-check; tests hand in their own.
using HostResolver = std::function<void(std::string host, std::uint16_t port, chan::Sender<ResolveOutcome> done)>;

inline constexpr std::size_t guarded_output_cap = 8'500'000;
inline constexpr int max_guarded_redirects = 5;

// An HTTP error status (4xx, 5xx) is a response, not a failure; every
// failure is one French text.
std::expected<WebResponse, std::string> guarded_http_request(std::string_view url, std::string_view method,
                                                             const HttpHeaders& headers,
                                                             const std::optional<std::string>& body,
                                                             std::uint64_t budget_seconds,
                                                             const HostResolver& resolver = resolve_host_addresses);

// (header block, rest) of a response, interim 1xx blocks skipped.
std::expected<std::pair<std::string, std::string>, std::string> split_http_head(std::string_view text);

// "Requête web impossible : {}"
std::string web_request_error_text(std::string_view system_error);

}  // namespace brisken
