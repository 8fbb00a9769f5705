/*
 * Checks the store helpers against known values: the FNV-1a hash and its sixteen-digit hex form,
 * padded Base64, the lower-cased extension of a path's last component, image detection by
 * extension, and the wall-clock time in milliseconds.
 */
#include "store/helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace brisken {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
// __extension__ silences pedantic warnings about this non-standard type; comparing in 128 bits
// avoids sign and width mismatches whatever integer type now_millis returns.
__extension__ using Millis = unsigned __int128;

TEST(Fnv1aHex, gives_the_standard_hash_as_sixteen_digits) {
    const Pairs cases = {
        {"", "cbf29ce484222325"},
        {"a", "af63dc4c8601ec8c"},
        {"foobar", "85944171f73967e8"},
        {"id-97180", "0002e38260b6d5fa"},  // leading zero digits are kept
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(fnv1a_hex(input), expected) << input;
    // fnv1a gives the raw 64-bit value whose hex form is checked above.
    EXPECT_EQ(fnv1a("foobar"), 0x85944171f73967e8ull);
}

TEST(Fnv1aHex, hashes_bytes_not_characters) {
    // The string built with an explicit length of 3 keeps its zero byte, and that byte changes the
    // hash.
    EXPECT_NE(fnv1a_hex(std::string("a\0b", 3)), fnv1a_hex("ab"));
    // A lone lead byte of é hashes differently from the full pair, so the input is not decoded as
    // UTF-8.
    EXPECT_NE(fnv1a_hex("\xC3\xA9"), fnv1a_hex("\xC3"));
}

TEST(Base64Encode, follows_rfc_4648) {
    const Pairs cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE\xFD", "//79"},
        {"\xFB\xFF", "+/8="},
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(base64_encode(input), expected) << expected;
}

TEST(Base64Encode, long_input_has_no_line_breaks) {
    std::string encoded = base64_encode(std::string(1000, 'x'));
    // 1000 bytes make 334 groups of three, the last one partial, and 334 × 4 gives 1336 characters
    // with padding.
    EXPECT_EQ(encoded.size(), 1336u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

TEST(LowerExtension, takes_the_last_components_extension) {
    // A trailing slash or /. is ignored so the folder's extension is taken, a name that is only a
    // leading dot has none, and non-ASCII letters before the dot do not block lower-casing.
    const Pairs cases = {
        {"photo.JPG", "jpg"},
        {"dir.d/archive.tar.WebP", "webp"},
        {".png", ""},
        {".cache.png", "png"},
        {"note.", ""},
        {"..", ""},
        {"a/..", ""},
        {"dossier.v2/", "v2"},
        {"dossier.v2/.", "v2"},
        {"sans-extension", ""},
        {"/", ""},
        {"", ""},
        {"Résumé.PDF", "pdf"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(lower_extension(input), expected) << input;
}

TEST(IsImagePath, matches_image_extensions_in_any_case) {
    // Extensions are compared byte for byte after lower-casing, so a stray byte inside jpg or png
    // means no match, and svg does not count as an image.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"photo.JPG", true},       {"archive.tar.webp", true}, {"a/b/c.Png", true},  {"anim.gif", true},
        {"scan.jpeg", true},       {".png", false},            {"photo.jpg.txt", false}, {"photo.", false},
        {"image.svg", false},      {"png", false},             {"photo.jp\xFFg", false}, {"x.p\xC3\xA9ng", false},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(is_image_path(input), expected) << input;
}

TEST(NowMillis, follows_the_wall_clock_in_milliseconds) {
    using namespace std::chrono;
    auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    Millis now = now_millis();
    auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // The value must fall between two clock readings taken just before and after the call.
    EXPECT_GE(now, static_cast<Millis>(before));
    EXPECT_LE(now, static_cast<Millis>(after));
}

}  // namespace
}  // namespace brisken
