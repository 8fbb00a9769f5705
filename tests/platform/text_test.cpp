#include "platform/text.h"

#include <gtest/gtest.h>

namespace brisken::text {
namespace {

TEST(Utf8, ValidatesWellFormedSequencesOnly) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii long enough to take the fast path", true},
        {"caf\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},            // emoji
        {"\xC3", false},                       // cut sequence
        {"\xC0\xAF", false},                   // overlong
        {"\xED\xA0\x80", false},               // surrogate
        {"\xF4\x90\x80\x80", false},           // above U+10FFFF
        {"abcdefgh\xFF", false},               // invalid after an ASCII block
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
    EXPECT_EQ(decode_lossy("ok"), "ok");
    EXPECT_EQ(decode_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // A truncated three-byte sequence is one replacement, not two.
    EXPECT_EQ(decode_lossy("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
    EXPECT_EQ(decode_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, CutsCountCodePointsAndNeverSplitOne) {
    const std::string s = "\xC3\xA9t\xC3\xA9";  // été
    EXPECT_EQ(count_chars(s), 3u);
    EXPECT_EQ(cut_chars(s, 2), "\xC3\xA9t");
    EXPECT_EQ(cut_chars(s, 10), s);
    EXPECT_EQ(cut_chars(s, 0), "");
    EXPECT_EQ(cut_bytes_at_char_boundary(s, 1), "");
    EXPECT_EQ(cut_bytes_at_char_boundary(s, 4), "\xC3\xA9t");
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim(" \t\n x y \r\n"), "x y");
    EXPECT_EQ(trim("\xC2\xA0" "x" "\xE3\x80\x80"), "x");  // no-break space, ideographic space
    EXPECT_EQ(trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not White_Space
    EXPECT_EQ(trim("   "), "");
    // Cut-off or invalid text is trimmed without reading past its end.
    EXPECT_EQ(trim(" x\xE2\x80"), "x\xE2\x80");
    EXPECT_EQ(trim("\xC2 x "), "\xC2 x");
}

TEST(Ascii, CaseFoldingLeavesOtherLettersAlone) {
    EXPECT_TRUE(equals_ignoring_ascii_case("Hello", "hELLO"));
    EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"));  // Été / été
    EXPECT_EQ(ascii_lower("PDF.\xC3\x89"), "pdf.\xC3\x89");
}

}  // namespace
}  // namespace brisken::text
