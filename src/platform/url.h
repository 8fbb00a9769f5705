#pragma once
// Absolute URLs as the WHATWG URL Standard parses and writes them: scheme and
// host lower-cased, default ports dropped, "." and ".." segments resolved,
// internationalised host names in their ASCII (punycode) form, and each
// component percent-encoded as the standard asks. Relative references and
// the Windows drive-letter quirks of file URLs are not handled.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brisken::url {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint16_t, 8>;  // eight 16-bit pieces, most significant first

struct Host {
    enum class Kind { Domain, Ipv4, Ipv6, Opaque, Empty };
    Kind kind = Kind::Empty;
    std::string name;  // Domain: ASCII, lower-case; Opaque: percent-encoded text
    Ipv4 ipv4{};
    Ipv6 ipv6{};
};

struct Url {
    std::string scheme;    // lower-case, without ':'
    std::string username;  // percent-encoded
    std::string password;  // percent-encoded
    std::optional<Host> host;
    std::optional<std::uint16_t> port;  // absent when not written or the scheme's default
    std::string path;                   // serialised: "/a/b", "" or, for an opaque path, "x@y"
    bool opaque_path = false;           // "mailto:x@y": not a list of segments
    std::optional<std::string> query;     // without '?'
    std::optional<std::string> fragment;  // without '#'

    bool is_special() const;
    std::string host_text() const;  // "example.com", "[::1]"; "" without a host
    std::string serialize() const;  // the whole URL
};

// Parses an absolute URL. The error is a short English reason.
std::expected<Url, std::string> parse(std::string_view input);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The host as a URL writes it (IPv6 in brackets, compressed).
std::string serialize_host(const Host& host);
std::string serialize_ipv4(const Ipv4& address);
std::string serialize_ipv6(const Ipv6& address);  // without brackets

// The standard's host parsers: dotted, hexadecimal, octal and shortened IPv4
// forms ("0x7f.1", "2130706433"); IPv6 with "::" and an embedded IPv4 tail.
std::optional<Ipv4> parse_ipv4(std::string_view text);
std::optional<Ipv6> parse_ipv6(std::string_view text);  // without brackets

// The percent-encode sets of the standard, each a superset of the one before.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };
std::string percent_encode(std::string_view bytes, EncodeSet set);
// "%41" becomes "A"; a '%' not followed by two hexadecimal digits stays.
std::string percent_decode(std::string_view text);

}  // namespace brisken::url
