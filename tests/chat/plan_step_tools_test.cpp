/*
 * filter_step_tools keeps, in step order, the step's tools that appear in the offered list,
 * comparing names exactly, so case or a trailing space prevents a match. When nothing would be
 * kept, including when nothing is offered, the step comes back unchanged; an empty step stays
 * empty and duplicates stay. The inputs are copies checked afterwards, so the call must not change
 * them.
 */
#include "chat/plan_step_tools.h"

#include <gtest/gtest.h>

namespace brisken {
namespace {

using Tools = std::vector<std::string>;

TEST(FilterStepTools, keeps_offered_tools_and_never_leaves_a_step_without_any) {
    struct Case {
        Tools step;
        Tools offered;
        Tools kept;
    };
    const Case cases[] = {
        {{}, {"read_file"}, {}},
        {{"read_file", "web_search", "run_python"}, {"run_python", "read_file"}, {"read_file", "run_python"}},
        {{"Read_File", "web_search"}, {"read_file"}, {"Read_File", "web_search"}},
        {{"web_search", "web_search"}, {"web_search"}, {"web_search", "web_search"}},
        {{"b", "a"}, {}, {"b", "a"}},
        {{"read_file "}, {"read_file"}, {"read_file "}},
    };
    for (const Case& c : cases) {
        const Tools step = c.step;
        const Tools offered = c.offered;
        EXPECT_EQ(filter_step_tools(step, offered), c.kept);
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(offered, c.offered);
    }
}

}  // namespace
}  // namespace brisken
