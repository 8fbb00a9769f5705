/*
 * Exercises file operations: size text, hashing, folder creation, move, copy, trash and restore,
 * and path display helpers. Successful mutating calls are read with the fixture's answer_entry and
 * answer_sentence, giving the journal Entry and the sentence shown. Refusals return an error, and
 * tree snapshots and mtime checks confirm they leave the project as it was. Local helpers take a
 * sorted snapshot of a tree, read an mtime without following links, and make sparse files so
 * gigabyte-sized cases cost little disk.
 */
#include "tools/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tools_fixture.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;
using test::answer_entry;
using test::answer_sentence;
using test::ProjectTest;

// The refusal text keeps a literal "{}" where the relative path goes.
constexpr std::string_view exists_text =
    "« {} » existe déjà : rien n'est écrasé. Choisissez un autre nom ou un autre dossier.";

// Fills the single "{}" by plain find/replace, so "b.txt" gives "« b.txt » existe déjà : …".
std::string exists_refusal(std::string_view relative) {
    std::string text(exists_text);
    return text.replace(text.find("{}"), 2, relative);
}

// lstat reads a symlink's own time; on failure the zeroed stat gives a zero time.
struct timespec modified(const stdfs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mtim;
}

// Compares nanoseconds too, so any change to a folder between two reads shows.
bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Sorting lets two snapshots compare equal whatever the directory order. The iterator's default
// options list directory symlinks without entering them.
std::vector<std::string> tree_of(const stdfs::path& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder))
        paths.push_back(entry.path().lexically_relative(folder).string());
    std::ranges::sort(paths);
    return paths;
}

// ftruncate sets the size without allocating blocks, then "fin" fills the last 3 bytes. size must
// therefore be at least 3, and the file ends with data but is mostly holes.
void make_sparse(const stdfs::path& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, "fin", 3, static_cast<off_t>(size - 3)), 3);
    ::close(fd);
}

TEST(HumanSize, writes_french_units_with_a_decimal_comma) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "0 o"},          {1023, "1023 o"},          {1024, "1 Ko"},
        {1536, "2 Ko"},      {1'048'575, "1024 Ko"},    {1'048'576, "1,0 Mo"},
        {5'452'595, "5,2 Mo"}, {1'610'612'736, "1,5 Go"}, {1'073'741'824, "1,0 Go"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(human_size(bytes), text) << bytes;
}

class FileOpsTest : public ProjectTest {};

// The FIFO is refused as not a regular file; opening it for reading with no writer would block. A
// missing file's error puts the system message after the name.
TEST_F(FileOpsTest, hashes_file_content_and_never_opens_a_pipe) {
    write("abc.txt", "abc");
    EXPECT_EQ(sha256_file_hex(at("abc.txt")).value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_EQ(::mkfifo(at("tube").c_str(), 0644), 0);
    auto pipe = sha256_file_hex(at("tube"));
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error(), "Lecture de tube impossible : ce n'est pas un fichier ordinaire");
    auto missing = sha256_file_hex(at("absent.bin"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Lecture de absent.bin impossible : No such file")) << missing.error();
}

// created_dirs holds only the ancestors the call made, deepest first, and never the target, which
// is from and to. For a/d only d is new, so the marker leaves created_dirs out.
TEST_F(FileOpsTest, creates_a_folder_with_its_missing_ancestors_recorded_deepest_first) {
    auto answer = create_folder(project, "a/b/c");
    ASSERT_TRUE(answer) << answer.error();
    const Entry entry = answer_entry(*answer);
    EXPECT_EQ(entry.op, EntryOp::Mkdir);
    EXPECT_EQ(entry.from, project / "a/b/c");
    EXPECT_EQ(entry.to, project / "a/b/c");
    EXPECT_EQ(entry.created_dirs, (std::vector<stdfs::path>{project / "a/b", project / "a"}));
    EXPECT_GT(entry.stamp, 0u);
    EXPECT_EQ(entry.count, 0u);
    EXPECT_EQ(answer_sentence(*answer), "Dossier créé : a/b/c");
    EXPECT_TRUE(stdfs::is_directory(at("a/b/c")));

    auto inner = create_folder(project, "a/d");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->find("created_dirs"), std::string::npos) << *inner;
}

// An existing folder is a success with no marker. A path through .cache is refused and creates
// none of the folders before it.
TEST_F(FileOpsTest, answers_an_existing_folder_without_a_record_and_refuses_a_file_name) {
    write("docs/note.md");
    EXPECT_EQ(create_folder(project, "docs").value(), "Le dossier « docs » existe déjà : rien à faire.");
    auto on_file = create_folder(project, "docs/note.md");
    ASSERT_FALSE(on_file);
    EXPECT_EQ(on_file.error(), "Un fichier s'appelle déjà « docs/note.md ».");
    auto hidden = create_folder(project, "neuf/.cache/x");
    ASSERT_FALSE(hidden);
    EXPECT_FALSE(exists("neuf")) << "a refused creation leaves none of its folders";
}

// Both folders the move had to create are recorded, deepest first.
TEST_F(FileOpsTest, moves_into_new_folders_and_records_them) {
    write("a.txt", "contenu");
    auto answer = move_path(project, "a.txt", "classe/2024/a.txt");
    ASSERT_TRUE(answer) << answer.error();
    const Entry entry = answer_entry(*answer);
    EXPECT_EQ(entry.op, EntryOp::Move);
    EXPECT_EQ(entry.from, project / "a.txt");
    EXPECT_EQ(entry.to, project / "classe/2024/a.txt");
    EXPECT_EQ(entry.created_dirs, (std::vector<stdfs::path>{project / "classe/2024", project / "classe"}));
    EXPECT_EQ(answer_sentence(*answer), "Déplacé : a.txt → classe/2024/a.txt");
    EXPECT_FALSE(exists("a.txt"));
    EXPECT_EQ(read("classe/2024/a.txt"), "contenu");
}

// lien-dur.txt is a hard link to a.txt, the same file, yet the move onto it is still refused as
// onto an existing name. The snapshot shows nothing changed.
TEST_F(FileOpsTest, never_moves_onto_an_existing_item) {
    write("a.txt", "A");
    write("b.txt", "B");
    ASSERT_EQ(::link(at("a.txt").c_str(), at("lien-dur.txt").c_str()), 0);
    const auto before = tree_of(project);
    for (const char* to : {"b.txt", "lien-dur.txt"}) {
        auto refused = move_path(project, "a.txt", to);
        ASSERT_FALSE(refused) << to;
        EXPECT_EQ(refused.error(), exists_refusal(to));
    }
    EXPECT_EQ(read("a.txt"), "A");
    EXPECT_EQ(read("b.txt"), "B");
    EXPECT_EQ(tree_of(project), before);
}

// lien points to docs, so lien/neuf/sous/docs lies inside docs itself. The unchanged snapshot
// shows no folder made on the way is left.
TEST_F(FileOpsTest, a_move_that_fails_after_making_folders_removes_them) {
    write("docs/a.txt");
    stdfs::create_directory_symlink(at("docs"), at("lien"));
    const auto before = tree_of(project);
    auto refused = move_path(project, "docs", "lien/neuf/sous/docs");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Impossible de déplacer un dossier à l'intérieur de lui-même.");
    EXPECT_EQ(tree_of(project), before);
}

// "docs//a.txt" names the same entry, so both forms are no-op successes that quote the destination
// as written.
TEST_F(FileOpsTest, a_move_to_its_own_name_changes_nothing) {
    write("docs/a.txt");
    for (const char* to : {"docs/a.txt", "docs//a.txt"})
        EXPECT_EQ(move_path(project, "docs/a.txt", to).value(),
                  std::string("« ") + to + " » porte déjà ce nom : rien à faire.");
    EXPECT_TRUE(exists("docs/a.txt"));
}

// racine links to the project, so these calls see through it to the root and refuse all three
// operations.
TEST_F(FileOpsTest, refuses_a_folder_inside_itself_and_the_project_folder) {
    write("docs/a.txt");
    auto moved = move_path(project, "docs", "docs/sous/docs");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "Impossible de déplacer un dossier à l'intérieur de lui-même.");
    auto copied = copy_path(project, "docs", "docs/copie");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "Impossible de copier un dossier à l'intérieur de lui-même.");
    EXPECT_FALSE(exists("docs/sous"));

    stdfs::create_directory_symlink(project, at("racine"));
    for (auto result : {move_path(project, "racine", "x"), copy_path(project, "racine", "x"), trash_path(project, "racine")}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  "Le dossier du projet lui-même ne peut être ni déplacé, ni copié, ni mis à la corbeille.");
    }
    auto missing = trash_path(project, "absent.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "« absent.txt » est introuvable dans le projet.");
}

// The count of 6 covers every item met (src, a.txt, lien, sous, b.txt, tube), though only a.txt,
// sous and sous/b.txt are copied. The 0640 mode carries over. Copying the tube directly is
// refused.
TEST_F(FileOpsTest, copies_a_tree_without_its_links_and_pipes_counting_them) {
    write("src/a.txt", "A");
    write("src/sous/b.txt", "B");
    stdfs::create_symlink("a.txt", at("src/lien"));
    ASSERT_EQ(::mkfifo(at("src/tube").c_str(), 0644), 0);
    ::chmod(at("src/a.txt").c_str(), 0640);

    auto answer = copy_path(project, "src", "copies/src");
    ASSERT_TRUE(answer) << answer.error();
    const Entry entry = answer_entry(*answer);
    EXPECT_EQ(entry.op, EntryOp::Copy);
    EXPECT_EQ(entry.to, project / "copies/src");
    EXPECT_EQ(entry.created_dirs, (std::vector<stdfs::path>{project / "copies"}));
    // src, a.txt, lien, sous, b.txt, tube
    EXPECT_EQ(answer_sentence(*answer), "Copié : src → copies/src (6 élément(s))");
    EXPECT_EQ(tree_of(at("copies/src")), (std::vector<std::string>{"a.txt", "sous", "sous/b.txt"}));
    EXPECT_EQ(read("copies/src/sous/b.txt"), "B");
    EXPECT_EQ(stdfs::status(at("copies/src/a.txt")).permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read);
    EXPECT_TRUE(exists("src/tube"));

    auto pipe = copy_path(project, "src/tube", "tube2");
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error(), "« src/tube » est un tube, une socket ou un périphérique : rien n'est copié.");
}

// 2000 files plus the folder itself make 2001 items, one over the cap, and no "ailleurs" is made.
// After one removal, 1999 + 1 = 2000 items fit.
TEST_F(FileOpsTest, refuses_a_copy_over_the_item_cap_and_leaves_nothing) {
    for (int i = 0; i < 2000; ++i) write(fmt::format("gros/{:04}.txt", i), "");
    auto refused = copy_path(project, "gros", "ailleurs/gros");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Trop d'éléments (plus de 2000) : faites cette opération dans le Finder.");
    EXPECT_FALSE(exists("ailleurs"));

    stdfs::remove(at("gros/0000.txt"));
    auto fits = copy_path(project, "gros", "ailleurs/gros");
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_TRUE(answer_sentence(*fits).ends_with("(2000 élément(s))"));
}

// One byte over copy_max_bytes is refused before any write: sortie's mtime, which a new entry
// would change, stays the same. At exactly copy_max_bytes the copy succeeds. Its allocated blocks
// (st_blocks counts 512-byte units) stay under a sixteenth of its size.
TEST_F(FileOpsTest, copies_one_gibibyte_and_refuses_one_byte_more_before_writing_anything) {
    stdfs::create_directories(at("pile"));
    stdfs::create_directories(at("sortie"));
    write("pile/a-petit.txt", "petit");
    make_sparse(at("pile/z-creux.bin"), copy_max_bytes + 1);
    const auto untouched = modified(at("sortie"));

    auto refused = copy_path(project, "pile", "sortie/pile");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Volume trop important (plus de 1 Go) : faites cette opération dans le Finder.");
    EXPECT_TRUE(same_time(modified(at("sortie")), untouched)) << "nothing was ever created in the destination folder";
    EXPECT_FALSE(exists("sortie/pile"));

    stdfs::remove(at("pile/a-petit.txt"));
    ::truncate(at("pile/z-creux.bin").c_str(), static_cast<off_t>(copy_max_bytes));
    auto copied = copy_path(project, "pile", "sortie/pile");
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(stdfs::file_size(at("sortie/pile/z-creux.bin")), copy_max_bytes);
    struct stat info {};
    ::stat(at("sortie/pile/z-creux.bin").c_str(), &info);
    EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks) * 512, copy_max_bytes / 16) << "the copy stays sparse";
}

// The trashed item goes under trash_dir() as "<stamp>-<name>", and no folders are recorded.
TEST_F(FileOpsTest, trashes_into_the_data_folder_under_the_stamp) {
    write("brouillon.md", "texte");
    auto answer = trash_path(project, "brouillon.md");
    ASSERT_TRUE(answer) << answer.error();
    const Entry entry = answer_entry(*answer);
    EXPECT_EQ(entry.op, EntryOp::Trash);
    EXPECT_EQ(entry.from, project / "brouillon.md");
    EXPECT_EQ(entry.to, trash_dir() / fmt::format("{}-brouillon.md", entry.stamp));
    EXPECT_TRUE(entry.created_dirs.empty());
    EXPECT_EQ(answer_sentence(*answer),
              "Mis à la corbeille d'Tormune : brouillon.md (restaurable depuis l'onglet Modifications).");
    EXPECT_FALSE(exists("brouillon.md"));
    EXPECT_EQ(test::ScratchDir::read_path(entry.to), "texte");
}

// restore_move refuses while a new a.txt holds the spot and leaves it untouched. Once that file is
// gone, "A" comes back, and a second restore finds nothing to move.
TEST_F(FileOpsTest, puts_an_item_back_only_where_nothing_took_its_place) {
    write("a.txt", "A");
    auto entry = answer_entry(move_path(project, "a.txt", "rangé/a.txt").value());
    write("a.txt", "nouveau");
    auto occupied = restore_move(entry.to, entry.from);
    ASSERT_FALSE(occupied);
    EXPECT_EQ(occupied.error(),
              "L'emplacement « " + (project / "a.txt").string() + " » est de nouveau occupé : rien n'est écrasé.");
    EXPECT_EQ(read("a.txt"), "nouveau");

    stdfs::remove(at("a.txt"));
    ASSERT_TRUE(restore_move(entry.to, entry.from));
    EXPECT_EQ(read("a.txt"), "A");
    auto gone = restore_move(entry.to, entry.from);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "« a.txt » est introuvable : impossible de le remettre en place.");
}

// Two hard links are the same file but different entries, while a doubled slash names the same
// entry. Relocating one link onto the other fails with the system's "File exists" and keeps both.
TEST_F(FileOpsTest, tells_one_entry_from_two_hard_links) {
    write("docs/a.txt");
    ASSERT_EQ(::link(at("docs/a.txt").c_str(), at("docs/A.txt").c_str()), 0);
    EXPECT_TRUE(same_file(at("docs/a.txt"), at("docs/A.txt")));
    EXPECT_FALSE(same_entry(at("docs/a.txt"), at("docs/A.txt")));
    EXPECT_TRUE(same_entry(at("docs/a.txt"), project / "docs//a.txt"));
    auto refused = relocate_path(at("docs/a.txt"), at("docs/A.txt"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Déplacement de a.txt impossible : File exists")) << refused.error();
    EXPECT_TRUE(exists("docs/a.txt"));
    EXPECT_TRUE(exists("docs/A.txt"));
}

// The root itself shows as "" and a path outside it unchanged. A last name of ".." keeps the full
// path, and a byte that is not UTF-8 is replaced.
TEST_F(FileOpsTest, shows_paths_relative_to_the_root_and_last_names) {
    EXPECT_EQ(relative_display(project, project / "a/b.txt"), "a/b.txt");
    EXPECT_EQ(relative_display(project, project), "");
    EXPECT_EQ(relative_display(project, "/ailleurs/x"), "/ailleurs/x");
    EXPECT_EQ(path_display_name("/a/b.txt"), "b.txt");
    EXPECT_EQ(path_display_name("/a/.."), "/a/..");
    EXPECT_EQ(path_display_name(stdfs::path("/a/\xff.txt")), "\xEF\xBF\xBD.txt");
}

// The last component is never listed. Since a exists, only a/b/c and a/b are missing, deepest
// first, and a file whose folder exists has none.
TEST_F(FileOpsTest, lists_missing_ancestors_deepest_first) {
    write("a/x.txt");
    EXPECT_EQ(missing_ancestors(project, "a/b/c/d.txt"),
              (std::vector<stdfs::path>{project / "a/b/c", project / "a/b"}));
    EXPECT_TRUE(missing_ancestors(project, "a/d.txt").empty());
    EXPECT_TRUE(missing_ancestors(project, "d.txt").empty());
}

}  // namespace
}  // namespace brisken
