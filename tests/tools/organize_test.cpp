/*
 * Tests the organize tool end to end. parse_organize_plan reads a JSON array, or the JSON text of
 * one, into steps. organize_files checks the whole plan before touching anything. It then either
 * describes the plan (dry run) or moves each item, verifies the contents, writes a journal and
 * returns an entry. On any failure it puts every move back. Refusal tests snapshot the project
 * tree and the journal folder listing, then require both to be unchanged. Other tests read the
 * journal back and replay it through undo_organize_steps.
 */
#include "tools/organize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/file_ops.h"
#include "tools/organize_plan.h"
#include "tools_fixture.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;
using test::answer_entry;
using test::ProjectTest;

// Sorting makes the comparison independent of the order in which the directory iterator yields
// entries.
std::vector<std::string> tree_of(const stdfs::path& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder))
        paths.push_back(entry.path().lexically_relative(folder).string());
    std::ranges::sort(paths);
    return paths;
}

// The error_code overload gives an empty list when the journal folder does not exist yet, instead
// of throwing.
std::vector<std::string> journal_files() {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : stdfs::directory_iterator(organize_journal_dir(), ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

// Extra keys such as "note" are ignored. A blank "from" still parses, since trimming and checking
// happen later in organize_files. An empty array is a valid, empty plan.
TEST(OrganizePlan, reads_an_array_or_the_json_text_of_one) {
    const json::Value array = json::Value::parse(R"([{"from":"a.txt","to":"x/a.txt","note":1},{"from":"  ","to":"b"}])");
    const std::vector<OrganizeStep> expected{{"a.txt", "x/a.txt"}, {"  ", "b"}};
    EXPECT_EQ(parse_organize_plan(array).value(), expected);
    EXPECT_EQ(parse_organize_plan(json::Value(array.dump())).value(), expected);
    EXPECT_TRUE(parse_organize_plan(json::Value::array()).value().empty());
}

// An object given as JSON text is "unreadable", but the same object already parsed is "missing". A
// plan with even one bad element, or a non-string "from", is refused as a whole.
TEST(OrganizePlan, refuses_other_shapes_with_three_texts) {
    const std::string unreadable = "Plan de rangement illisible : donnez une liste [{from, to}, …].";
    const std::string missing = "Plan de rangement manquant : donnez une liste [{from, to}, …].";
    const std::string bad_step = "Chaque étape du plan doit avoir « from » et « to ».";
    const std::vector<std::pair<json::Value, std::string>> cases{
        {json::Value("pas du json"), unreadable},
        {json::Value(R"({"from":"a","to":"b"})"), unreadable},
        {json::Value(), missing},
        {json::Value::parse(R"({"from":"a","to":"b"})"), missing},
        {json::Value(3), missing},
        {json::Value::parse(R"([{"from":"a","to":"b"},{"from":"c"}])"), bad_step},
        {json::Value::parse(R"([{"from":1,"to":"b"}])"), bad_step},
        {json::Value::parse(R"(["a"])"), bad_step},
    };
    for (const auto& [plan, text] : cases) {
        auto parsed = parse_organize_plan(plan);
        ASSERT_FALSE(parsed) << plan.dump();
        EXPECT_EQ(parsed.error(), text) << plan.dump();
    }
}

class OrganizeTest : public ProjectTest {
protected:
    // The hook receives the index of each step, which a test uses to tamper with a file in the
    // middle of a run.
    std::expected<std::string, std::string> run(std::vector<OrganizeStep> steps, bool dry_run = false,
                                                const OrganizeMoveHook& hook = {}) {
        return organize_files(project, steps, dry_run, hook);
    }

    // Requires the exact message and an unchanged tree and journal listing, which proves that
    // refusal happens before any move or journal write.
    void expect_refused(const std::vector<OrganizeStep>& steps, const std::string& text) {
        const auto before = tree_of(project);
        const auto journals = journal_files();
        auto answer = run(steps);
        ASSERT_FALSE(answer) << *answer;
        EXPECT_EQ(answer.error(), text);
        EXPECT_EQ(tree_of(project), before);
        EXPECT_EQ(journal_files(), journals);
    }
};

// 2001 identical steps get the length message rather than the duplicate one, so the length limit
// is checked first.
TEST_F(OrganizeTest, refuses_an_empty_or_overlong_plan) {
    write("a.txt");
    expect_refused({}, "Plan de rangement vide : indiquez au moins un déplacement.");
    expect_refused(std::vector<OrganizeStep>(2001, {"a.txt", "b.txt"}),
                   "Plan trop long (plus de 2000 éléments) : découpez le rangement en plusieurs fois.");
}

// Every case moves the same a.txt, so each message comes from a single rule about the destination.
// Absolute paths and "." or ".." parts all share one message. An existing destination is never
// overwritten.
TEST_F(OrganizeTest, refuses_bad_destinations_before_touching_anything) {
    write("a.txt");
    write("b.txt");
    write("docs/c.txt");
    // The system would read this name as .env.
    const std::string cut_short(".env\0.txt", 9);
    const std::vector<std::pair<std::string, std::string>> cases{
        {" ", "Destination vide dans le plan de rangement."},
        {cut_short, "« " + cut_short + " » : utilisez un chemin relatif au dossier du projet."},
        {"/tmp/a.txt", "« /tmp/a.txt » : utilisez un chemin relatif au dossier du projet."},
        {"x/../a2.txt", "« x/../a2.txt » : utilisez un chemin relatif au dossier du projet."},
        {"./a2.txt", "« ./a2.txt » : utilisez un chemin relatif au dossier du projet."},
        {"cles/.env", "« cles/.env » : ce nom de fichier sensible est refusé."},
        {".cache/a.txt", "« .cache/a.txt » : les dossiers cachés ne peuvent pas être créés par l'assistant."},
        {"b.txt/a.txt", "« b.txt » est un fichier, pas un dossier."},
        {"docs/c.txt", "« docs/c.txt » existe déjà : rien n'est écrasé. Choisissez un autre nom dans le plan."},
    };
    for (const auto& [to, text] : cases) expect_refused({{"a.txt", to}}, text);
    // An absent source is refused even when its destination is acceptable.
    expect_refused({{"absent.txt", "x.txt"}}, "« absent.txt » est introuvable dans le projet.");
}

// Collision rules: a folder and its own content in the same plan are refused. Sources match after
// trimming (" a.txt " is "a.txt"). Destinations are compared without regard to case. A destination
// may not equal, or sit inside, an item that another step moves, when that item has not yet moved.
TEST_F(OrganizeTest, refuses_plans_whose_steps_collide) {
    write("a.txt");
    write("b.txt");
    write("docs/c.txt");
    expect_refused({{"docs", "archive/docs"}, {"docs/c.txt", "c.txt"}},
                   "« docs/c.txt » est dans « docs », déplacé lui aussi : déplacez soit le dossier, soit son contenu.");
    expect_refused({{"a.txt", "x/a.txt"}, {" a.txt ", "y/a.txt"}}, "« a.txt » apparaît deux fois dans le plan.");
    expect_refused({{"a.txt", "Rangés/x.txt"}, {"b.txt", "rangés/X.txt"}},
                   "Deux éléments iraient au même endroit : « rangés/X.txt ».");
    expect_refused({{"a.txt", "B.txt"}, {"b.txt", "c.txt"}},
                   "« B.txt » vise un élément qui bouge lui aussi dans ce plan : faites le rangement en deux fois.");
    expect_refused({{"a.txt", "docs/neuf/a.txt"}, {"docs", "archive/docs"}},
                   "« docs/neuf/a.txt » vise un élément qui bouge lui aussi dans ce plan : faites le rangement en deux fois.");
}

// 18 o is 10 + 5 + 3 bytes. The file inside photos counts toward the 3 files. medias/photos is the
// moved folder itself, so only its parent appears among the folders to create, listed parent
// first.
TEST_F(OrganizeTest, a_dry_run_describes_the_plan_and_changes_nothing) {
    write("facture-1.pdf", "1234567890");
    write("facture-2.pdf", "12345");
    write("photos/vacances.jpg", "jpg");
    const auto before = tree_of(project);
    const auto journals = journal_files();
    auto answer = run({{"facture-1.pdf", "compta/2024/facture-1.pdf"},
                       {"facture-2.pdf", "compta/2024/facture-2.pdf"},
                       {"photos", "medias/photos"}},
                      true);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer,
              "Plan valide, rien n'est encore modifié : 3 élément(s) à déplacer · 3 fichier(s) · 18 o.\n"
              "Dossiers à créer : compta, compta/2024, medias.\n"
              "- facture-1.pdf → compta/2024/facture-1.pdf\n"
              "- facture-2.pdf → compta/2024/facture-2.pdf\n"
              "- photos → medias/photos\n"
              "Présentez ce plan en quelques lignes, puis appliquez-le avec dry_run=false une fois validé.");
    EXPECT_EQ(tree_of(project), before);
    EXPECT_EQ(journal_files(), journals);
}

// Counts: 4 files (including two inside photos), 19 o = 10 + 3 + 5 + 1, and 3 folders (compta,
// compta/2024, medias). A case-only rename of rapport.pdf is accepted and does not collide with
// itself.
TEST_F(OrganizeTest, a_real_run_moves_checks_and_journals_every_step) {
    write("facture-1.pdf", "1234567890");
    write("photos/vacances.jpg", "jpg");
    write("photos/sous/plage.jpg", "plage");
    write("rapport.pdf", "r");
    auto answer = run({{"facture-1.pdf", "compta/2024/facture-1.pdf"},
                       {"photos", "medias/photos"},
                       {"rapport.pdf", "Rapport.pdf"}});
    ASSERT_TRUE(answer) << answer.error();

    // The entry leaves created_dirs empty; the journal file named after the entry's stamp holds
    // the created folders.
    const Entry entry = answer_entry(*answer);
    EXPECT_EQ(entry.op, EntryOp::Organize);
    EXPECT_EQ(entry.from, project);
    EXPECT_EQ(entry.to, organize_journal_dir() / fmt::format("{}.json", entry.stamp));
    EXPECT_EQ(entry.count, 3u);
    EXPECT_TRUE(entry.created_dirs.empty());
    EXPECT_EQ(test::answer_sentence(*answer),
              "Rangement vérifié : 3 élément(s) déplacé(s) · 4 fichier(s) · 19 o · 3 dossier(s) créé(s).\n"
              "Contrôle : 4 fichier(s) avant, 4 après, contenus identiques (empreintes SHA-256).\n"
              "Un seul « Revenir avant » dans l'onglet Modifications annule tout le rangement.\n"
              "- facture-1.pdf → compta/2024/facture-1.pdf\n"
              "- photos → medias/photos\n"
              "- rapport.pdf → Rapport.pdf");
    EXPECT_EQ(tree_of(project),
              (std::vector<std::string>{"Rapport.pdf", "compta", "compta/2024", "compta/2024/facture-1.pdf", "medias",
                                        "medias/photos", "medias/photos/sous", "medias/photos/sous/plage.jpg",
                                        "medias/photos/vacances.jpg"}));

    auto journal = read_organize_journal(test::ScratchDir::read_path(entry.to));
    ASSERT_TRUE(journal) << journal.error();
    EXPECT_EQ(journal->steps, (std::vector<OrganizeMove>{
                                  {project / "facture-1.pdf", project / "compta/2024/facture-1.pdf"},
                                  {project / "photos", project / "medias/photos"},
                                  {project / "rapport.pdf", project / "Rapport.pdf"},
                              }));
    // Folders are recorded deepest first, the order in which empty folders can be removed.
    EXPECT_EQ(journal->created_dirs,
              (std::vector<stdfs::path>{project / "compta/2024", project / "compta", project / "medias"}));
}

// Step two creates a file named x, and step three needs a folder x, so the third step fails with
// ENOTDIR. Steps one and two are then undone, the new folder "neuf" disappears, and no journal is
// kept.
TEST_F(OrganizeTest, a_folder_that_cannot_be_made_half_way_puts_every_move_back) {
    write("a.txt", "A");
    write("b.txt", "B");
    write("c.txt", "C");
    const auto before = tree_of(project);
    const auto journals = journal_files();
    // The first step puts a file where the second needs a folder.
    auto answer = run({{"c.txt", "neuf/c.txt"}, {"a.txt", "x"}, {"b.txt", "x/b.txt"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "« b.txt » : Création du dossier x impossible : Not a directory (os error 20) "
                              "Tout a été remis en place, rien n'a changé.");
    EXPECT_EQ(tree_of(project), before);
    EXPECT_EQ(read("a.txt"), "A");
    EXPECT_EQ(journal_files(), journals);
}

// At step 1 the hook overwrites the freshly moved b.txt, so the digest comparison fails. All
// moves, including that of a.txt, are put back.
TEST_F(OrganizeTest, content_that_arrives_changed_puts_every_move_back) {
    write("a.txt", "A");
    write("b.txt", "B");
    write("c.txt", "C");
    const auto before = tree_of(project);
    auto answer = run({{"a.txt", "un/a.txt"}, {"b.txt", "deux/b.txt"}, {"c.txt", "trois/c.txt"}}, false,
                      [&](std::size_t step) {
                          if (step == 1) write("deux/b.txt", "abîmé");
                      });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "Vérification échouée sur « deux/b.txt » : le contenu arrivé ne correspond pas. Tout a été remis en place.");
    EXPECT_EQ(tree_of(project), before);
    EXPECT_EQ(read("a.txt"), "A");
}

// Unlike the refused plan where a.txt targets docs before docs moves, here x moves first, so a
// later step may land inside it. Undo returns no errors and removes boite/sous again.
TEST_F(OrganizeTest, items_may_land_inside_a_folder_moved_earlier_and_go_back_cleanly) {
    write("x/garde.txt", "g");
    write("y.txt", "y");
    auto answer = run({{"x", "boite"}, {"y.txt", "boite/sous/y.txt"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(read("boite/sous/y.txt"), "y");

    auto journal = read_organize_journal(test::ScratchDir::read_path(answer_entry(*answer).to));
    ASSERT_TRUE(journal);
    EXPECT_TRUE(undo_organize_steps(journal->steps, journal->created_dirs).empty());
    EXPECT_EQ(tree_of(project), (std::vector<std::string>{"x", "x/garde.txt", "y.txt"}));
}

// truncate makes a sparse file one byte over organize_digest_max_bytes without writing data, which
// switches verification from SHA-256 digests to size comparison.
TEST_F(OrganizeTest, compares_sizes_only_above_one_gibibyte) {
    const stdfs::path big = write("gros.bin", "");
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(organize_digest_max_bytes + 1)), 0);
    auto answer = run({{"gros.bin", "archives/gros.bin"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_NE(answer->find("Contrôle : 1 fichier(s) avant, 1 après, tailles identiques (volume trop grand pour les "
                           "empreintes)."),
              std::string::npos)
        << *answer;
}

// Opening a FIFO for reading blocks until a writer appears, so the refusal must come from the file
// type alone; otherwise the test would hang.
TEST_F(OrganizeTest, refuses_a_pipe_without_opening_it) {
    write("boite/a.txt");
    ASSERT_EQ(::mkfifo(at("boite/tube").c_str(), 0644), 0);
    expect_refused({{"boite", "rangement/boite"}},
                   "« tube » est un tube, une socket ou un périphérique : le rangement ne peut pas le vérifier.");
}

// With a limit below the number of moves, the surplus is summarised in a trailing line; with a
// limit equal to it, no such line is added.
TEST_F(OrganizeTest, lists_at_most_the_limit_of_moves) {
    std::vector<OrganizeMove> moves;
    for (int i = 0; i < 3; ++i) moves.push_back({project / fmt::format("{}.txt", i), project / fmt::format("d/{}.txt", i)});
    EXPECT_EQ(format_move_list(project, moves, 2), "- 0.txt → d/0.txt\n- 1.txt → d/1.txt\n… et 1 autre(s).");
    EXPECT_EQ(format_move_list(project, moves, 3), "- 0.txt → d/0.txt\n- 1.txt → d/1.txt\n- 2.txt → d/2.txt");
}

// Journal steps are stored as two-element arrays of absolute paths, followed by created_dirs.
TEST_F(OrganizeTest, writes_the_journal_through_a_temporary_sibling) {
    const stdfs::path file = scratch / "journal.json";
    ASSERT_TRUE(write_organize_journal(file, {{{"/p/a", "/p/b"}}, {"/p/c"}}));
    EXPECT_EQ(test::ScratchDir::read_path(file), R"({"steps":[["/p/a","/p/b"]],"created_dirs":["/p/c"]})");
    struct stat info {};
    ::stat(file.c_str(), &info);
    // A new inode after rewriting shows the journal is written to another file and renamed over
    // the old one, not rewritten in place.
    const ino_t first = info.st_ino;
    ASSERT_TRUE(write_organize_journal(file, {{}, {}}));
    ::stat(file.c_str(), &info);
    EXPECT_NE(info.st_ino, first) << "a replaced journal is a new file renamed over the old one";
    EXPECT_EQ(test::ScratchDir::read_path(file), R"({"steps":[],"created_dirs":[]})");
    EXPECT_EQ(tree_of(scratch.path()), (std::vector<std::string>{"journal.json", "projet"})) << "no temporary file is left";

    // A path that is not valid UTF-8 cannot be written as JSON, so the write fails. On reading, a
    // step array with one path is refused.
    auto refused = write_organize_journal(file, {{{"/p/\xff", "/p/b"}}, {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Journal du rangement impossible à écrire : path contains invalid UTF-8 characters");
    EXPECT_FALSE(read_organize_journal(R"({"steps":[["/a"]],"created_dirs":[]})"));
}

}  // namespace
}  // namespace brisken
