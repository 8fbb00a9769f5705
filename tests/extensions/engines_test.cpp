/*
 * Tests the check for document engine names and the approval list of MCP tools stored on disk. The
 * name test runs a table of spellings through is_document_engine_name. It expects a match despite
 * capitals or surrounding white space, and no match for near misses. The ApprovedMcpTools fixture
 * makes sure the data folder exists and deletes the list before and after each test, so every test
 * starts with no list. The tests call is_mcp_tool_approved after each write_list, which shows the
 * list is read from disk on every call and that any malformed list approves nothing.
 */
#include "extensions/engines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "extensions/allowed_tools.h"
#include "platform/fs.h"
#include "store/data_root.h"
#include "support/private_data_root.h"

namespace brisken {
namespace {

namespace fsys = std::filesystem;

// The table has the four names as written, copies padded with tabs, newlines or a no-break space
// or written in capitals, and rejected names that differ by a suffix, an inner space or non-ASCII
// bytes.
TEST(DocumentEngineName, KnowsExactlyTheFourEnginesWhateverTheCaseAndSpaces) {
    const struct {
        std::string_view name;
        bool engine;
    } cases[] = {
        {"vorbex", true},    {"tabrix", true},         {"slydel", true},         {"pagonis", true},
        {" Vorbex\t", true}, {"TABRIX", true},         {"\u00a0slydel\n", true}, {"", false},
        {"  ", false},       {"vorbex-cli", false},    {"pagonis2", false},      {"vor bex", false},
        {"github", false},   {"v\xC3\xB6rbex", false},
    };
    // The name is streamed into the failure message so a failing row can be identified.
    for (const auto& c : cases) EXPECT_EQ(is_document_engine_name(c.name), c.engine) << c.name;
}

class ApprovedMcpTools : public ::testing::Test {
protected:
    // The data folder is created first so write_list can succeed. Removing anything at the list's
    // path gives a known empty start, and errors are ignored because a missing list is the normal
    // case.
    void SetUp() override {
        ASSERT_TRUE(fs::create_dirs(data_dir()));
        std::error_code ignored;
        fsys::remove_all(allowed_mcp_tools_path(), ignored);
    }
    // remove_all rather than remove, because the last test leaves a folder at the list's path.
    void TearDown() override {
        std::error_code ignored;
        fsys::remove_all(allowed_mcp_tools_path(), ignored);
    }
    // An ASSERT inside a void helper only returns from the helper; the calling test goes on.
    static void write_list(std::string_view text) { ASSERT_TRUE(fs::write_file(allowed_mcp_tools_path(), text)); }
};

TEST_F(ApprovedMcpTools, MatchesAListedPairTrimmedAndWithoutCase) {
    // The second pair is stored with capitals, so the lowercase query below shows that case is
    // ignored on both sides.
    write_list(R"([["notion", "create_page"], ["Vorbex", "Write_Document"]])");
    const struct {
        std::string_view server, tool;
        bool approved;
    } cases[] = {
        {"notion", "create_page", true},     {" NOTION ", "\tCreate_Page\n", true}, {"vorbex", "write_document", true},
        {"notion", "write_document", false},  // each half must match its own pair
        {"vorbex", "create_page", false},    {"notion", "create_pages", false},     {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_mcp_tool_approved(c.server, c.tool), c.approved) << c.server << " " << c.tool;
}

// Nothing is reloaded between writes, so each result shows no answer was cached from the previous
// call.
TEST_F(ApprovedMcpTools, IsReadAgainAtEachCall) {
    EXPECT_FALSE(is_mcp_tool_approved("notion", "create_page"));
    write_list(R"([["notion","create_page"]])");
    EXPECT_TRUE(is_mcp_tool_approved("notion", "create_page"));
    write_list("[]");
    EXPECT_FALSE(is_mcp_tool_approved("notion", "create_page"));
}

// Each text is not JSON, is not an array of two-string arrays, or has text after the array. Even
// with one valid pair present, the whole list must load as empty.
TEST_F(ApprovedMcpTools, AnUnreadableOrInvalidListApprovesNothing) {
    const std::string_view invalid[] = {
        "",
        "not json",
        R"({"notion": "create_page"})",
        R"([["notion", "create_page"], ["notion"]])",  // one bad pair spoils the list
        R"([["notion", "create_page"], ["notion", "create_page", 1]])",
        R"([["notion", "create_page"], ["notion", 7]])",
        R"([["notion", "create_page"]] trailing)",
    };
    for (std::string_view text : invalid) {
        write_list(text);
        EXPECT_FALSE(is_mcp_tool_approved("notion", "create_page")) << text;
        EXPECT_TRUE(load_allowed_mcp_tools().empty()) << text;
    }
    std::error_code ignored;
    fsys::remove_all(allowed_mcp_tools_path(), ignored);
    // With a folder at the list's path, reading fails rather than parsing, and approval must still
    // be refused.
    ASSERT_TRUE(fs::create_dirs(allowed_mcp_tools_path()));  // a folder in place of the file
    EXPECT_FALSE(is_mcp_tool_approved("notion", "create_page"));
}

}  // namespace
}  // namespace brisken
