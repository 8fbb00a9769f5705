/*
 * Checks three tool-call helpers: building a call object, merging streamed call fragments by their
 * index before ids are assigned, and pulling `<tool_call>` markup out of plain reply text. The
 * local `call` builds the expected objects. `fragment` builds streamed input with any member left
 * out on demand. Both are used for every comparison, so expected values go through the same
 * `tool_call_object` as the code under test.
 */
#include "chat/tool_calls.h"

#include <gtest/gtest.h>

namespace brisken {
namespace {

// Makes the expected vectors short. Every expected call goes through the real `tool_call_object`,
// so tests compare like with like.
json::Value call(std::string id, std::string name, std::string arguments) {
    return tool_call_object(std::move(id), std::move(name), std::move(arguments));
}

// A null argument leaves that member out entirely, which lets a test stand for a fragment that
// lacks its index, id, name or arguments. The "function" object is always present, even when it
// ends up empty.
json::Value fragment(json::Value index, json::Value id, json::Value name, json::Value arguments) {
    json::Value element = json::Value::object();
    if (!index.is_null()) element["index"] = index;
    if (!id.is_null()) element["id"] = id;
    json::Value function = json::Value::object();
    if (!name.is_null()) function["name"] = name;
    if (!arguments.is_null()) function["arguments"] = arguments;
    element["function"] = function;
    return element;
}

// The compact dump sorts keys, so "function" comes before "id" and "type" in the expected text.
TEST(ToolCallObject, always_has_its_four_members) {
    EXPECT_EQ(json::dump_compact(call("c", "n", "{}")),
              R"({"function":{"arguments":"{}","name":"n"},"id":"c","type":"function"})");
}

// All three index-0 fragments feed one call. Name pieces concatenate ("read_" + "file"), and
// argument pieces concatenate (`{"pa` + `th":"x"}` gives `{"path":"x"}`). Only the first name
// piece is announced as started_name.
TEST(StreamedToolCalls, fragments_accumulate_per_index_and_announce_the_first_name_piece) {
    PendingToolCalls calls;
    ToolCallFragmentNews news = accumulate_tool_call_fragment(calls, fragment(0, "a", "read_", nullptr));
    EXPECT_EQ(news.started_name, "read_");
    EXPECT_EQ(news.arguments, "");
    news = accumulate_tool_call_fragment(calls, fragment(0, "b", "file", R"({"pa)"));
    EXPECT_EQ(news.started_name, std::nullopt);
    EXPECT_EQ(news.arguments, R"({"pa)");
    // Empty id and name strings leave the earlier "b" and "read_file" in place, while a non-empty
    // id such as "b" replaced "a".
    news = accumulate_tool_call_fragment(calls, fragment(0, "", "", R"(th":"x"})"));
    EXPECT_EQ(news.arguments, R"(th":"x"})");
    // Index 3 has no id and no arguments, so assign_tool_call_ids is expected to invent "call_3"
    // from its index and keep its arguments as "" rather than "{}".
    accumulate_tool_call_fragment(calls, fragment(3, nullptr, "list_dir", nullptr));

    EXPECT_EQ(assign_tool_call_ids(std::move(calls)),
              (std::vector<json::Value>{call("b", "read_file", R"({"path":"x"})"), call("call_3", "list_dir", "")}));
}

// Covers a non-object element, a negative index, and a fractional index whose other members are
// numbers. Each is expected to land on index 0 and produce "call_0" with empty name and arguments,
// announcing no name.
TEST(StreamedToolCalls, unusable_elements_still_create_their_entry) {
    const json::Value elements[] = {
        json::Value("not an object"),
        fragment(-2, nullptr, nullptr, nullptr),
        fragment(1.5, 7, 8, 9),
    };
    for (const json::Value& element : elements) {
        PendingToolCalls calls;
        const ToolCallFragmentNews news = accumulate_tool_call_fragment(calls, element);
        EXPECT_EQ(news.started_name, std::nullopt);
        EXPECT_EQ(assign_tool_call_ids(std::move(calls)), (std::vector<json::Value>{call("call_0", "", "")}))
            << element;
    }
}

// The sentence before the block loses its trailing "\n\n". Ids from text markup use the
// "glm_call_" prefix, and the arg_key/arg_value pairs become a JSON object of strings.
TEST(TextToolCalls, a_sentence_then_one_block) {
    const TextToolCalls parsed = parse_text_tool_calls(
        "Je lis le "
        "fichier.\n\n<tool_call>read_file<arg_key>path</arg_key><arg_value>notes.txt</arg_value></tool_call>");
    EXPECT_EQ(parsed.text, "Je lis le fichier.");
    EXPECT_EQ(parsed.calls, (std::vector<json::Value>{call("glm_call_0", "read_file", R"({"path":"notes.txt"})")}));
}

TEST(TextToolCalls, cases) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string cleaned;
        std::vector<json::Value> calls;
    };
    const Case cases[] = {
        {"no markup", "Bonjour  ", "Bonjour  ", {}},
        {"starts with a block", "<tool_call>ls</tool_call>", "", {call("glm_call_0", "ls", "{}")}},
        {"an empty name takes no number",
         "a <tool_call> <arg_key>k</arg_key><arg_value>v</arg_value></tool_call> entre "
         "<tool_call>second</tool_call> après",
         "a",
         {call("glm_call_0", "second", "{}")}},
        {"values kept exactly, keys and names trimmed",
         "<tool_call>\n write \n<arg_key> path </arg_key>ignored<arg_value>  a\nb  </arg_value></tool_call>",
         "",
         {call("glm_call_0", "write", R"({"path":"  a\nb  "})")}},
        {"a later equal key wins, keys sorted",
         "<tool_call>t<arg_key>b</arg_key><arg_value>1</arg_value><arg_key>a</arg_key><arg_value>true</arg_value>"
         "<arg_key>b</arg_key><arg_value>2</arg_value></tool_call>",
         "",
         {call("glm_call_0", "t", R"({"a":"true","b":"2"})")}},
        {"a missing value end keeps the pairs before it",
         "<tool_call>t<arg_key>a</arg_key><arg_value>1</arg_value><arg_key>b</arg_key><arg_value>2</tool_call>",
         "",
         {call("glm_call_0", "t", R"({"a":"1"})")}},
        {"an unclosed block yields nothing and is cut", "Texte\t<tool_call>t<arg_key>a", "Texte", {}},
        {"unicode white space is trimmed",
         "Fin\u00a0\u2003<tool_call>x</tool_call>",
         "Fin",
         {call("glm_call_0", "x", "{}")}},
    };
    // The case name is streamed into each failure so a broken row can be told apart.
    for (const Case& c : cases) {
        const TextToolCalls parsed = parse_text_tool_calls(c.text);
        EXPECT_EQ(parsed.text, c.cleaned) << c.name;
        EXPECT_EQ(parsed.calls, c.calls) << c.name;
    }
}

}  // namespace
}  // namespace brisken
