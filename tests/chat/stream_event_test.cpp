/*
 * Checks that scan_stream_event, which returns raw slices of the fields a streamed event carries,
 * reads every text exactly as the general JSON parser does. seen_by_parser reads the fields the
 * way the streamed call uses them, seen_by_scanner decodes the scanner's slices into the same
 * shape, and expect_same_reading demands the same validity verdict and equal values. Inputs are
 * hand-picked texts and random edits of a realistic event.
 */
#include "chat/stream_event.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/json.h"

namespace brisken {
namespace {

// What the streamed call reads from an event, through the general parser.
struct Seen {
    // Each field is empty when absent or of the wrong type, so both readers must also agree on
    // what they ignore.
    std::optional<std::string> content, reasoning, reasoning_content, finish_reason;
    std::optional<json::Value> error, usage, tool_calls;
    bool delta_is_object = false;
    bool operator==(const Seen&) const = default;
};

// Only a string counts: a null finish_reason, for example, reads as empty.
std::optional<std::string> text_at(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Any value counts, null included, so `"usage":null` gives a present null.
std::optional<json::Value> value_at(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return *found;
}

// Only the first element of a non-empty choices array is read, and delta fields only when delta is
// an object.
Seen seen_by_parser(const json::Value& event) {
    Seen seen;
    seen.error = value_at(event, "error");
    seen.usage = value_at(event, "usage");
    const auto choices = value_at(event, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return seen;
    const json::Value& first = (*choices)[0];
    seen.finish_reason = text_at(first, "finish_reason");
    const auto delta = value_at(first, "delta");
    if (!delta || !delta->is_object()) return seen;
    seen.delta_is_object = true;
    seen.content = text_at(*delta, "content");
    seen.reasoning = text_at(*delta, "reasoning");
    seen.reasoning_content = text_at(*delta, "reasoning_content");
    seen.tool_calls = value_at(*delta, "tool_calls");
    return seen;
}

Seen seen_by_scanner(const StreamEventFields& fields) {
    Seen seen;
    // error, usage and tool_calls are kept as raw slices and parsed here, so they compare as
    // values rather than as text.
    const auto parsed = [](const std::optional<std::string_view>& raw) -> std::optional<json::Value> {
        if (!raw) return std::nullopt;
        return json::Value::parse(*raw);
    };
    const auto text = [](const std::optional<std::string_view>& raw) -> std::optional<std::string> {
        // json_string_value yields nothing for non-strings, matching text_at on the parser side.
        return raw ? json_string_value(*raw) : std::nullopt;
    };
    seen.error = parsed(fields.error);
    seen.usage = parsed(fields.usage);
    if (!fields.choices_has_element) return seen;
    // finish_reason is read only when the first choice is an object, as text_at requires.
    if (fields.first_choice_is_object) seen.finish_reason = text(fields.finish_reason);
    if (!fields.delta_is_object) return seen;
    seen.delta_is_object = true;
    seen.content = text(fields.content);
    seen.reasoning = text(fields.reasoning);
    seen.reasoning_content = text(fields.reasoning_content);
    seen.tool_calls = parsed(fields.tool_calls);
    return seen;
}

// The scanner and the general parser agree on validity and on every value read.
void expect_same_reading(std::string_view text) {
    const auto fields = scan_stream_event(text);
    // Parsing without exceptions: invalid text yields a discarded value instead of throwing.
    const json::Value parsed = json::Value::parse(text, nullptr, false);
    // Stops the case when validity differs, since the fields are then not comparable.
    ASSERT_EQ(fields.has_value(), !parsed.is_discarded()) << text;
    if (fields) {
        EXPECT_EQ(seen_by_scanner(*fields), seen_by_parser(parsed)) << text;
    }
}

TEST(ScanStreamEvent, agrees_with_the_parser_on_chosen_texts) {
    // Covers escapes, extra choices, repeated keys, nesting, non-object delta or choices, escaped
    // keys, nulls, non-object top-level values, malformed numbers, literals and escapes, raw
    // control and non-ASCII bytes, trailing data, and numbers past the double range.
    const std::string_view texts[] = {
        R"({"choices":[{"index":0,"delta":{"content":"Bon\"jour\\ \n\u00e9\ud83d\ude00 /\/"}}]})",
        R"({"choices":[{"delta":{"reasoning":"","reasoning_content":"r"},"finish_reason":"stop"},{"delta":{"content":"second"}}]})",
        R"({"choices":[{"delta":{"content":"a"}},1],"choices":[{"delta":{"reasoning":"b"}}]})",
        R"({"choices":[{"delta":{"content":"a"},"delta":{"tool_calls":[{"index":0,"function":{"name":"x"}}]}}]})",
        R"({"choices":[{"delta":{"content":"a"}}],"choices":[]})",
        R"({"choices":[[{"delta":{"content":"nested"}}]]})",
        R"({"choices":[{"delta":"text"}]})",
        R"({"choices":{"0":{"delta":{"content":"x"}}}})",
        R"({"error":{"message":"m","code":429},"usage":{"total_tokens":12,"cost":1e-3}})",
        R"({"\u0063hoices":[{"d\u0065lta":{"c\u006fntent":"escaped keys"}}]})",
        R"({"usage":null,"error":null})",
        " \t\r\n[1, -0.5e+3, true, false, null, {}] \n",
        R"("just a string")",
        "-0",
        "",
        "{",
        R"({"a":1,})",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":.5})",
        R"({"a":-})",
        R"({"a":1e})",
        R"({"a":tru})",
        R"({"a":"\x"})",
        R"({"a":"\u12"})",
        R"({"a":"\ud800"})",
        R"({"a":"\udc00"})",
        R"({"a":"\ud800\u0041"})",
        "{\"a\":\"tab\tinside\"}",
        "{\"a\":\"bad \xc3\x28 utf8\"}",
        "{\"a\":\"overlong \xc0\xaf\"}",
        "{\"a\":\"surrogate \xed\xa0\x80\"}",
        "{\"a\":\"\xf0\x9f\x98\x80 ok\"}",
        "{\"a\":\"\xf4\x90\x80\x80 too high\"}",
        R"({"a":1} {"b":2})",
        R"({'a':1})",
        R"({"a" 1})",
        R"([1 2])",
        R"({"a":1e400})",
        R"({"usage":{"cost":-2.5E+400},"choices":[{"delta":{"content":"x"}}]})",
        R"({"a":1e-400})",
    };
    for (std::string_view text : texts) expect_same_reading(text);
    // A 1 followed by 300 zeros still fits a double, while 400 zeros overflows it.
    for (std::size_t zeros : {300u, 400u}) expect_same_reading("{\"a\":1" + std::string(zeros, '0') + "}");
}

TEST(ScanStreamEvent, agrees_with_the_parser_on_mutated_events) {
    // Event carrying every field the reader uses, so random edits hit them.
    const std::string base =
        R"({"id":"gen-17","choices":[{"index":0,"delta":{"role":"assistant","content":"Salut\n\u00e9","reasoning":null,)"
        R"("tool_calls":[{"index":0,"id":"c","function":{"name":"ls","arguments":"{\"p\":1}"}}]},"finish_reason":null}],)"
        R"("usage":{"total_tokens":1234,"cost":0.0012,"details":[true,false,-1.5E+2]}})";
    // JSON punctuation, letters of literals and escapes, number characters, plus non-ASCII and
    // control bytes.
    const std::string alphabet = "{}[]\",:\\/ unbtrfe0123456789.-+Eaxl\xc3\xa9\x80\xff\t";
    // Fixed seed, so every run makes the same edits.
    std::mt19937 random(20240611);
    for (int round = 0; round < 20000; ++round) {
        std::string text = base;
        // One to three edits per round. A position equal to the size allows only insertion;
        // replacement and erasure are skipped there.
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % (text.size() + 1);
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
            case 0:
                if (at < text.size()) text[at] = c;
                break;
            case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
            default:
                if (at < text.size()) text.erase(at, 1);
                break;
            }
        }
        expect_same_reading(text);
        // Stops at the first disagreement rather than reporting thousands.
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(JsonStringValue, decodes_escapes_and_refuses_other_values) {
    // Each escape is decoded, and the surrogate pair becomes one four-byte UTF-8 character.
    EXPECT_EQ(json_string_value(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00")"), "a\"b\\c/d\b\f\n\r\té\xf0\x9f\x98\x80");
    EXPECT_EQ(json_string_value(R"("plain")"), "plain");
    EXPECT_EQ(json_string_value("null"), std::nullopt);
    EXPECT_EQ(json_string_value("12"), std::nullopt);
    // A lone quote is an unterminated string and gives nothing.
    EXPECT_EQ(json_string_value("\""), std::nullopt);
}

}  // namespace
}  // namespace brisken
