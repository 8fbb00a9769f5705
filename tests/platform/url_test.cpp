#include "platform/url.h"

#include <gtest/gtest.h>

#include <string>

namespace brisken::url {
namespace {

struct ParseCase {
    std::string input;
    std::string expected;  // the serialised URL, or "" when parsing fails
};

void check_cases(std::initializer_list<ParseCase> cases) {
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.input);
        const auto parsed = parse(c.input);
        if (c.expected.empty())
            EXPECT_FALSE(parsed) << parsed->serialize();
        else if (!parsed)
            ADD_FAILURE() << parsed.error();
        else
            EXPECT_EQ(parsed->serialize(), c.expected);
    }
}

TEST(UrlParse, normalises_scheme_host_port_and_empty_path) {
    check_cases({
        {"https://Example.COM", "https://example.com/"},
        {"HTTP://example.com:80/a", "http://example.com/a"},
        {"https://example.com:443", "https://example.com/"},
        {"https://example.com:0443/", "https://example.com/"},
        {"http://example.com:443/", "http://example.com:443/"},
        {"https://example.com:8080/x", "https://example.com:8080/x"},
        {"https://example.com:/x", "https://example.com/x"},
        {"ftp://files.example.com:21/x", "ftp://files.example.com/x"},
        {"  \x01https://example.com/ \x1F", "https://example.com/"},
        {"ht\ttps://exa\nmple.com/p\rath", "https://example.com/path"},
        {"https:example.com", "https://example.com/"},
        {"https:///\\example.com/a", "https://example.com/a"},
        {"https://example.com?#", "https://example.com/?#"},
    });
}

TEST(UrlParse, resolves_dot_segments_and_backslashes_in_special_paths) {
    check_cases({
        {"https://example.com/a/./b/../c", "https://example.com/a/c"},
        {"https://example.com/a/%2e%2E/b", "https://example.com/b"},
        {"https://example.com/a/.%2e", "https://example.com/"},
        {"https://example.com/../../x", "https://example.com/x"},
        {"https://example.com/a/.", "https://example.com/a/"},
        {"https://example.com\\a\\b", "https://example.com/a/b"},
        {"foo://host/a\\b/../c", "foo://host/c"},
        {"https://example.com/a//b", "https://example.com/a//b"},
    });
}

TEST(UrlParse, percent_encodes_each_component_with_its_own_set) {
    check_cases({
        {"https://example.com/\xC3\xA4 b\"<>`{}^?q=\xC3\xA4 b'\"<>#f \xC3\xA4`\"<>",
         "https://example.com/%C3%A4%20b%22%3C%3E%60%7B%7D%5E?q=%C3%A4%20b%27%22%3C%3E#f%20%C3%A4%60%22%3C%3E"},
        {"foo://host/?q='", "foo://host/?q='"},
        {"https://example.com/already%20encoded%zz", "https://example.com/already%20encoded%zz"},
        {"https://a.com/p?x=1#frag#more?", "https://a.com/p?x=1#frag#more?"},
        {"https://u s:p@ss:w@example.com/", "https://u%20s:p%40ss%3Aw@example.com/"},
        {"https://:@example.com/", "https://example.com/"},
    });
}

TEST(UrlParse, converts_internationalised_host_names_to_ascii) {
    check_cases({
        {"https://b\xC3\xBC" "cher.de/", "https://xn--bcher-kva.de/"},
        {"https://B\xC3\x9C" "CHER.de", "https://xn--bcher-kva.de/"},
        {"https://XN--BCHER-KVA.de", "https://xn--bcher-kva.de/"},
        {"https://b%C3%BCcher.de", "https://xn--bcher-kva.de/"},
        {"https://exa%41mple.com", "https://exaample.com/"},
        {"https://xn--invalid-.com", ""},
        {"https://%FF.com", ""},
    });
}

TEST(UrlParse, reads_every_ipv4_form_and_refuses_numbers_that_do_not_fit) {
    check_cases({
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://0177.0.0.1", "http://127.0.0.1/"},
        {"http://127.1", "http://127.0.0.1/"},
        {"http://1.2.3.4.", "http://1.2.3.4/"},
        {"http://0x", "http://0.0.0.0/"},
        {"http://4294967295", "http://255.255.255.255/"},
        {"http://4294967296", ""},
        {"http://256.0.0.1", ""},
        {"http://1.2.3.4.5", ""},
        {"http://example.123", ""},
        {"http://09.1.1.1", ""},
        {"http://1.2.3.4x", "http://1.2.3.4x/"},
    });
}

TEST(UrlParse, reads_ipv6_addresses_and_writes_them_compressed) {
    check_cases({
        {"https://[::1]:8080/", "https://[::1]:8080/"},
        {"https://[0:0:0:0:0:0:0:1]", "https://[::1]/"},
        {"https://[2001:DB8::FFFF:1.2.3.4]", "https://[2001:db8::ffff:102:304]/"},
        {"https://[::ffff:127.0.0.1]", "https://[::ffff:7f00:1]/"},
        {"https://[1:0:0:2:0:0:0:3]", "https://[1:0:0:2::3]/"},
        {"https://[1:0:0:1:0:0:1:1]", "https://[1::1:0:0:1:1]/"},
        {"https://[1:2:3:4:5:6:7:0]", "https://[1:2:3:4:5:6:7:0]/"},
        {"https://[::]", "https://[::]/"},
        {"https://[::1", ""},
        {"https://[1::2::3]", ""},
        {"https://[1:2:3:4:5:6:7:8:9]", ""},
        {"https://[12345::]", ""},
        {"https://[::1.2.3.04]", ""},
        {"https://[::1.2.3]", ""},
        {"https://[1:]", ""},
    });
}

TEST(UrlParse, refuses_what_has_no_scheme_host_or_valid_port) {
    check_cases({
        {"example.com", ""},
        {"1http://x", ""},
        {"://x", ""},
        {"ht tp://x", ""},
        {"https://", ""},
        {"https://user@/", ""},
        {"https://:8080/", ""},
        {"https://exa mple.com", ""},
        {"https://ex%20ample.com", ""},
        {"https://a<b.com", ""},
        {"https://example.com:65536/", ""},
        {"https://example.com:8a/", ""},
        {"https://example.com:-1/", ""},
    });
}

TEST(UrlParse, handles_non_special_and_file_schemes) {
    check_cases({
        {"mailto:Someone@Example.com?subject=a b", "mailto:Someone@Example.com?subject=a%20b"},
        {"foo://Host/a b", "foo://Host/a%20b"},
        {"foo://host", "foo://host"},
        {"foo:///x", "foo:///x"},
        {"foo:/a/../b", "foo:/b"},
        {"foo://a b/", ""},
        {"file:///etc/hosts", "file:///etc/hosts"},
        {"file://localhost/etc", "file:///etc"},
        {"FILE://Server/share", "file://server/share"},
        {"file:relative", "file:///relative"},
    });
}

TEST(UrlParse, exposes_the_components) {
    const auto url = parse("HTTPS://us%65r:pa%3Ass@[::1]:8443/a/b?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "us%65r");
    EXPECT_EQ(url->password, "pa%3Ass");
    ASSERT_TRUE(url->host);
    EXPECT_EQ(url->host->kind, Host::Kind::Ipv6);
    EXPECT_EQ(url->host->ipv6, (Ipv6{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(url->host_text(), "[::1]");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/a/b");
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "top");
    EXPECT_TRUE(url->is_special());

    const auto plain = parse("http://example.com");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host->kind, Host::Kind::Domain);
    EXPECT_EQ(plain->host->name, "example.com");
    EXPECT_FALSE(plain->port);
    EXPECT_FALSE(plain->query);
    EXPECT_FALSE(plain->fragment);

    const auto address = parse("http://10.1.2.3:80");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->host->kind, Host::Kind::Ipv4);
    EXPECT_EQ(address->host->ipv4, (Ipv4{10, 1, 2, 3}));
    EXPECT_FALSE(address->port);
}

TEST(UrlPercent, decodes_valid_escapes_and_keeps_broken_ones) {
    EXPECT_EQ(percent_decode("a%20b%2fc%C3%A9"), "a b/c\xC3\xA9");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%zz%4g"), "%zz%4g");
    EXPECT_EQ(percent_encode("a b/c?d&e\xC3\xA9", EncodeSet::Component), "a%20b%2Fc%3Fd%26e%C3%A9");
    EXPECT_EQ(percent_encode("a b/c?d&e", EncodeSet::Path), "a%20b/c%3Fd&e");
    EXPECT_EQ(percent_encode(std::string("\0\x7F", 2), EncodeSet::C0Control), "%00%7F");
}

}  // namespace
}  // namespace brisken::url
