/*
 * Checks find_duplicates and scan_duplicates on a scratch project that the ProjectTest fixture
 * fills through write. find_duplicates takes a folder argument and returns either the French
 * report or an error. In these cases an empty, blank or "." argument searches the whole project.
 * scan_duplicates returns the raw counters (examined, hashed_files, groups, stopped_at_limit). The
 * cases fix which files are examined and which are hashed, how groups are ranked, and the caps on
 * file count, bytes read and groups listed.
 */
#include "tools/duplicates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tools_fixture.h"

namespace brisken {
namespace {

using test::ProjectTest;

// Last sentence of a report that lists groups; the no-duplicate answer does not carry it.
constexpr std::string_view closing =
    "Pour libérer la place, mettez à la corbeille les copies mal rangées (trash_path) et gardez celle qui est à sa "
    "place.";

class DuplicatesTest : public ProjectTest {};

// Empty files are neither grouped nor counted as examined, so two of them give 0 examined.
TEST_F(DuplicatesTest, ignores_empty_files) {
    write("a.txt", "");
    write("b.txt", "");
    EXPECT_EQ(find_duplicates(project, "").value(), "Aucun doublon : 0 fichier(s) examiné(s), tous différents.");
}

// trois.txt has the same 10-byte size but different bytes, so it is examined (3) but joins no
// group. The single spare copy wastes 10 bytes.
TEST_F(DuplicatesTest, reports_identical_content_among_files_of_one_size) {
    write("a/un.txt", "0123456789");
    write("b/deux.txt", "0123456789");
    write("trois.txt", "9876543210");
    EXPECT_EQ(find_duplicates(project, " ").value(),
              "1 groupe(s) de fichiers identiques · 1 copie(s) en trop · 10 o récupérable(s) (3 fichier(s) examiné(s), "
              "empreintes SHA-256) :\n"
              "1. 2 × 10 o : a/un.txt · b/deux.txt\n" +
                  std::string(closing));
}

// Waste is size × (copies − 1): big pair 3 MiB, m trio 2 × 1 MiB = 2 MiB, g pair 2 MiB, for a
// total of 7 MiB over 4 spare copies. m and g tie at 2 MiB, and m, written first, is listed first.
TEST_F(DuplicatesTest, orders_groups_by_waste_then_by_discovery) {
    const std::string one_mib(1 << 20, 'a');
    const std::string two_mib(2 << 20, 'b');
    for (const char* name : {"m1", "m2", "m3"}) write(name, one_mib);
    for (const char* name : {"g1", "g2"}) write(name, two_mib);
    write("big/x", std::string(3 << 20, 'c'));
    write("big/y", std::string(3 << 20, 'c'));
    EXPECT_EQ(find_duplicates(project, ".").value(),
              "3 groupe(s) de fichiers identiques · 4 copie(s) en trop · 7,0 Mo récupérable(s) (7 fichier(s) examiné(s), "
              "empreintes SHA-256) :\n"
              "1. 2 × 3,0 Mo : big/x · big/y\n"
              "2. 3 × 1,0 Mo : m1 · m2 · m3\n"
              "3. 2 × 2,0 Mo : g1 · g2\n" +
                  std::string(closing));
}

// All seven files hold the same bytes, yet only garde.js is examined. The ignored folders, a file
// named dist, the .env and .pem names, the symlink and the FIFO are all left out, so no group
// forms.
TEST_F(DuplicatesTest, skips_ignored_and_sensitive_names_links_and_pipes) {
    for (const char* name : {"node_modules/a.js", "dist/b.js", ".git/c", "sous/dist", "cles/.env", "id.pem", "garde.js"})
        write(name, "pareil");
    std::filesystem::create_symlink(at("garde.js"), at("lien.js"));
    ASSERT_EQ(::mkfifo(at("tube").c_str(), 0644), 0);
    EXPECT_EQ(find_duplicates(project, "").value(), "Aucun doublon : 1 fichier(s) examiné(s), tous différents.");
}

// Only docs is searched, so autre/c is not listed despite identical bytes. The argument is trimmed
// before it is checked, a file is refused, and "../" is refused.
TEST_F(DuplicatesTest, searches_one_folder_and_refuses_a_file) {
    write("docs/a", "pareil");
    write("docs/b", "pareil");
    write("autre/c", "pareil");
    auto answer = find_duplicates(project, "docs");
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("1. 2 × 6 o : docs/a · docs/b\n"), std::string::npos) << *answer;
    auto file = find_duplicates(project, " autre/c ");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "« autre/c » n'est pas un dossier du projet.");
    EXPECT_FALSE(find_duplicates(project, "../"));
}

// f00..f19 hold "contenu 00".."contenu 09", so each content appears twice at one length, giving 10
// groups. "seul" has a size no other file has, so it is examined (21) but never hashed (20).
TEST_F(DuplicatesTest, reads_each_candidate_once_and_no_file_of_a_unique_size) {
    for (int i = 0; i < 20; ++i) write(fmt::format("f{:02}", i), fmt::format("contenu {:02}", i % 10));
    write("seul", "une taille que personne n'a");
    auto scan = scan_duplicates(project);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->examined, 21u);
    EXPECT_EQ(scan->hashed_files, 20u);
    EXPECT_EQ(scan->groups.size(), 10u);
}

// Pair i holds i + 1 bytes, so ranking by waste runs from 32 bytes down. The 30th listed is folder
// 02 with 3 bytes, and the 2- and 1-byte pairs are only counted.
TEST_F(DuplicatesTest, lists_thirty_groups_and_counts_the_rest) {
    for (int i = 0; i < 32; ++i) {
        write(fmt::format("{:02}/a", i), std::string(static_cast<std::size_t>(i + 1), 'x'));
        write(fmt::format("{:02}/b", i), std::string(static_cast<std::size_t>(i + 1), 'x'));
    }
    auto answer = find_duplicates(project, "");
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("\n30. 2 × 3 o : 02/a · 02/b\n… et 2 autre(s) groupe(s).\n"), std::string::npos) << *answer;
}

// truncate makes the two 3 GiB files sparse, so their sizes pass the 2 GiB read budget at little
// disk cost. Only the small pair counts as hashed, and its group is still reported before the stop
// notice.
TEST_F(DuplicatesTest, stops_reading_at_two_gibibytes_and_keeps_what_it_found) {
    write("petit-1", "0123456789");
    write("petit-2", "0123456789");
    for (const char* name : {"creux-1", "creux-2"})
        ASSERT_EQ(::truncate(write(name, "").c_str(), static_cast<off_t>(3ULL << 30)), 0);
    auto scan = scan_duplicates(project);
    ASSERT_TRUE(scan);
    EXPECT_TRUE(scan->stopped_at_limit);
    EXPECT_EQ(scan->hashed_files, 2u);
    auto answer = find_duplicates(project, "");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ends_with("1. 2 × 10 o : petit-1 · petit-2\n"
                                  "Recherche arrêtée à 2 Go lus : relancez sur un dossier plus précis pour la suite.\n" +
                                  std::string(closing)))
        << *answer;
}

// i runs from 0 to 20000 inclusive, so 20001 one-byte files spread over folders 00..49 exceed the
// cap by one.
TEST_F(DuplicatesTest, refuses_more_than_twenty_thousand_files) {
    for (int i = 0; i <= 20'000; ++i) write(fmt::format("{:02}/{}", i % 50, i), "x");
    auto answer = find_duplicates(project, "");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Plus de 20000 fichiers : indiquez un dossier plus précis.");
}

}  // namespace
}  // namespace brisken
