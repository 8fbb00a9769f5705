/*
 * Tests that the agent loop helpers read loose JSON without failing. tool_call_names keeps only
 * items whose function has a string name. parse_plan_steps drops items that are not objects or
 * have a blank or missing title, trims title and status, and turns a missing or non-string status
 * into "pending", while an empty string status stays empty.
 */
#include "engine/agent_loop_helpers.h"

#include <gtest/gtest.h>

#include <ranges>

#include "tools/declarations.h"

namespace brisken {
namespace {

// Copies a lazy range into a vector so EXPECT_EQ can compare it; the element type comes from the
// range, so one helper serves both names and plan steps.
template <class Range>
auto collect(Range&& range) {
    std::vector<std::ranges::range_value_t<Range>> out;
    for (auto&& item : range) out.push_back(item);
    return out;
}

TEST(AgentLoopHelpers, names_the_functions_of_tool_calls_and_declarations) {
    const json::Value calls = json::Value::parse(R"([
        {"id":"c1","type":"function","function":{"name":"read_file","arguments":"{}"}},
        {"id":"c2","type":"function"},
        42,
        {"function":{"name":7}},
        {"function":"read_file"}
    ])");
    // Of five items only c1 counts: c2 has no function, 42 is not an object, the name 7 is not a
    // string, and a function given as a string has no name.
    EXPECT_EQ(collect(tool_call_names(json_items(calls))), std::vector<std::string>{"read_file"});

    // The same helper names ToolDeclaration values; the test expects 40 declarations for plan
    // mode, from list_files to run_agent.
    const std::vector<ToolDeclaration> declared = tool_declarations("plan");
    const auto names = collect(tool_call_names(declared));
    ASSERT_EQ(names.size(), 40u);
    EXPECT_EQ(names.front(), "list_files");
    EXPECT_EQ(names.back(), "run_agent");
    // An object rather than an array gives no items, hence no names.
    EXPECT_TRUE(collect(tool_call_names(json_items(json::Value::object()))).empty());
}

TEST(AgentLoopHelpers, reads_the_steps_of_a_plan_update) {
    const json::Value steps = json::Value::parse(R"([
        {"title":"  Lire les devis  ","status":" done "},
        {"title":"   "},
        {"status":"pending"},
        "Étape nue",
        {"title":"Comparer","status":3},
        {"title":"Rédiger"},
        {"title":"Envoyer","status":""},
        {"title":"Relire","status":"blocked"}
    ])");
    // Eight items give five steps: the blank title, the missing title and the bare string are
    // dropped; status 3 and a missing status both become pending.
    EXPECT_EQ(collect(parse_plan_steps(json_items(steps))),
              (std::vector<PlanStep>{{"Lire les devis", "done"},
                                     {"Comparer", "pending"},
                                     {"Rédiger", "pending"},
                                     {"Envoyer", ""},
                                     {"Relire", "blocked"}}));
    EXPECT_TRUE(collect(parse_plan_steps(json_items(json::Value("pas une liste")))).empty());
}

}  // namespace
}  // namespace brisken
