/*
 * Calls each file tool handler directly with JSON arguments against the fixture's project folder,
 * then checks the answer text, the error strings and the files left on disk. Writes are checked
 * for their backup marker, their line diff, the rule that the caller must state the prior content
 * in "before", and the one-million-byte limit. Edits are checked for replacing only the first
 * match, and listing for how the "details" flag is read. The page-image check is a process-wide
 * hook, so TearDown empties it after every case.
 */
#include "tools/file_tools.h"

#include <gtest/gtest.h>

#include "store/backups.h"
#include "tools/file_journal.h"
#include "tools_fixture.h"

namespace brisken {
namespace {

using test::ProjectTest;

// Parses JSON text so each case reads like the arguments a model would send.
json::Value args(std::string_view text) { return json::Value::parse(text); }

class FileToolsTest : public ProjectTest {
protected:
    // An empty callable removes the hook installed by the page-image case, so it cannot reach
    // later cases.
    void TearDown() override { file_tools::set_page_image_check({}); }
};

TEST_F(FileToolsTest, offers_one_handler_per_file_tool) {
    std::vector<std::string_view> names;
    for (const auto& row : file_tools::handlers()) names.push_back(row.name);
    // Vector equality checks both which names handlers() yields and the order it yields them in.
    EXPECT_EQ(names, (std::vector<std::string_view>{"read_file", "read_document", "write_file", "edit_file",
                                                     "list_files", "search_files", "create_folder", "move_path",
                                                     "copy_path", "trash_path", "organize_files", "find_duplicates"}));
}

TEST_F(FileToolsTest, reports_the_first_missing_or_mistyped_argument) {
    // Each case lacks or mistypes one argument. "path":3 shows that a number where a string is
    // expected counts as missing, and a top-level array or null counts as having no arguments at
    // all. organize_files has its own message for a missing plan.
    const std::vector<std::tuple<file_tools::Handler, const char*, const char*>> cases{
        {file_tools::read_file, R"({"path":3})", "Argument manquant : path"},
        {file_tools::write_file, R"({"path":"a.txt"})", "Argument manquant : content"},
        {file_tools::edit_file, R"({"path":"a.txt","new_text":"x"})", "Argument manquant : old_text"},
        {file_tools::move_path, R"({"to":"b"})", "Argument manquant : from"},
        {file_tools::copy_path, R"({"from":"a"})", "Argument manquant : to"},
        {file_tools::search_files, R"(["query"])", "Argument manquant : query"},
        {file_tools::trash_path, R"(null)", "Argument manquant : path"},
        {file_tools::organize_files, R"({"dry_run":true})", "Plan de rangement manquant : donnez une liste [{from, to}, …]."},
    };
    for (const auto& [handler, arguments, text] : cases) {
        auto answer = handler(project, args(arguments));
        // ASSERT ends the loop at the first handler that wrongly succeeds, so error() on the next
        // line is never read from a success.
        ASSERT_FALSE(answer) << arguments;
        EXPECT_EQ(answer.error(), text) << arguments;
    }
}

TEST_F(FileToolsTest, writes_a_new_file_over_an_empty_backup) {
    auto answer = file_tools::write_file(project, args(R"({"path":"notes/a.md","content":"un\ndeux"})"));
    ASSERT_TRUE(answer) << answer.error();
    // A new file gets an empty backup, so restoring it gives an empty file rather than the written
    // text.
    auto marker = parse_backup_marker(*answer);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->target, (project / "notes/a.md").string());
    EXPECT_EQ(test::ScratchDir::read_path(marker->backup), "");
    // Every line of the new content is listed with "+ ", so "un\ndeux" gives two added lines.
    EXPECT_EQ(test::answer_sentence(*answer), "Fichier enregistré (notes/a.md) :\n+ un\n+ deux");
    EXPECT_EQ(read("notes/a.md"), "un\ndeux");

    // A non-empty "before" for a file that does not exist yet is refused, and nothing is created.
    auto with_before = file_tools::write_file(project, args(R"({"path":"b.md","before":"x","content":"y"})"));
    ASSERT_FALSE(with_before);
    EXPECT_EQ(with_before.error(), "Un nouveau fichier doit avoir un contenu précédent vide.");
    EXPECT_FALSE(exists("b.md"));
}

TEST_F(FileToolsTest, overwrites_only_the_text_the_model_has_seen) {
    write("a.md", "ancien\ncommun");
    // With no "before", the stated prior content is taken as empty and does not match
    // "ancien\ncommun", so the write is refused and the file is left as it was.
    auto blind = file_tools::write_file(project, args(R"({"path":"a.md","content":"neuf"})"));
    ASSERT_FALSE(blind);
    EXPECT_EQ(blind.error(), "Le fichier a changé sur le disque. Rechargez-le avant d’enregistrer.");
    EXPECT_EQ(read("a.md"), "ancien\ncommun");

    auto answer = file_tools::write_file(
        project, args(R"({"path":"a.md","before":"ancien\ncommun","content":"nouveau\ncommun"})"));
    ASSERT_TRUE(answer) << answer.error();
    // Only changed lines appear: "commun" is unchanged, so the diff is "- ancien" then "+
    // nouveau".
    EXPECT_EQ(test::answer_sentence(*answer), "Fichier enregistré (a.md) :\n- ancien\n+ nouveau");
    // The backup keeps the content as it was before the overwrite.
    EXPECT_EQ(test::ScratchDir::read_path(parse_backup_marker(*answer)->backup), "ancien\ncommun");
}

TEST_F(FileToolsTest, writes_up_to_one_million_bytes) {
    // Exactly 1'000'000 bytes is accepted and one byte more is refused, so the limit is inclusive.
    json::Value exact{{"path", "exact.txt"}, {"content", std::string(1'000'000, 'a')}};
    EXPECT_TRUE(file_tools::write_file(project, exact));
    json::Value over{{"path", "over.txt"}, {"content", std::string(1'000'001, 'a')}};
    auto refused = file_tools::write_file(project, over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Fichier trop volumineux (maximum 1 Mo).");
    EXPECT_FALSE(exists("over.txt"));
}

TEST_F(FileToolsTest, appends_the_page_image_report_when_one_is_installed) {
    file_tools::set_page_image_check([](const std::filesystem::path& file, std::string_view text) {
        // The fake check reports only for .html files that contain "<img". The answer must end
        // with the diff followed by this text verbatim, so the report is appended with no
        // separator of its own.
        return file.extension() == ".html" && text.find("<img") != std::string_view::npos
                   ? std::string("\nImages introuvables : logo.png")
                   : std::string();
    });
    auto answer = file_tools::write_file(project, args(R"({"path":"index.html","content":"<img src=logo.png>"})"));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ends_with("+ <img src=logo.png>\nImages introuvables : logo.png")) << *answer;
}

TEST_F(FileToolsTest, edits_the_first_occurrence_only) {
    // The two lines are identical, so only the first one may change.
    write("a.txt", "x = 1\nx = 1\n");
    auto answer = file_tools::edit_file(project, args(R"({"path":"a.txt","old_text":"x = 1","new_text":"x = 2"})"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(read("a.txt"), "x = 2\nx = 1\n");
    EXPECT_EQ(test::answer_sentence(*answer), "Modification appliquée à a.txt :\n+ x = 2");

    // Replacing text with itself still succeeds, and the answer ends with the no-difference note
    // instead of a diff.
    auto same = file_tools::edit_file(project, args(R"({"path":"a.txt","old_text":"x = 2","new_text":"x = 2"})"));
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->ends_with("\nAucune différence de lignes.")) << *same;

    const std::vector<std::pair<const char*, const char*>> refusals{
        {R"({"path":"a.txt","old_text":"","new_text":"y"})", "old_text ne peut pas être vide."},
        {R"({"path":"a.txt","old_text":"absent","new_text":"y"})", "Le passage old_text est introuvable dans le fichier."},
    };
    for (const auto& [arguments, text] : refusals) {
        auto refused = file_tools::edit_file(project, args(arguments));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), text);
    }
}

TEST_F(FileToolsTest, lists_plain_paths_unless_details_is_a_true_boolean) {
    write("docs/a.md");
    write("b.txt");
    write(".env");
    // "true" as a string is not a boolean, so plain paths are listed, sorted, and .env is left
    // out. The filter keeps only the path containing "docs".
    EXPECT_EQ(file_tools::list_files(project, args(R"({"details":"true"})")).value(), "b.txt\ndocs/a.md");
    EXPECT_EQ(file_tools::list_files(project, args(R"({"filter":"docs"})")).value(), "docs/a.md");
    const std::string details = file_tools::list_files(project, args(R"({"details":true})")).value();
    // A details line holds the path, the extension in capitals, the size and a date; the fixture's
    // default content gives "1 o".
    EXPECT_TRUE(details.starts_with("b.txt · TXT · 1 o · ")) << details;
}

// The steps are chained, and each relies on the files left by the one before it.
TEST_F(FileToolsTest, hands_file_operations_their_arguments) {
    write("a.txt", "A");
    auto created = file_tools::create_folder(project, args(R"({"path":"rangement"})"));
    ASSERT_TRUE(created);
    EXPECT_EQ(test::answer_sentence(*created), "Dossier créé : rangement");
    auto moved = file_tools::move_path(project, args(R"({"from":"a.txt","to":"rangement/a.txt"})"));
    ASSERT_TRUE(moved);
    auto copied = file_tools::copy_path(project, args(R"({"from":"rangement/a.txt","to":"b.txt"})"));
    ASSERT_TRUE(copied);
    // The plan is a JSON array passed inside a string. With dry_run the plan is only validated, so
    // b.txt is not moved.
    auto plan = file_tools::organize_files(
        project, args(R"({"plan":"[{\"from\":\"b.txt\",\"to\":\"c.txt\"}]","dry_run":true})"));
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->starts_with("Plan valide, rien n'est encore modifié : 1 élément(s)")) << *plan;
    // After the copy, rangement/a.txt and b.txt both hold "A", which makes one duplicate group.
    EXPECT_TRUE(file_tools::find_duplicates(project, args("{}")).value().starts_with(
        "1 groupe(s) de fichiers identiques ·"));
    // b.txt goes to the trash before the search, so only rangement/a.txt can match, and the
    // lowercase query is expected to hit its line "A".
    auto trashed = file_tools::trash_path(project, args(R"({"path":"b.txt"})"));
    ASSERT_TRUE(trashed);
    EXPECT_EQ(file_tools::read_file(project, args(R"({"path":"rangement/a.txt"})")).value(), "A");
    EXPECT_EQ(file_tools::read_document(project, args(R"({"path":"rangement/a.txt"})")).value(), "A");
    EXPECT_EQ(file_tools::search_files(project, args(R"({"query":"a"})")).value(), "rangement/a.txt:1: A");
}

}  // namespace
}  // namespace brisken
