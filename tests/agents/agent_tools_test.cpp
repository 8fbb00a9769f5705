/*
 * Checks the agent tool helpers by driving each one through a table of cases: the ordering of
 * permission modes, filtering tool declarations by name, switching capability groups on and off in
 * a tool list, and whether the tool catalogue agrees with its groups. Each failing expectation
 * streams its inputs, so the broken case can be read from the test output.
 */
#include "agents/agent_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace brisken {
namespace {

using Tools = std::vector<std::string>;

// The cases rank auto above acceptEdits above plan. The less permissive input comes back exactly
// as given, so an unknown or differently cased mode is returned verbatim rather than rewritten to
// plan.
TEST(MinPermissionMode, TakesTheLessPermissiveModeUnchanged) {
    struct Case {
        std::string_view a, b, expected;
    };
    const Case cases[] = {
        {"auto", "acceptEdits", "acceptEdits"}, {"plan", "auto", "plan"},
        {"acceptEdits", "auto", "acceptEdits"}, {"auto", "auto", "auto"},
        {"auto", "xyz", "xyz"},                 // an unknown mode counts as plan
        {"xyz", "plan", "xyz"},                 // equal levels keep the first
        {"acceptEdits", "Auto", "Auto"},        // compared exactly
    };
    for (const auto& [a, b, expected] : cases) EXPECT_EQ(min_permission_mode(a, b), expected) << a << " " << b;
}

TEST(RestrictToolDeclarations, KeepsTheNamedDeclarationsInTheirOrder) {
    // Takes the name as a json::Value so the same declaration shape can carry a non-string name
    // such as 42.
    auto declaration = [](json::Value name) {
        return json::Value{{"type", "function"}, {"function", {{"name", std::move(name)}, {"description", "d"}}}};
    };
    const std::vector<json::Value> declarations = {
        declaration("read_file"), declaration("web_search"), declaration(42), json::Value{{"type", "function"}},
        declaration("write_file"), json::Value("not an object"),
    };
    // Only declarations[0] and [4] carry allowed names. They come back in declaration order, not
    // in allow-list order, and run_command matches nothing.
    const auto kept = restrict_tool_declarations(declarations, {"write_file", "read_file", "run_command"});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], declarations[0]);
    EXPECT_EQ(kept[1], declarations[4]);

    // An empty allow list keeps nothing. The empty name matches declarations[2], [3] and [5]: the
    // numeric name, the object without a function and the bare string.
    EXPECT_TRUE(restrict_tool_declarations(declarations, {}).empty());
    // Declarations without a usable name answer to the empty name.
    EXPECT_EQ(restrict_tool_declarations(declarations, {""}).size(), 3u);
}

// Turning mail off from an empty list yields a fifteen-tool set with no mail tools, while an
// unknown group leaves the empty list empty. A list emptied by switching docs off ends as
// read_file. Switching web on appends the missing web tools after the existing ones without
// repeating fetch_url. Group ids are matched exactly.
TEST(ToolsForCapabilities, TurnsGroupsOnAndOff) {
    struct Case {
        Tools before;
        std::string_view group;
        Capability state;
        Tools after;
    };
    const Case cases[] = {
        {{}, "mail", Capability::Off,
         {"list_files", "read_file", "search_files", "read_document", "web_search", "fetch_url", "firecrawl_search",
          "firecrawl_scrape", "open_in_browser", "run_python", "export_deliverable", "create_slides_or_dashboard",
          "design_system", "remember_fact", "recall_memory"}},
        {{"read_document"}, "docs", Capability::Off, {"read_file"}},
        {{"run_command", "read_file", "mail_list"}, "docs", Capability::Off, {"run_command", "mail_list"}},
        {{"run_command"}, "docs", Capability::Off, {"run_command"}},
        {{"fetch_url", "duel"}, "web", Capability::On,
         {"fetch_url", "duel", "web_search", "firecrawl_search", "firecrawl_scrape", "open_in_browser"}},
        {{}, "mail", Capability::On, {"mail_accounts", "mail_list", "mail_read", "mail_attachments", "mail_draft"}},
        {{"duel"}, "Mail", Capability::On, {"duel"}},
        {{}, "unknown", Capability::Off, {}},
    };
    for (const auto& [before, group, state, after] : cases) {
        Tools tools = before;
        tools_for_capabilities(tools, group, state);
        EXPECT_EQ(tools, after) << group << (state == Capability::On ? " on" : " off");
    }
}

// The set count requires 43 distinct names. Every tool of every group must pass
// is_assignable_tool, whose lookup is case-sensitive.
TEST(AgentToolCatalogue, GroupsOnlyHoldAssignableTools) {
    EXPECT_EQ(std::set<std::string_view>(ASSIGNABLE_TOOLS.begin(), ASSIGNABLE_TOOLS.end()).size(), 43u);
    EXPECT_EQ(ASSIGNABLE_TOOLS.front(), "list_files");
    EXPECT_EQ(ASSIGNABLE_TOOLS.back(), "run_command");
    for (const CapabilityGroup& group : CAPABILITY_GROUPS)
        for (std::string_view tool : group.tools) EXPECT_TRUE(is_assignable_tool(tool)) << group.id << " " << tool;
    EXPECT_FALSE(is_assignable_tool("Web_Search"));
    EXPECT_EQ(CAPABILITY_GROUPS[1].label, "Messagerie (lecture, pièces jointes & brouillons)");
    EXPECT_EQ(CAPABILITY_GROUPS[1].description,
              "Lit vos e-mails, extrait les pièces jointes et prépare des brouillons (jamais d'envoi automatique).");
}

}  // namespace
}  // namespace brisken
