#include "safety/web_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

namespace brisken {
namespace {

const std::string empty_or_invalid = "Adresse web vide ou invalide.";
const std::string invalid = "Adresse web invalide.";
const std::string credentials = "Seules les URL HTTP(S) sans identifiants intégrés sont autorisées.";
const std::string internal = "Cette adresse réseau interne ou invalide n’est pas autorisée.";

struct AddressCase {
    std::string input;
    std::string accepted;  // the normalised address, or "" when refused
    std::string refusal;   // the exact refusal text when refused
};

TEST(ValidateWebUrl, accepts_public_addresses_in_normalised_form_and_refuses_the_rest_with_exact_texts) {
    const AddressCase cases[] = {
        // No scheme, wrapping, case and empty path.
        {"example.com", "https://example.com/", ""},
        {"example.com/docs?q=1", "https://example.com/docs?q=1", ""},
        {"<HTTPS://Example.COM>", "https://example.com/", ""},
        {"\"https://Example.COM\"", "https://example.com/", ""},
        {"'https://Example.COM'", "https://example.com/", ""},
        {"<'\"https://example.com/a\"'>", "https://example.com/a", ""},
        {"  \xE2\x80\x83https://example.com/a\n", "https://example.com/a", ""},
        {"http://b\xC3\xBC" "cher.de", "http://xn--bcher-kva.de/", ""},
        {"https://example.com:443/x", "https://example.com/x", ""},
        {"https://example.com/a/../b#top", "https://example.com/b#top", ""},
        // Scheme and credentials.
        {"ftp://example.com/", "", credentials},
        {"file:///etc/passwd", "", credentials},
        {"javascript://example.com/%0Aalert(1)", "", credentials},
        {"https://user:pass@example.com/", "", credentials},
        {"https://user@example.com/", "", credentials},
        {"https://@example.com/", "", credentials},
        {"http://localhost@evil.com/", "", credentials},
        {"https://user@localhost:3000/", "", credentials},
        {"https://example.com/@me", "https://example.com/@me", ""},
        {"https://example.com/?mail=a@b.c", "https://example.com/?mail=a@b.c", ""},
        {"http://evil.com#@localhost", "http://evil.com/#@localhost", ""},
        // Loopback written literally.
        {"localhost", "https://localhost/", ""},
        {"http://localhost", "http://localhost/", ""},
        {"http://localhost:3000/api", "http://localhost:3000/api", ""},
        {"http://localhost:", "http://localhost/", ""},
        {"http://127.0.0.1", "http://127.0.0.1/", ""},
        {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x", ""},
        {"http://[::1]", "http://[::1]/", ""},
        {"http://[::1]:8080/", "http://[::1]:8080/", ""},
        {"http://LOCALHOST:3000", "", internal},
        {"http://Localhost", "", internal},
        {"http://[0:0:0:0:0:0:0:1]", "", internal},
        {"http://127.1", "", internal},
        {"http://2130706433", "", internal},
        {"http://0x7f000001", "", internal},
        {"http://127.0.0.2", "", internal},
        // Internal addresses and names.
        {"http://10.0.0.1", "", internal},
        {"http://0.0.0.0", "", internal},
        {"http://169.254.169.254/latest/meta-data", "", internal},
        {"http://[fe80::1]", "", internal},
        {"http://[::]", "", internal},
        {"http://[::ffff:8.8.8.8]", "", internal},
        {"http://intranet", "", internal},
        {"http://intranet:8080/", "", internal},
        {"http://intranet./", "", internal},
        {"http://localhost./", "", internal},
        {"http://localhost\xE3\x80\x82/", "", internal},  // an ideographic full stop maps to "."
        {"http://\xE2\x91\xA0\xE2\x91\xA1\xE2\x91\xA6.0.0.1/", "", internal},  // circled digits: 127.0.0.1
        {"http://printer.local", "", internal},
        {"http://printer.local./", "", internal},
        {"http://metadata.google.internal/computeMetadata/v1/", "", internal},
        {"http://METADATA.GOOGLE.INTERNAL", "", internal},
        {"http://metadata.google.internal./", "", internal},
        {"http://192.0.32.10", "", internal},
        {"http://192.0.2.1", "", internal},
        {"http://100.64.0.1", "", internal},
        {"http://100.128.0.1", "http://100.128.0.1/", ""},
        {"http://8.8.8.8", "http://8.8.8.8/", ""},
        {"http://[2606:4700::1111]", "http://[2606:4700::1111]/", ""},
        // Characters that are never part of an address.
        {"", "", empty_or_invalid},
        {"   ", "", empty_or_invalid},
        {"<>", "", empty_or_invalid},
        {"\"''\"", "", empty_or_invalid},
        {"https://exa mple.com", "", empty_or_invalid},
        {"https://example.com/a b", "", empty_or_invalid},
        {"https://example.com/\tx", "", empty_or_invalid},
        {"https://example.com\\evil.com", "", empty_or_invalid},
        {"https://example.com/\x7F", "", empty_or_invalid},
        {"https://example.com/\xC2\x85x", "", empty_or_invalid},
        {"https://example.com/\xC2\x85", "https://example.com/", ""},  // U+0085 is white space: trimmed
        {"https://example.com/\xC2\x9F", "", empty_or_invalid},
        {"< https://example.com >", "", empty_or_invalid},
        // Addresses the parser refuses.
        {"https://", "", invalid},
        {"https://[::1", "", invalid},
        {"http://256.1.1.1", "", invalid},
        {"http://127.0.0.1:99999", "", invalid},
        {"javascript:alert(1)", "", invalid},
        {"https://ex%20ample.com", "", invalid},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.input);
        const auto checked = validate_web_url(c.input);
        if (!c.accepted.empty()) {
            EXPECT_EQ(checked ? *checked : "refused: " + checked.error(), c.accepted);
        } else {
            EXPECT_EQ(checked ? "accepted: " + *checked : checked.error(), c.refusal);
        }
    }
}

TEST(IsPublicIp, ipv4_ranges_and_their_edges) {
    struct Case {
        url::Ipv4 address;
        bool is_public;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, false},       {{0, 255, 255, 255}, false}, {{1, 0, 0, 0}, true},
        {{9, 255, 255, 255}, true},  {{10, 0, 0, 1}, false},      {{11, 0, 0, 1}, true},
        {{100, 63, 255, 255}, true}, {{100, 64, 0, 0}, false},    {{100, 127, 255, 255}, false},
        {{100, 128, 0, 1}, true},    {{127, 0, 0, 1}, false},     {{127, 255, 0, 1}, false},
        {{169, 254, 1, 1}, false},   {{169, 253, 1, 1}, true},    {{169, 255, 1, 1}, true},
        {{172, 15, 0, 1}, true},     {{172, 16, 0, 1}, false},    {{172, 31, 255, 255}, false},
        {{172, 32, 0, 1}, true},     {{192, 0, 0, 1}, false},     {{192, 0, 2, 1}, false},
        {{192, 0, 32, 10}, false},   {{192, 1, 0, 1}, true},      {{192, 168, 1, 1}, false},
        {{192, 169, 1, 1}, true},    {{198, 17, 0, 1}, true},     {{198, 18, 0, 1}, false},
        {{198, 19, 255, 1}, false},  {{198, 20, 0, 1}, true},     {{198, 51, 100, 7}, false},
        {{198, 51, 101, 7}, true},   {{203, 0, 113, 9}, false},   {{203, 0, 114, 9}, true},
        {{223, 255, 255, 255}, true}, {{224, 0, 0, 1}, false},    {{255, 255, 255, 255}, false},
        {{8, 8, 8, 8}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(url::serialize_ipv4(c.address));
        EXPECT_EQ(is_public_ip(c.address), c.is_public);
    }
}

TEST(IsPublicIp, ipv6_is_public_only_in_global_unicast_outside_special_blocks) {
    struct Case {
        std::string text;
        bool is_public;
    };
    const Case cases[] = {
        {"2606:4700::1111", true}, {"2a00:1450::1", true},   {"3fff:ffff::1", true},
        {"2001:200::1", true},     {"2001:1ff::1", false},   {"2001::1", false},
        {"2001:db8::1", false},    {"2001:db9::1", true},    {"2002::1", false},
        {"2003::1", true},         {"::", false},            {"::1", false},
        {"::ffff:8.8.8.8", false}, {"fc00::1", false},       {"fd12::1", false},
        {"fe80::1", false},        {"ff02::1", false},       {"1fff::1", false},
        {"4000::1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = url::parse_ipv6(c.text);
        ASSERT_TRUE(address);
        EXPECT_EQ(is_public_ip(*address), c.is_public);

        sockaddr_in6 resolved{};
        resolved.sin6_family = AF_INET6;
        ASSERT_EQ(inet_pton(AF_INET6, c.text.c_str(), &resolved.sin6_addr), 1);
        EXPECT_EQ(is_public_ip(reinterpret_cast<const sockaddr&>(resolved)), c.is_public);
    }
}

TEST(IsPublicIp, resolver_answers_are_judged_like_parsed_addresses) {
    for (const auto& [text, expected] : {std::pair{"93.184.216.34", true}, {"192.168.0.1", false}, {"127.0.0.1", false}}) {
        sockaddr_in resolved{};
        resolved.sin_family = AF_INET;
        ASSERT_EQ(inet_pton(AF_INET, text, &resolved.sin_addr), 1);
        EXPECT_EQ(is_public_ip(reinterpret_cast<const sockaddr&>(resolved)), expected) << text;
    }
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_FALSE(is_public_ip(other));
}

TEST(IsLoopbackHost, names_only_localhost_127_0_0_1_and_ipv6_loopback) {
    for (const auto& [text, expected] : {std::pair{"http://localhost/", true},
                                         {"http://LocalHost:8080/", true},
                                         {"http://127.0.0.1/", true},
                                         {"http://[::1]/", true},
                                         {"http://127.0.0.2/", false},
                                         {"http://localhost.example.com/", false},
                                         {"http://[::ffff:127.0.0.1]/", false},
                                         {"http://example.com/", false}}) {
        const auto url = url::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(is_loopback_host(*url), expected) << text;
    }
}

}  // namespace
}  // namespace brisken
