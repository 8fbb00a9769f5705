/*
 * Checks the text markers that tool answers carry. entry_marker writes an Entry as "[FICHIER:"
 * followed by compact JSON and "]". entry_of_line finds such a marker inside a line, and
 * read_entry parses the text that follows the prefix. parse_backup_marker takes the two paths of a
 * "[BACKUP:…|TARGET:…]" marker, and marker_lines splits an answer into lines.
 */
#include "tools/file_journal.h"

#include <gtest/gtest.h>

namespace brisken {
namespace {

// Members follow the Entry order op, from, to, created_dirs, stamp, count. The bare entry shows
// that empty created_dirs and a zero count are left out.
TEST(EntryMarker, writes_compact_json_in_field_order_leaving_out_empty_members) {
    const Entry full{EntryOp::Move, "/p/a.txt", "/p/b/a.txt", {"/p/b"}, 42, 3};
    EXPECT_EQ(entry_marker(full),
              R"([FICHIER:{"op":"move","from":"/p/a.txt","to":"/p/b/a.txt","created_dirs":["/p/b"],"stamp":42,"count":3}])");
    const Entry bare{EntryOp::Trash, "/p/x", "/d/corbeille/7-x", {}, 7, 0};
    EXPECT_EQ(entry_marker(bare), R"([FICHIER:{"op":"trash","from":"/p/x","to":"/d/corbeille/7-x","stamp":7}])");
}

// A path with a byte that is not valid UTF-8 cannot be written as JSON text. The payload stays
// empty, and that marker does not read back.
TEST(EntryMarker, cannot_write_a_path_that_is_not_utf8) {
    const Entry entry{EntryOp::Mkdir, "/p/\xff", "/p/\xff", {}, 1, 0};
    EXPECT_EQ(entry_marker(entry), "[FICHIER:]");
    EXPECT_FALSE(entry_of_line(entry_marker(entry)));
}

// Quotes, a backslash, a tab, accents and a "] " inside a name must survive the round trip. The
// stamp exceeds 2^53, so it must come back as an exact integer. Text before and after the marker
// is ignored.
TEST(EntryMarker, reads_back_what_it_wrote_including_escaped_names) {
    for (EntryOp op : {EntryOp::Mkdir, EntryOp::Move, EntryOp::Copy, EntryOp::Trash, EntryOp::Organize}) {
        const Entry entry{op, "/p/\"guillemets\" \\ é\tà", "/p/dossier/] fin", {"/p/dossier", "/p/x"}, 1'700'000'000'123'456'789,
                          op == EntryOp::Organize ? 12u : 0u};
        auto read = entry_of_line("avant " + entry_marker(entry) + " après");
        ASSERT_TRUE(read) << entry_marker(entry);
        EXPECT_EQ(*read, entry);
    }
}

// Leading spaces are allowed, and absent created_dirs and count default to empty and 0. Refused:
// no object, an unknown op, a negative stamp, a missing "to", a repeated "to", and no closing "]".
TEST(EntryMarker, accepts_missing_optional_members_and_refuses_bad_records) {
    auto bare = read_entry(R"(  {"op":"copy","from":"/a","to":"/b","stamp":5}])");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->created_dirs.empty());
    EXPECT_EQ(bare->count, 0u);

    for (const char* text : {
             "]",
             R"({"op":"rename","from":"/a","to":"/b","stamp":5}])",
             R"({"op":"copy","from":"/a","to":"/b","stamp":-5}])",
             R"({"op":"copy","from":"/a","stamp":5}])",
             R"({"op":"copy","from":"/a","to":"/b","to":"/c","stamp":5}])",
             R"({"op":"copy","from":"/a","to":"/b","stamp":5)",
         })
        EXPECT_FALSE(read_entry(text)) << text;
}

// Lines without a full pair are skipped, "\r\n" ends a line, the marker may sit inside text and
// the backup part need not be a path. A "]" before "|TARGET:" or a missing final "]" gives no
// marker.
TEST(BackupMarker, takes_the_first_line_that_holds_both_paths) {
    struct Case {
        const char* text;
        std::optional<BackupMarker> expected;
    };
    const std::vector<Case> cases{
        {"[BACKUP:/d/1.txt|TARGET:/p/a.md]\nFichier enregistré", BackupMarker{"/d/1.txt", "/p/a.md"}},
        {"[BACKUP:office]\n[BACKUP:/d/2.txt|TARGET:/p/b.md]\r\nsuite", BackupMarker{"/d/2.txt", "/p/b.md"}},
        {"texte [BACKUP:sync|TARGET:/p/c.md] fin", BackupMarker{"sync", "/p/c.md"}},
        {"[BACKUP:/d/3.txt] |TARGET:/p/d.md]", std::nullopt},
        {"[BACKUP:/d/3.txt|TARGET:/p/d.md", std::nullopt},
        {"rien", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_backup_marker(c.text), c.expected) << c.text;
}

// Only a "\r" right before "\n" is dropped, so a final "c\r" keeps it. A trailing "\n" adds no
// empty line, an empty line between two "\n" is kept, and empty input gives no lines.
TEST(MarkerLines, split_at_line_feeds_dropping_one_carriage_return) {
    EXPECT_EQ(marker_lines("a\r\nb\n\nc\r"), (std::vector<std::string_view>{"a", "b", "", "c\r"}));
    EXPECT_EQ(marker_lines("a\n"), (std::vector<std::string_view>{"a"}));
    EXPECT_TRUE(marker_lines("").empty());
}

}  // namespace
}  // namespace brisken
