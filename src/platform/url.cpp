/*
 * Parses absolute URLs in one forward pass and writes them back. parse trims the input, reads the
 * scheme, splits off the fragment and then the query, and lets the scheme decide whether an
 * authority follows. parse_authority and parse_host fill the host; for special schemes that means
 * percent-decoding, IDNA conversion through libidn2 and the IPv4 test, while parse_path resolves
 * dot segments. Each component is percent-encoded with the set its position calls for, so Url
 * fields hold encoded text and serialize only joins them.
 */
#include "platform/url.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <vector>

#include "platform/text.h"

namespace brisken::url {
namespace {

// A scheme the standard treats as special, with its default port; file has none.
struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> port;
};

constexpr SpecialScheme special_schemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only meaningful for a character that passed is_ascii_hex or is_ascii_digit; OR-ing 0x20 folds
// 'A'..'F' to lower case.
int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

std::unexpected<std::string> failure(std::string_view reason) { return std::unexpected(std::string(reason)); }

// Bytes the standard adds to each set on top of the previous one.
constexpr std::string_view added_to_set[] = {
    "",                  // C0Control: controls and non-ASCII only
    " \"<>`",            // Fragment
    " \"#<>",            // Query (built on C0Control, not on Fragment)
    "'",                 // SpecialQuery
    "?^`{}",             // Path (built on Query)
    "/:;=@[\\]^|",       // Userinfo
    "$%&+,",             // Component
};

// added_to_set is indexed by the enum's value, so its order must match EncodeSet. Bytes below 0x20
// and above 0x7E (DEL and all non-ASCII) are in every set. Other bytes are looked up in the
// additions each set inherits, so '|' is encoded under Userinfo and Component but not under Path.
bool in_encode_set(unsigned char byte, EncodeSet set) {
    if (byte < 0x20 || byte > 0x7E) return true;
    const auto holds = [byte](EncodeSet s) {
        return added_to_set[static_cast<int>(s)].find(static_cast<char>(byte)) != std::string_view::npos;
    };
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: return holds(EncodeSet::Fragment);
        case EncodeSet::Query: return holds(EncodeSet::Query);
        // SpecialQuery and Path build on Query, not on Fragment, so '`' is encoded in a path but
        // left alone in a query.
        case EncodeSet::SpecialQuery: return holds(EncodeSet::Query) || holds(EncodeSet::SpecialQuery);
        case EncodeSet::Path: return holds(EncodeSet::Query) || holds(EncodeSet::Path);
        case EncodeSet::Userinfo:
            return holds(EncodeSet::Query) || holds(EncodeSet::Path) || holds(EncodeSet::Userinfo);
        case EncodeSet::Component:
            return holds(EncodeSet::Query) || holds(EncodeSet::Path) || holds(EncodeSet::Userinfo) ||
                   holds(EncodeSet::Component);
    }
    return true;
}

// Code points that no host may hold; a domain also refuses '%', controls and DEL.
constexpr std::string_view forbidden_host_bytes = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17);

// The view carries an explicit length of 17, so the NUL byte is one of the forbidden characters
// rather than an end marker.
bool has_forbidden_host_byte(std::string_view host) {
    return host.find_first_of(forbidden_host_bytes) != std::string_view::npos;
}

bool has_forbidden_domain_byte(std::string_view domain) {
    if (has_forbidden_host_byte(domain)) return true;
    return std::any_of(domain.begin(), domain.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x1F || byte == '%' || byte == 0x7F;
    });
}

// Always returns at least one part: "a..b" gives "a", "", "b" and an empty text gives one empty
// part, so callers may call back() without checking.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// One part of an IPv4 address in decimal, octal ("017") or hexadecimal ("0x1f").
// Values past 2^32 are only remembered as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    // Empty parts fail. A leading "0x" picks base 16, and a leading 0 with more digits picks base
    // 8; "0x" alone leaves an empty part and reads as 0.
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const bool valid = radix == 16 ? is_ascii_hex(c) : radix == 8 ? (c >= '0' && c <= '7') : is_ascii_digit(c);
        if (!valid) return std::nullopt;
        // Clamping at 2^40 keeps long parts from overflowing while keeping the value above every
        // limit parse_ipv4 accepts.
        value = std::min<std::uint64_t>(value * radix + hex_value(c), std::uint64_t{1} << 40);
    }
    return value;
}

// Decides whether a special host must be an IPv4 address. One trailing dot is ignored, and the
// last label counts when it is all digits or parses as a number; "example.0x1f" counts,
// "example.com" does not.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// UTS 46 processing as the standard asks for; plain ASCII names without a
// punycode label only need lower-casing.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    // Pure ASCII with no "xn--" label skips libidn2 and is only lower-cased. Anything else,
    // including punycode labels that must be checked, goes through non-transitional processing
    // with NFC input.
    if (is_ascii(domain)) {
        std::string lowered = text::ascii_lower(domain);
        const auto labels = split(lowered, '.');
        const bool has_punycode =
            std::any_of(labels.begin(), labels.end(), [](std::string_view label) { return label.starts_with("xn--"); });
        if (!has_punycode) return lowered;
    }
    char* converted = nullptr;
    const int rc = idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    // libidn2 allocates the result, and it is released on both paths; an empty result counts as
    // failure.
    if (rc != IDN2_OK || !converted) {
        idn2_free(converted);
        return std::nullopt;
    }
    std::string ascii(converted);
    idn2_free(converted);
    if (ascii.empty()) return std::nullopt;
    return text::ascii_lower(ascii);
}

std::expected<Host, std::string> parse_host(std::string_view input, bool special) {
    Host host;
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return failure("invalid IPv6 address");
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return failure("invalid IPv6 address");
        host.kind = Host::Kind::Ipv6;
        host.ipv6 = *address;
        return host;
    }
    // Non-special hosts stay opaque: only forbidden characters are refused, and controls and
    // non-ASCII bytes are percent-encoded.
    if (!special) {
        if (has_forbidden_host_byte(input)) return failure("invalid host");
        host.kind = input.empty() ? Host::Kind::Empty : Host::Kind::Opaque;
        host.name = percent_encode(input, EncodeSet::C0Control);
        return host;
    }
    // Special hosts are percent-decoded first, so "%41.com" ends up as "a.com". The decoded bytes
    // must be valid UTF-8 before IDNA, and forbidden bytes are checked on the ASCII result.
    const std::string domain = percent_decode(input);
    if (!text::is_valid_utf8(domain)) return failure("invalid host");
    auto ascii = domain_to_ascii(domain);
    if (!ascii || has_forbidden_domain_byte(*ascii)) return failure("invalid host");
    if (ends_in_a_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address) return failure("invalid IPv4 address");
        host.kind = Host::Kind::Ipv4;
        host.ipv4 = *address;
        return host;
    }
    host.kind = Host::Kind::Domain;
    host.name = std::move(*ascii);
    return host;
}

bool is_single_dot(std::string_view segment) {
    return segment == "." || text::equals_ignoring_ascii_case(segment, "%2e");
}

// Dots may be written as "%2e" in either case, so "%2E%2e" counts as "..".
bool is_double_dot(std::string_view segment) {
    for (std::string_view form : {"..", ".%2e", "%2e.", "%2e%2e"})
        if (text::equals_ignoring_ascii_case(segment, form)) return true;
    return false;
}

bool is_separator(char c, bool special) { return c == '/' || (special && c == '\\'); }

// The segments of a hierarchical path, "." and ".." resolved, each encoded.
std::string parse_path(std::string_view input, bool special) {
    // An empty path is "/" for special schemes and stays empty otherwise. Only one leading
    // separator is dropped, so any further ones give empty segments.
    if (input.empty()) return special ? "/" : "";
    if (is_separator(input.front(), special)) input.remove_prefix(1);
    std::vector<std::string> segments;
    for (;;) {
        std::size_t end = 0;
        while (end < input.size() && !is_separator(input[end], special)) ++end;
        const std::string_view segment = input.substr(0, end);
        const bool last = end == input.size();
        // ".." removes the previous segment but never climbs above the root. As the last segment,
        // it and "." leave an empty segment so the path ends in '/'; "/a/b/.." gives "/a/" and
        // "/a/./b" gives "/a/b".
        if (is_double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            // For special schemes a backslash is a separator, so it never reaches a segment and
            // the output uses only '/'.
            segments.push_back(percent_encode(segment, EncodeSet::Path));
        }
        if (last) break;
        input.remove_prefix(end + 1);
    }
    std::string path;
    for (const std::string& segment : segments) path += "/" + segment;
    return path;
}

// Userinfo, host and port of an authority text (without the leading slashes).
std::expected<void, std::string> parse_authority(std::string_view authority, Url& url) {
    // The last '@' ends the userinfo, so "a@b@host" has user "a%40b". The first ':' starts the
    // password, and any later ':' is kept as %3A.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const std::size_t colon = userinfo.find(':');
        url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos)
            url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
        authority.remove_prefix(at + 1);
        if (authority.empty()) return failure("missing host");
    }
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    // The port colon is the first ':' outside brackets, so the colons of "[::1]:8080" stay with
    // the host.
    for (std::size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        if (authority[i] == ':' && !in_brackets) colon = i;
    }
    const std::string_view host_text = authority.substr(0, colon);
    const bool special = url.is_special();
    if (host_text.empty() && (special || !url.username.empty() || !url.password.empty() ||
                              colon != std::string_view::npos))
        return failure("missing host");
    auto host = parse_host(host_text, special);
    if (!host) return std::unexpected(host.error());
    url.host = std::move(*host);

    if (colon == std::string_view::npos) return {};
    const std::string_view port_text = authority.substr(colon + 1);
    // An empty port after the colon is accepted and leaves no port.
    if (port_text.empty()) return {};
    if (!std::all_of(port_text.begin(), port_text.end(), is_ascii_digit)) return failure("invalid port");
    // Checking after each digit stops the value early; "65536" fails at its last digit. Leading
    // zeros are fine, so "0080" is port 80.
    std::uint32_t port = 0;
    for (char c : port_text) {
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return failure("invalid port");
    }
    if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    return {};
}

std::string without_tabs_and_newlines(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

// Strips every byte up to 0x20 at both ends; tabs and newlines inside are removed afterwards.
std::string_view trim_c0_and_space(std::string_view input) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    return input;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return std::any_of(std::begin(special_schemes), std::end(special_schemes),
                       [scheme](const SpecialScheme& s) { return s.name == scheme; });
}

// Unknown schemes and file give no default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const SpecialScheme& s : special_schemes)
        if (s.name == scheme) return s.port;
    return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::host_text() const { return host ? serialize_host(*host) : std::string(); }

// Joins the already encoded fields. A password alone still writes ":pw@" after an empty username.
std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host_text();
        if (port) out += fmt::format(":{}", *port);
    } else if (!opaque_path && path.starts_with("//")) {
        out += "/.";  // keeps the first empty segment from reading as an authority
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::expected<Url, std::string> parse(std::string_view raw) {
    const std::string input = without_tabs_and_newlines(trim_c0_and_space(raw));
    std::string_view rest = input;

    const std::size_t colon = rest.find(':');
    // The scheme must start with a letter and hold only letters, digits, '+', '-' and '.', and a
    // ':' must end it.
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(rest[0])) return failure("missing scheme");
    for (char c : rest.substr(0, colon))
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
            return failure("missing scheme");
    Url url;
    url.scheme = text::ascii_lower(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
    const bool special = url.is_special();

    // Fragment and query first: neither can hold the other's marker before it.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        url.query = percent_encode(rest.substr(question + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        rest = rest.substr(0, question);
    }

    const auto starts_with_two_separators = [&](std::string_view text) {
        return text.size() >= 2 && is_separator(text[0], special) && is_separator(text[1], special);
    };
    // file needs two separators for an authority. Other special schemes always have one, whatever
    // slashes follow (even none, as in "http:example.com"). Non-special schemes need a literal
    // "//".
    const bool has_authority = url.scheme == "file" ? starts_with_two_separators(rest)
                               : special            ? true
                                                    : rest.starts_with("//");
    if (has_authority) {
        std::size_t skip = 0;
        if (url.scheme == "file" || !special)
            skip = 2;
        else
            while (skip < rest.size() && is_separator(rest[skip], true)) ++skip;
        rest.remove_prefix(skip);
        std::size_t end = 0;
        while (end < rest.size() && !is_separator(rest[end], special)) ++end;
        const std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end);
        // An empty or "localhost" file host becomes the empty host. `host` is only read for a
        // non-empty authority, whose parse was already checked on the line before.
        if (url.scheme == "file") {
            auto host = parse_host(authority, true);
            if (!authority.empty() && !host) return std::unexpected(host.error());
            url.host = authority.empty() || (host->kind == Host::Kind::Domain && host->name == "localhost")
                           ? Host{}
                           : *host;
        } else if (auto ok = parse_authority(authority, url); !ok) {
            return std::unexpected(ok.error());
        }
    } else if (url.scheme == "file") {
        url.host = Host{};
    }

    // With no host and no leading '/', a non-special URL has an opaque path, such as "x@y" in
    // "mailto:x@y". It is kept as written apart from C0 and non-ASCII encoding, with no
    // dot-segment handling.
    if (!special && !url.host && !rest.starts_with('/')) {
        url.opaque_path = true;
        url.path = percent_encode(rest, EncodeSet::C0Control);
        return url;
    }
    url.path = parse_path(rest, special);
    return url;
}

std::string serialize_ipv4(const Ipv4& address) {
    return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of two or more zero pieces becomes "::".
    int best_start = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        // A run starting at piece 0 writes "::". Otherwise the previous piece already wrote one
        // ':', and one more completes "::". A run reaching piece 7 ends the loop, leaving a
        // trailing "::".
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7) out += ":";
    }
    return out;
}

std::string serialize_host(const Host& host) {
    switch (host.kind) {
        case Host::Kind::Ipv4: return serialize_ipv4(host.ipv4);
        case Host::Kind::Ipv6: return fmt::format("[{}]", serialize_ipv6(host.ipv6));
        case Host::Kind::Domain:
        case Host::Kind::Opaque: return host.name;
        case Host::Kind::Empty: return {};
    }
    return {};
}

// Allows up to four parts and one trailing dot. Every part but the last must fit a byte, and the
// last fills the remaining bytes, so with n parts it must be below 256^(5-n). "0x7f.1" puts 127 in
// the first byte and 1 in the low 24 bits, giving 127.0.0.1.
std::optional<Ipv4> parse_ipv4(std::string_view text) {
    auto parts = split(text, '.');
    // Only one trailing empty part is removed; "1..2" keeps its empty middle part, which then
    // fails.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t value = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
    return Ipv4{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// `piece` is the next 16-bit piece to fill and `compress` the piece where "::" stood. After
// reading, the pieces written after "::" are moved to the end, with zeros left between.
std::optional<Ipv6> parse_ipv6(std::string_view text) {
    Ipv6 address{};
    int piece = 0;
    int compress = -1;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    // A leading ':' must be the start of "::".
    if (at(0) == ':') {
        if (at(1) != ':') return std::nullopt;
        i = 2;
        compress = ++piece;
    }
    while (i < text.size()) {
        if (piece == 8) return std::nullopt;
        if (text[i] == ':') {
            if (compress != -1) return std::nullopt;
            ++i;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits form a piece. A fifth is left unread and then fails as an
        // unexpected character.
        while (length < 4 && is_ascii_hex(at(i))) {
            value = value * 16 + static_cast<unsigned>(hex_value(text[i]));
            ++i;
            ++length;
        }
        // On a '.' the digits just read are re-read as the first decimal number of the IPv4 tail.
        if (at(i) == '.') {
            // An IPv4 tail fills the last two pieces.
            if (length == 0 || piece > 6) return std::nullopt;
            i -= length;
            int numbers_seen = 0;
            while (i < text.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (text[i] != '.' || numbers_seen >= 4) return std::nullopt;
                    ++i;
                }
                if (!is_ascii_digit(at(i))) return std::nullopt;
                while (is_ascii_digit(at(i))) {
                    const int digit = text[i] - '0';
                    // Each number is 0..255 with no leading zero; a 0 followed by another digit
                    // fails.
                    if (ipv4_piece == -1)
                        ipv4_piece = digit;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + digit;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++i;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        // A ':' after a piece must be followed by more text, so a single trailing ':' fails, as
        // does any other character.
        if (at(i) == ':') {
            ++i;
            if (i >= text.size()) return std::nullopt;
        } else if (i < text.size()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    // For "1::2", piece 0 is 1, "::" sets compress to 2, and 2 lands in piece 2; one swap moves it
    // to piece 7, giving 1:0:0:0:0:0:0:2. Without "::" exactly eight pieces are required.
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

// Each byte in the set becomes '%' plus two upper-case hex digits. Multi-byte UTF-8 is encoded
// byte by byte, so "é" becomes "%C3%A9" in every set.
std::string percent_encode(std::string_view bytes, EncodeSet set) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (in_encode_set(byte, set))
            out += fmt::format("%{:02X}", byte);
        else
            out += c;
    }
    return out;
}

// The test i + 2 < size keeps both digits in range. The result may hold any byte, including NUL
// and invalid UTF-8.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace brisken::url
