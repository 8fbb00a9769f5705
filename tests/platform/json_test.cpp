/*
 * Tests the JSON layer. parse yields a Node tree that keeps object keys in written order,
 * including repeats, along with each child's byte offset and the numeric kind as written. Reader
 * turns offsets into line-and-column messages and reads numbers with range checks. parse_ordered
 * and parse_value build an insertion-ordered and a key-sorted value, dump_compact and dump_pretty
 * write them, and to_node and to_ordered convert between the forms. Parsing is strict and limits
 * nesting depth.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

namespace brisken::json {
namespace {

TEST(JsonParse, KeepsRepeatedMembersInOrderWithTheirPositions) {
    const std::string text = "{\n  \"a\": 1,\n  \"a\": [true, \"x\"]\n}";
    auto node = parse(text);
    ASSERT_TRUE(node) << node.error();
    ASSERT_EQ(node->keys, (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(node->items[0].kind, Node::Kind::Unsigned);
    EXPECT_EQ(node->items[1].kind, Node::Kind::Array);
    // Offsets are byte positions in the original text, so substr at an offset gives back the
    // value's first characters.
    EXPECT_EQ(text.substr(node->items[1].offset, 1), "[");
    EXPECT_EQ(text.substr(node->items[1].items[1].offset, 3), "\"x\"");
    // The array sits on the third line; columns count from 1, and the bracket follows two spaces,
    // the quoted key, a colon and a space, which makes it column 8.
    EXPECT_EQ(Reader(text).error_at(node->items[1], "boom"), "boom at line 3 column 8");
}

TEST(JsonParse, NumbersKeepTheirWrittenKind) {
    // Kind follows the text: digits alone are Unsigned, a leading minus makes Integer, and a dot
    // or exponent makes Float. 18446744073709551615, the largest 64-bit unsigned value, still
    // counts as Unsigned.
    auto node = parse("[12, -1, 12.0, 1e3, 18446744073709551615]");
    ASSERT_TRUE(node);
    const Node::Kind expected[] = {Node::Kind::Unsigned, Node::Kind::Integer, Node::Kind::Float, Node::Kind::Float,
                                   Node::Kind::Unsigned};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(node->items[i].kind, expected[i]) << i;
}

TEST(JsonParse, RefusesWhatStrictJsonRefuses) {
    const std::string bad[] = {
        "",                   // end of text
        "{} {}",              // a second value
        "{}x",                // trailing text
        "\f{}",               // form feed is not JSON white space
        "{\"a\":1,}",         // trailing comma
        "[\"\xFF\"]",         // invalid UTF-8 inside a string
        "{\"a\" 1}",
        "// c\n{}",           // no comments
    };
    for (const std::string& text : bad) {
        auto node = parse(text);
        EXPECT_FALSE(node) << text;
        // Every refusal must say where it happened, so each message is checked for the word line.
        if (!node) EXPECT_NE(node.error().find("line"), std::string::npos) << node.error();
    }
    // Space, tab, CR and LF around the value are accepted, unlike the form feed above.
    EXPECT_TRUE(parse(" \t\r\n{} \n"));
}

TEST(JsonParse, CapsNestingDepthWithoutExhaustingTheStack) {
    // 100000 levels exceed the 512 limit and must come back as an error instead of a crash; 500
    // levels still parse.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto node = parse(deep);
    ASSERT_FALSE(node);
    EXPECT_NE(node.error().find("nesting deeper than 512"), std::string::npos);
    EXPECT_TRUE(parse(std::string(500, '[') + std::string(500, ']')));
}

TEST(JsonValues, RoundTripThroughTreesAndWriters) {
    const std::string text = R"({"z":1,"a":{"k":[null,false,-2,2.5,"\u00e9"]}})";
    auto ordered = parse_ordered(text);
    ASSERT_TRUE(ordered);
    EXPECT_EQ(dump_compact(*ordered), R"({"z":1,"a":{"k":[null,false,-2,2.5,"é"]}})");
    auto sorted = parse_value(text);
    ASSERT_TRUE(sorted);
    EXPECT_EQ(dump_compact(*sorted), R"({"a":{"k":[null,false,-2,2.5,"é"]},"z":1})");
    // A round trip through Node must neither reorder members nor change any value.
    EXPECT_EQ(dump_compact(to_ordered(to_node(*ordered))), dump_compact(*ordered));
    // A float with no fraction keeps its .0 when written, so it parses back as Float.
    EXPECT_EQ(dump_pretty(Ordered::object({{"a", Ordered::array()}, {"b", 1.0}})),
              "{\n  \"a\": [],\n  \"b\": 1.0\n}");
}

TEST(JsonValues, SignedValuesBuiltInMemoryReadLikeTheirText) {
    // The values are built from C++ ints rather than text, yet the positive one still reads as u64
    // and the negative one only as i64.
    const Value v = {{"n", 3}, {"m", -3}};
    Node node = to_node(v);
    Reader reader({});
    EXPECT_EQ(reader.u64(node.items[1]).value(), 3u);  // members are sorted: "m", "n"
    EXPECT_FALSE(reader.u64(node.items[0]));
    EXPECT_EQ(reader.i64(node.items[0]).value(), -3);
}

TEST(JsonValues, WritersReplaceInvalidUtf8InsteadOfThrowing) {
    Value v = std::string("a\xFF");
    // The invalid byte is replaced by the Unicode replacement character.
    EXPECT_EQ(dump_compact(v), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace brisken::json
