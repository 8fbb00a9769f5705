#pragma once
// The gate every web address passes before the system fetches or opens it:
// plain http and https, no embedded credentials, no internal host. Loopback
// servers stay reachable, but only when the user writes the loopback host
// literally. Refusals are French texts that callers show unchanged.
#include <sys/socket.h>

#include <expected>
#include <string>
#include <string_view>

#include "platform/url.h"

namespace brisken {

// The address in its normalised form, or one of the refusal texts.
std::expected<std::string, std::string> validate_web_url(std::string_view text);

// Whether an address may be reached from the public Internet (private,
// loopback, link-local, documentation, benchmark, multicast and reserved
// ranges are not; neither is an IPv4-mapped IPv6 address).
bool is_public_ip(const url::Ipv4& address);
bool is_public_ip(const url::Ipv6& address);
// A resolver's answer; families other than IPv4 and IPv6 are not public.
bool is_public_ip(const sockaddr& address);

// "localhost", 127.0.0.1 or ::1 exactly (no other 127.x.y.z address).
bool is_loopback_host(const url::Url& url);

}  // namespace brisken
