/*
 * Checks that the answers of the file tools, kept as "tool" messages in a session, become timeline
 * rows, and that undoing a row either puts the disk back or refuses with a precise message. The
 * fixture runs each tool handler directly on the project folder and appends its answer to the
 * conversation, so collect_timeline_items reads the same text the agent would have produced.
 * Single undos are checked against file contents, the trash folder, the backup folder and organize
 * journals. carry_out_timeline_action and undo_back_to are checked for newest-first order, for
 * stopping at the first failure and for the language of their reports.
 */
#include "tools/timeline.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/ui_language.h"
#include "store/backups.h"
#include "tools/file_ops.h"
#include "tools/file_tools.h"
#include "tools/organize.h"
#include "tools_fixture.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;
using test::ProjectTest;

// Parses the JSON text of a tool's arguments; every caller passes a fixed literal.
json::Value args(std::string_view text) { return json::Value::parse(text); }

// Lists every file and folder below the folder as sorted relative paths, so comparisons do not
// depend on iteration order; for example, after a.txt moves to archives/2024 the list holds
// "archives", "archives/2024" and "archives/2024/a.txt". An empty folder gives an empty list.
std::vector<std::string> tree_of(const stdfs::path& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder))
        paths.push_back(entry.path().lexically_relative(folder).string());
    std::ranges::sort(paths);
    return paths;
}

class TimelineTest : public ProjectTest {
protected:
    // The base class's members are built before this one, so project already holds the canonical
    // folder here.
    Session session = new_session(project.string());

    // Runs a tool as the agent would and keeps its answer in the conversation.
    void tool(file_tools::Handler handler, std::string_view arguments) {
        auto answer = handler(project, args(arguments));
        // An ASSERT in a void helper only leaves this helper, so the test goes on after a failed
        // tool, but it is still marked failed.
        ASSERT_TRUE(answer) << arguments << ": " << answer.error();
        session.messages.push_back({"tool", *answer});
    }

    std::vector<TimelineItem> items() const { return collect_timeline_items(session); }

    // Expects exactly one row; on an empty list it returns a default item so that the later checks
    // fail instead of front() reading past the end.
    TimelineItem only_item() const {
        auto all = items();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? TimelineItem{} : all.front();
    }
};

TEST_F(TimelineTest, undoes_a_written_new_file_by_setting_it_aside) {
    // "un\ndeux" has two lines, hence added 2 and removed 0 for a new file.
    tool(file_tools::write_file, R"({"path":"neuf.md","content":"un\ndeux"})");
    const TimelineItem item = only_item();
    EXPECT_EQ(item.kind, TimelineKind::Edit);
    EXPECT_TRUE(item.creates);
    EXPECT_EQ(item.added, 2u);
    EXPECT_EQ(item.removed, 0u);
    EXPECT_EQ(item.target, project / "neuf.md");
    // The row's time is the number in the backup file's stem, so the backup's name dates the
    // change.
    EXPECT_EQ(item.time, std::stoull(item.backup.stem().string()));

    // A created file is not deleted but moved to the trash as "<backup stem>-neuf.md", keeping its
    // text.
    ASSERT_TRUE(undo_timeline_item(item));
    EXPECT_FALSE(exists("neuf.md"));
    EXPECT_EQ(test::ScratchDir::read_path(trash_dir() / fmt::format("{}-neuf.md", item.backup.stem().string())),
              "un\ndeux");
    // A second undo meets no file and still succeeds.
    EXPECT_TRUE(undo_timeline_item(item)) << "a file deleted since needs nothing";
}

TEST_F(TimelineTest, undoes_an_edit_and_keeps_the_text_found_on_disk) {
    write("a.md", "avant");
    tool(file_tools::edit_file, R"({"path":"a.md","old_text":"avant","new_text":"après"})");
    const TimelineItem item = only_item();
    EXPECT_FALSE(item.creates);
    EXPECT_EQ(item.added, 1u);
    EXPECT_EQ(item.removed, 1u);

    // A hand edit after the tool: the undo still restores the backup text, but first keeps
    // "retouché à la main" as one new backup file, found by comparing the backup tree before and
    // after.
    write("a.md", "retouché à la main");
    const auto backups_before = tree_of(backups_dir());
    ASSERT_TRUE(undo_timeline_item(item));
    EXPECT_EQ(read("a.md"), "avant");
    std::vector<std::string> kept;
    for (const std::string& name : tree_of(backups_dir()))
        if (std::ranges::find(backups_before, name) == backups_before.end()) kept.push_back(name);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::ScratchDir::read_path(backups_dir() / kept.front()), "retouché à la main");

    // The file already equals the backup, so this undo adds nothing to the backup folder.
    const auto backups_now = tree_of(backups_dir());
    ASSERT_TRUE(undo_timeline_item(item));
    EXPECT_EQ(tree_of(backups_dir()), backups_now) << "an undo that changes nothing keeps no extra copy";
}

TEST_F(TimelineTest, an_edit_whose_backup_is_not_a_file_cannot_be_undone) {
    // A backup field that is not a file path still gives a row; its time is 0 and undoing it
    // reports a missing backup.
    session.messages.push_back({"tool", "[BACKUP:office|TARGET:" + (project / "x.docx").string() + "]\nExporté"});
    const TimelineItem item = only_item();
    EXPECT_EQ(item.time, 0);
    EXPECT_FALSE(item.creates);
    auto undone = undo_timeline_item(item);
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error(), "Sauvegarde introuvable pour annuler cette modification.");
}

// Undo runs on the window's thread: opening a pipe would wait for a writer forever.
TEST_F(TimelineTest, a_pipe_in_place_of_a_file_backup_or_journal_is_refused_without_opening_it) {
    write("a.md", "avant");
    tool(file_tools::edit_file, R"({"path":"a.md","old_text":"avant","new_text":"après"})");
    write("f1.pdf", "1");
    tool(file_tools::organize_files, R"({"plan":[{"from":"f1.pdf","to":"compta/f1.pdf"}]})");
    const std::vector<TimelineItem> all = items();
    ASSERT_EQ(all.size(), 2u);
    // Rows follow the order of the answers in the conversation: the edit first, then the organize
    // run.
    const TimelineItem& edit = all[0];
    const TimelineItem& tidy = all[1];

    // The target replaced by a FIFO: the restore fails with the restore error and the FIFO is left
    // in place.
    stdfs::remove(at("a.md"));
    ASSERT_EQ(::mkfifo(at("a.md").c_str(), 0644), 0);
    auto file_is_pipe = undo_timeline_item(edit);
    ASSERT_FALSE(file_is_pipe);
    EXPECT_TRUE(file_is_pipe.error().starts_with("Impossible de restaurer le fichier : ")) << file_is_pipe.error();
    EXPECT_TRUE(stdfs::is_fifo(at("a.md")));

    // With the target gone and the backup itself a FIFO, the backup counts as missing.
    stdfs::remove(at("a.md"));
    stdfs::remove(edit.backup);
    ASSERT_EQ(::mkfifo(edit.backup.c_str(), 0644), 0);
    auto backup_is_pipe = undo_timeline_item(edit);
    ASSERT_FALSE(backup_is_pipe);
    EXPECT_EQ(backup_is_pipe.error(), "Sauvegarde introuvable pour annuler cette modification.");

    // entry.to of an organize row is its journal; a FIFO there counts as a missing journal, and
    // the moved file stays where it is.
    stdfs::remove(tidy.entry.to);
    ASSERT_EQ(::mkfifo(tidy.entry.to.c_str(), 0644), 0);
    auto journal_is_pipe = undo_timeline_item(tidy);
    ASSERT_FALSE(journal_is_pipe);
    EXPECT_EQ(journal_is_pipe.error(), "Journal du rangement introuvable : annulation impossible.");
    EXPECT_EQ(read("compta/f1.pdf"), "1");
}

TEST_F(TimelineTest, undoes_a_folder_creation_once_it_is_empty_again) {
    // Both folders a and b are created along with c; the final check shows that undoing c removes
    // the whole chain once it is empty.
    tool(file_tools::create_folder, R"({"path":"a/b/c"})");
    tool(file_tools::write_file, R"({"path":"a/b/c/note.md","content":"x"})");
    auto all = items();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].kind, TimelineKind::Mkdir);
    EXPECT_TRUE(all[0].creates);
    EXPECT_EQ(all[0].target, project / "a/b/c");

    // The undo refuses while note.md is inside; undoing the write first moves note.md to the
    // trash, outside the project.
    auto full = undo_timeline_item(all[0]);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "Le dossier « c » n'est pas vide : annulez d'abord ce qui l'a rempli.");
    ASSERT_TRUE(undo_timeline_item(all[1]));
    ASSERT_TRUE(undo_timeline_item(all[0]));
    EXPECT_TRUE(tree_of(project).empty());
}

TEST_F(TimelineTest, undoes_moves_trash_and_copies) {
    write("a.txt", "A");
    write("b.txt", "B");
    // The move creates archives/2024 on the way, and the copy below copies that whole folder.
    tool(file_tools::move_path, R"({"from":"a.txt","to":"archives/2024/a.txt"})");
    tool(file_tools::trash_path, R"({"path":"b.txt"})");
    tool(file_tools::copy_path, R"({"from":"archives","to":"copies/archives"})");
    auto all = items();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].kind, TimelineKind::Move);
    EXPECT_EQ(all[1].kind, TimelineKind::Trash);
    EXPECT_EQ(all[1].target, project / "b.txt");
    EXPECT_EQ(all[2].kind, TimelineKind::Copy);
    EXPECT_TRUE(all[2].creates);
    EXPECT_EQ(all[2].target, project / "copies/archives");

    // Undoing the copy trashes copies/archives and also removes the folder copies, which it left
    // empty.
    ASSERT_TRUE(undo_timeline_item(all[2]));
    EXPECT_FALSE(exists("copies")) << "the copy went to the trash and its folder was removed";
    ASSERT_TRUE(undo_timeline_item(all[1]));
    EXPECT_EQ(read("b.txt"), "B");
    // Moving a.txt back also removes archives and archives/2024, which leaves exactly the two
    // starting files.
    ASSERT_TRUE(undo_timeline_item(all[0]));
    EXPECT_EQ(read("a.txt"), "A");
    EXPECT_EQ(tree_of(project), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// A copy deleted by hand: the undo still succeeds and removes only the empty x/y and x that the
// copy had created.
TEST_F(TimelineTest, undoing_a_copy_deleted_since_only_removes_its_empty_folders) {
    write("a.txt", "A");
    tool(file_tools::copy_path, R"({"from":"a.txt","to":"x/y/a.txt"})");
    stdfs::remove(at("x/y/a.txt"));
    ASSERT_TRUE(undo_timeline_item(only_item()));
    EXPECT_EQ(tree_of(project), (std::vector<std::string>{"a.txt"}));
}

TEST_F(TimelineTest, undoes_a_whole_organize_run_in_one_step) {
    write("f1.pdf", "1");
    write("f2.pdf", "2");
    tool(file_tools::organize_files,
         R"({"plan":[{"from":"f1.pdf","to":"compta/f1.pdf"},{"from":"f2.pdf","to":"compta/2024/f2.pdf"}]})");
    // A whole organize run is one row whose target is the project folder; entry.count is the
    // number of planned moves, here 2.
    const TimelineItem item = only_item();
    EXPECT_EQ(item.kind, TimelineKind::Organize);
    EXPECT_EQ(item.target, project);
    EXPECT_EQ(item.entry.count, 2u);

    ASSERT_TRUE(undo_timeline_item(item));
    EXPECT_EQ(tree_of(project), (std::vector<std::string>{"f1.pdf", "f2.pdf"}));
    // After a complete undo the journal is gone, so a second undo reports it missing.
    EXPECT_FALSE(stdfs::exists(item.entry.to)) << "a complete undo deletes the journal";
    auto again = undo_timeline_item(item);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Journal du rangement introuvable : annulation impossible.");
}

TEST_F(TimelineTest, a_partial_organize_undo_keeps_the_journal) {
    write("f1.pdf", "1");
    write("f2.pdf", "2");
    tool(file_tools::organize_files,
         R"({"plan":[{"from":"f1.pdf","to":"compta/f1.pdf"},{"from":"f2.pdf","to":"compta/f2.pdf"}]})");
    const TimelineItem item = only_item();
    // f1.pdf is recreated at its old place, so its move back would overwrite: f2.pdf is restored,
    // f1.pdf stays in compta, the journal is kept for a later retry, and the error lists what
    // remains.
    write("f1.pdf", "nouveau venu");
    auto undone = undo_timeline_item(item);
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error(), "Rangement annulé en partie. Restent à reprendre : L'emplacement « " +
                                  (project / "f1.pdf").string() + " » est de nouveau occupé : rien n'est écrasé.");
    EXPECT_TRUE(stdfs::exists(item.entry.to));
    EXPECT_EQ(read("f2.pdf"), "2");
    EXPECT_EQ(read("compta/f1.pdf"), "1");

    // "{" is not valid JSON, so this journal is reported unreadable rather than missing.
    write(".journal-illisible", "{");
    TimelineItem unreadable = item;
    unreadable.entry.to = at(".journal-illisible");
    auto refused = undo_timeline_item(unreadable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Journal du rangement illisible : annulation impossible.");
}

// The assistant's marker makes no row. The second message gives one Edit row from its [BACKUP…]
// header, counting "+ a" as 1 added and "- b", "- c" as 2 removed; its marker makes no second row.
// The third gives two rows despite the CRLF and the line that is not JSON.
TEST_F(TimelineTest, reads_only_tool_messages_and_one_row_per_backup_answer) {
    const Entry mkdir{EntryOp::Mkdir, project / "d", project / "d", {}, 11, 0};
    const Entry trash{EntryOp::Trash, project / "t", trash_dir() / "12-t", {}, 12, 0};
    session.messages.push_back({"assistant", entry_marker(mkdir)});
    session.messages.push_back({"tool", "[BACKUP:/nulle/part.txt|TARGET:/p/x]\n" + entry_marker(mkdir) + "\n+ a\n- b\n- c"});
    session.messages.push_back({"tool", entry_marker(mkdir) + "\r\n[FICHIER:pas du json]\n" + entry_marker(trash)});
    auto all = items();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].kind, TimelineKind::Edit);
    EXPECT_EQ(all[0].added, 1u);
    EXPECT_EQ(all[0].removed, 2u);
    EXPECT_EQ(all[1].kind, TimelineKind::Mkdir);
    // The 11 in the Mkdir record becomes the row's time.
    EXPECT_EQ(all[1].time, 11);
    EXPECT_EQ(all[2].kind, TimelineKind::Trash);
    // A trashed item's target is its old place in the project, not its copy in the trash, and it
    // creates nothing.
    EXPECT_EQ(all[2].target, project / "t");
    EXPECT_FALSE(all[2].creates);
}

TEST_F(TimelineTest, going_back_undoes_newest_first_and_stops_at_the_first_failure) {
    write("a.txt", "A");
    tool(file_tools::move_path, R"({"from":"a.txt","to":"un/a.txt"})");
    tool(file_tools::create_folder, R"({"path":"deux"})");
    tool(file_tools::move_path, R"({"from":"un/a.txt","to":"trois/a.txt"})");
    auto all = items();
    ASSERT_EQ(all.size(), 3u);
    // A file inside deux blocks the undo of its creation.
    write("deux/bloque.txt");

    set_ui_language(UiLanguage::French);
    // Going back to row 0 undoes row 2 first (a.txt back to un/), then fails on row 1 and stops
    // there, so row 0 is never tried; the report is the failure text alone.
    EXPECT_EQ(carry_out_timeline_action(all, {0, TimelineUndo::BackToHere}),
              "Le dossier « deux » n'est pas vide : annulez d'abord ce qui l'a rempli.");
    EXPECT_EQ(read("un/a.txt"), "A") << "the newest change was undone first";
    EXPECT_TRUE(exists("deux"));

    stdfs::remove(at("deux/bloque.txt"));
    EXPECT_EQ(carry_out_timeline_action(all, {1, TimelineUndo::OnlyThis}), "Modification annulée.");
    EXPECT_EQ(carry_out_timeline_action(all, {0, TimelineUndo::OnlyThis}), "Modification annulée.");
    EXPECT_EQ(tree_of(project), (std::vector<std::string>{"a.txt"}));
    // Row 2 was already undone, so undoing back to 0 starts from it and fails on the missing
    // trois/a.txt.
    EXPECT_EQ(undo_back_to(all, 0).error.value_or(""), "« a.txt » est introuvable : impossible de le remettre en place.")
        << "an undone change keeps its row, and undoing it again meets the disk as it is";
}

TEST_F(TimelineTest, reports_each_action_in_the_ui_language) {
    // Three folders a, b, c, one row each; the doubled braces are fmt escapes for the JSON braces.
    for (const char* name : {"a", "b", "c"}) tool(file_tools::create_folder, fmt::format(R"({{"path":"{}"}})", name));
    auto all = items();
    set_ui_language(UiLanguage::English);
    // Back to row 2 undoes that row alone, hence a count of 1.
    EXPECT_EQ(carry_out_timeline_action(all, {2, TimelineUndo::BackToHere}), "1 change(s) undone.");
    EXPECT_EQ(carry_out_timeline_action(all, {1, TimelineUndo::OnlyThis}), "Change undone.");
    set_ui_language(UiLanguage::French);
    // Back to row 0 reports all 3 rows, although rows 1 and 2 were already undone.
    EXPECT_EQ(carry_out_timeline_action(all, {0, TimelineUndo::BackToHere}), "3 modification(s) annulée(s).");
    // An index past the rows does nothing and reports an empty string.
    EXPECT_EQ(carry_out_timeline_action(all, {5, TimelineUndo::OnlyThis}), "");
    EXPECT_TRUE(tree_of(project).empty());
}

}  // namespace
}  // namespace brisken
