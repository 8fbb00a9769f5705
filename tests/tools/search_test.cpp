/*
 * Tests search_files. It matches a term in any case across the project's text files and reports
 * "path:line: text" with the line trimmed. An optional filter narrows files by relative path,
 * again in any case. Secret, tool-folder and non-text files are skipped, lines are cut to 180
 * characters, and output stops at 80 result lines.
 */
#include "tools/search.h"

#include <gtest/gtest.h>

#include "tools_fixture.h"

namespace brisken {
namespace {

using test::ProjectTest;

class SearchTest : public ProjectTest {};

TEST_F(SearchTest, refuses_an_empty_term_and_quotes_the_query_as_received) {
    write("a.txt", "rien");
    // Blankness is judged after trimming spaces and tabs, but a non-blank query is quoted exactly
    // as received, surrounding spaces included.
    auto blank = search_files(project, " \t ", "");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "Le terme de recherche ne peut pas être vide.");
    EXPECT_EQ(search_files(project, "  absent  ", "").value(),
              "Aucune occurrence de «   absent   » trouvée dans le projet.");
}

// The leading tab and the trailing CR of a CRLF line are removed. Case folding also covers
// accented letters, since "été" finds "ÉTÉ".
TEST_F(SearchTest, matches_in_any_case_and_shows_lines_in_their_own) {
    write("compta/bilan.md", "Titre\nTOTAL : 12\n\tsous-total : 3\r\nfin\n");
    write("notes.txt", "Le total général\n");
    EXPECT_EQ(search_files(project, "Total", "").value(),
              "compta/bilan.md:2: TOTAL : 12\n"
              "compta/bilan.md:3: sous-total : 3\n"
              "notes.txt:1: Le total général");
    write("accents.txt", "ÉTÉ chaud");
    EXPECT_EQ(search_files(project, "été", "").value(), "accents.txt:1: ÉTÉ chaud");
}

TEST_F(SearchTest, a_filter_narrows_files_by_relative_path_in_any_case) {
    for (const char* name : {"docs/readme.md", "old-DOCS.txt", "src/main.c"}) write(name, "mot");
    EXPECT_EQ(search_files(project, "mot", "Docs").value(), "docs/readme.md:1: mot\nold-DOCS.txt:1: mot");
}

// Only lisible.txt is searched: .env, .git, .pem files and the binary file holding non-text bytes
// are never read.
TEST_F(SearchTest, never_reads_secrets_tool_folders_or_non_text_files) {
    write(".env", "cle = mot");
    write(".git/config", "mot");
    write("cles/a.pem", "mot");
    write("binaire.bin", "mot \xff\xfe");
    write("lisible.txt", "mot");
    EXPECT_EQ(search_files(project, "mot", "").value(), "lisible.txt:1: mot");
}

// The cut counts characters, not bytes: 180 characters alternate 90 one-byte "a" and 90 two-byte
// "é", giving 270 bytes once the two tabs are trimmed.
TEST_F(SearchTest, trims_and_cuts_long_lines_to_180_characters) {
    std::string line = "\t\t";
    for (int i = 0; i < 500; ++i) line += (i % 2 ? "é" : "a");
    write("long.txt", line + "\n");
    const std::string result = search_files(project, "aé", "").value();
    const std::string prefix = "long.txt:1: ";
    ASSERT_TRUE(result.starts_with(prefix));
    const std::string shown = result.substr(prefix.size());
    EXPECT_TRUE(shown.starts_with("aéaé"));
    EXPECT_EQ(shown.size(), 90u + 90u * 2u) << "180 characters, half of them two bytes long";
}

// Eighty lines joined by newlines give 79 newlines. a-premier.txt alone fills them, so
// b-second.txt never appears.
TEST_F(SearchTest, stops_at_eighty_result_lines) {
    std::string many;
    for (int i = 1; i <= 100; ++i) many += fmt::format("occurrence {}\n", i);
    write("a-premier.txt", many);
    write("b-second.txt", "occurrence ici aussi");
    const std::string result = search_files(project, "occurrence", "").value();
    EXPECT_EQ(std::ranges::count(result, '\n'), 79);
    EXPECT_TRUE(result.ends_with("a-premier.txt:80: occurrence 80")) << result;
    EXPECT_EQ(result.find("b-second"), std::string::npos);
}

TEST_F(SearchTest, reads_carriage_returns_alone_as_one_line) {
    write("mac.txt", "un\rdeux mot\rtrois");
    EXPECT_EQ(search_files(project, "trois", "").value(), "mac.txt:1: un\rdeux mot\rtrois");
}

}  // namespace
}  // namespace brisken
