#include "safety/web_address.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace brisken {
namespace {

const std::string empty_or_invalid = "Adresse web vide ou invalide.";
const std::string invalid = "Adresse web invalide.";
const std::string credentials_or_scheme = "Seules les URL HTTP(S) sans identifiants intégrés sont autorisées.";
const std::string internal_address = "Cette adresse réseau interne ou invalide n’est pas autorisée.";

// Google Cloud's instance-metadata service, reachable by name inside its virtual machines.
constexpr std::string_view metadata_host = "metadata.google.internal";

// A range matches when the first byte equals a, the second lies within b_low..b_high inclusive and
// the third equals c unless c is -1; the fourth byte is never compared.
struct Ipv4Range {
    std::uint8_t a;
    std::uint8_t b_low, b_high;  // second byte range
    int c;                       // third byte, or -1 for any
};

// Non-public IPv4 ranges, by their leading bytes; a >= 224 is handled apart.
constexpr Ipv4Range non_public_ipv4[] = {
    {0, 0, 255, -1},      // 0.0.0.0/8
    {10, 0, 255, -1},     // 10.0.0.0/8
    {100, 64, 127, -1},   // 100.64.0.0/10
    {127, 0, 255, -1},    // 127.0.0.0/8
    {169, 254, 254, -1},  // 169.254.0.0/16
    {172, 16, 31, -1},    // 172.16.0.0/12
    {192, 0, 0, -1},      // 192.0.0.0/16, which holds 192.0.0.0/24 and 192.0.2.0/24
    {192, 168, 168, -1},  // 192.168.0.0/16
    {198, 18, 19, -1},    // 198.18.0.0/15
    {198, 51, 51, 100},   // 198.51.100.0/24
    {203, 0, 0, 113},     // 203.0.113.0/24
};

// "<…>", "\"…\"" and "'…'" around a pasted address.
constexpr std::string_view wrapping_characters = "<>\"'";

bool has_forbidden_character(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = text::next_code_point(text, pos);
        // A white space or control character anywhere in the text refuses it, as does a backslash;
        // a space inside the address, not only at its ends, is enough.
        if (text::is_white_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'\\') return true;
    }
    return false;
}

// The authority as written, before any normalisation.
std::string_view written_authority(std::string_view address) {
    const std::size_t start = address.find("://");
    if (start == std::string_view::npos) return {};
    std::string_view rest = address.substr(start + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

bool is_loopback_literal(std::string_view authority) {
    for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"})
        if (authority == host || (authority.starts_with(host) && authority.substr(host.size()).starts_with(':')))
            return true;
    return false;
}

bool host_is_allowed(const url::Url& url, bool loopback_literal) {
    if (!url.host) return false;
    const url::Host& host = *url.host;
    switch (host.kind) {
        case url::Host::Kind::Domain: {
            // The name "localhost" passes only when the user wrote it literally; otherwise it
            // fails the dot rule below.
            if (host.name == "localhost" && loopback_literal) return true;
            // A final dot names the same host ("intranet.", "metadata.google.internal.").
            std::string_view name = host.name;
            while (name.ends_with('.')) name.remove_suffix(1);
            // A name needs an inner dot, so "intranet" or "printer" is refused; "intranet."
            // becomes "intranet" after trimming and is refused too; names ending in ".local" and
            // the metadata host in any case are refused as well.
            return name.find('.') != std::string_view::npos && !text::equals_ignoring_ascii_case(name, metadata_host) &&
                   !name.ends_with(".local");
        }
        case url::Host::Kind::Ipv4: return is_public_ip(host.ipv4) || (loopback_literal && is_loopback_host(url));
        case url::Host::Kind::Ipv6: return is_public_ip(host.ipv6) || (loopback_literal && is_loopback_host(url));
        case url::Host::Kind::Opaque:
        case url::Host::Kind::Empty: return false;
    }
    // Reached only for a kind value outside the listed ones.
    return false;
}

}  // namespace

std::expected<std::string, std::string> validate_web_url(std::string_view raw) {
    const std::string decoded = text::decode_lossy(raw);
    std::string_view address = text::trim(decoded);
    while (!address.empty() && wrapping_characters.find(address.front()) != std::string_view::npos)
        address.remove_prefix(1);
    while (!address.empty() && wrapping_characters.find(address.back()) != std::string_view::npos)
        address.remove_suffix(1);
    if (address.empty() || has_forbidden_character(address)) return std::unexpected(empty_or_invalid);

    const std::string full = address.find("://") == std::string_view::npos ? "https://" + std::string(address)
                                                                           : std::string(address);
    auto url = url::parse(full);
    if (!url) return std::unexpected(invalid);

    const std::string_view authority = written_authority(full);
    if ((url->scheme != "http" && url->scheme != "https") || authority.find('@') != std::string_view::npos ||
        !url->username.empty() || !url->password.empty())
        return std::unexpected(credentials_or_scheme);

    if (!host_is_allowed(*url, is_loopback_literal(authority))) return std::unexpected(internal_address);
    // The parser's serialisation is returned, not the text the user gave.
    return url->serialize();
}

bool is_public_ip(const url::Ipv4& address) {
    const auto [a, b, c, d] = address;
    if (a >= 224) return false;
    return std::none_of(std::begin(non_public_ipv4), std::end(non_public_ipv4), [&](const Ipv4Range& range) {
        return a == range.a && b >= range.b_low && b <= range.b_high && (range.c < 0 || c == range.c);
    });
}

bool is_public_ip(const url::Ipv6& address) {
    const std::uint16_t first = address[0], second = address[1];
    // Only 2000::/3 can pass, so ::1, fe80::, fc00:: and every IPv4-mapped ::ffff: address are
    // refused here.
    if ((first & 0xE000) != 0x2000) return false;              // outside 2000::/3
    if (first == 0x2002) return false;                         // 6to4
    // Second pieces 0x0000 to 0x01FF under 2001 cover 2001::/23.
    if (first == 0x2001 && second <= 0x01FF) return false;     // 2001::/23
    if (first == 0x2001 && second == 0x0DB8) return false;     // documentation
    return true;
}

bool is_public_ip(const sockaddr& address) {
    // `address` is the head of a whole sockaddr_in or sockaddr_in6, as the resolver gives it.
    if (address.sa_family == AF_INET) {
        sockaddr_in v4{};
        // Copying into a full struct avoids reading the caller's object through a different struct
        // type.
        std::memcpy(&v4, &address, sizeof v4);
        url::Ipv4 bytes{};
        // sin_addr holds its bytes in network order, the same a.b.c.d order as url::Ipv4.
        std::memcpy(bytes.data(), &v4.sin_addr, 4);
        return is_public_ip(bytes);
    }
    if (address.sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, &address, sizeof v6);
        url::Ipv6 pieces{};
        for (int i = 0; i < 8; ++i)
            pieces[i] = static_cast<std::uint16_t>(v6.sin6_addr.s6_addr[2 * i] << 8 | v6.sin6_addr.s6_addr[2 * i + 1]);
        return is_public_ip(pieces);
    }
    // Any other family, such as a Unix-domain address, counts as not public.
    return false;
}

bool is_loopback_host(const url::Url& url) {
    if (!url.host) return false;
    switch (url.host->kind) {
        // Only the exact name "localhost" after parsing; other names that may resolve to loopback
        // do not count.
        case url::Host::Kind::Domain: return url.host->name == "localhost";
        case url::Host::Kind::Ipv4: return url.host->ipv4 == url::Ipv4{127, 0, 0, 1};
        case url::Host::Kind::Ipv6: return url.host->ipv6 == url::Ipv6{0, 0, 0, 0, 0, 0, 0, 1};
        default: return false;
    }
}

}  // namespace brisken
