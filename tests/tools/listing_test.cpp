/*
 * Tests listing_date and list_files on a project tree whose time zone and file times are pinned.
 * ZoneScope sets TZ and calls tzset so local-time formatting follows it. dated() sets both file
 * times to one fixed instant, so the dates in the expected lines never vary. The cases cover
 * hidden and guarded entries, filter matching, the depth limit and the 700-line cap.
 */
#include "tools/listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>

#include "tools_fixture.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;
using test::ProjectTest;

// 2024-03-07 09:05 UTC
constexpr std::time_t march_seventh = 1'709'802'300;

class ZoneScope {
public:
    // tzset makes the C library reread TZ after m_env sets it; without it, local times would keep
    // the previous zone.
    explicit ZoneScope(const char* zone) : m_env("TZ", zone) { ::tzset(); }
    ~ZoneScope() { ::tzset(); }

private:
    test::ScopedEnv m_env;
};

class ListingTest : public ProjectTest {
protected:
    // As a member, it runs every ListingTest case in UTC.
    ZoneScope utc{"UTC"};

    stdfs::path dated(std::string_view relative, std::string_view content) {
        const stdfs::path path = write(relative, content);
        // Both the access time and the modification time are set to the fixed instant.
        const struct timespec times[2] = {{march_seventh, 0}, {march_seventh, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    }
};

TEST(ListingDate, writes_local_time_to_the_minute) {
    {
        ZoneScope zone("UTC");
        EXPECT_EQ(listing_date(march_seventh), "2024-03-07 09:05");
        EXPECT_EQ(listing_date(0), "1970-01-01 00:00");
    }
    ZoneScope zone("Europe/Paris");
    // Paris is UTC+1 in March, so 09:05 UTC is shown as 10:05.
    EXPECT_EQ(listing_date(march_seventh), "2024-03-07 10:05");
}

TEST_F(ListingTest, says_when_nothing_is_visible) {
    write(".git/config");
    write("node_modules/x/index.js");
    write(".env", "SECRET=1");
    // .git, node_modules and .env are all hidden. The filter "Zut" is echoed in lowercase, as
    // "zut".
    EXPECT_EQ(list_files(project, ""), "Le projet ne contient aucun fichier visible.");
    EXPECT_EQ(list_files(project, "Zut"), "Aucun fichier ni dossier ne correspond à « zut ».");
    EXPECT_EQ(list_files(scratch / "absent", ""), "Dossier du projet inaccessible.");
}

TEST_F(ListingTest, lists_folders_and_files_with_type_size_and_date) {
    dated("clients/2024/devis-a.pdf", std::string(1536, 'x'));
    dated("clients/notes", "abc");
    dated(".bashrc", "x");
    dated("plan.maß", "x");
    dated("fin.", "x");
    // Folders get a "dossier · " line ending in "/" before their contents. 1536 bytes shows as "2
    // Ko". No extension gives "fichier", a trailing dot gives an empty type, and "maß" becomes
    // "MASS".
    EXPECT_EQ(list_files(project, ""),
              ".bashrc · fichier · 1 o · 2024-03-07 09:05\n"
              "dossier · clients/\n"
              "dossier · clients/2024/\n"
              "clients/2024/devis-a.pdf · PDF · 2 Ko · 2024-03-07 09:05\n"
              "clients/notes · fichier · 3 o · 2024-03-07 09:05\n"
              "fin. ·  · 1 o · 2024-03-07 09:05\n"
              "plan.maß · MASS · 1 o · 2024-03-07 09:05");
}

TEST_F(ListingTest, a_filter_keeps_matching_entries_and_still_walks_other_folders) {
    dated("clients/2024/devis-a.pdf", "x");
    dated("clients/2024/facture.pdf", "x");
    dated("Devis/lettre.txt", "x");
    // Matching ignores case and looks at the whole path: "DEVIS-" hits only devis-a.pdf. "devis"
    // also lists the Devis folder and its file, while clients/2024 is searched but not listed.
    EXPECT_EQ(list_files(project, "DEVIS-"), "clients/2024/devis-a.pdf · PDF · 1 o · 2024-03-07 09:05");
    EXPECT_EQ(list_files(project, "devis"),
              "dossier · Devis/\n"
              "Devis/lettre.txt · TXT · 1 o · 2024-03-07 09:05\n"
              "clients/2024/devis-a.pdf · PDF · 1 o · 2024-03-07 09:05");
}

TEST_F(ListingTest, shows_only_what_the_guard_lets_the_agent_open) {
    test::ScratchDir outside;
    outside.write("dehors.txt", "x");
    dated("a.txt", "x");
    dated("cles/serveur.pem", "x");
    dated("config/.env.local", "x");
    stdfs::create_directory_symlink(outside.path(), at("lien-dehors"));
    stdfs::create_symlink(at("a.txt"), at("lien-dedans"));
    // The .pem file and .env.local are left out although their folders are listed. Both links are
    // left out, the one leading outside the project and the one pointing inside it.
    EXPECT_EQ(list_files(project, ""),
              "a.txt · TXT · 1 o · 2024-03-07 09:05\n"
              "dossier · cles/\n"
              "dossier · config/");
}

TEST_F(ListingTest, enters_folders_down_to_depth_seven) {
    // Eight folder levels deep the folder itself is listed, but the file inside it is not.
    dated("1/2/3/4/5/6/7/8/profond.txt", "x");
    const std::string listing = list_files(project, "");
    EXPECT_NE(listing.find("dossier · 1/2/3/4/5/6/7/8/"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("profond"), std::string::npos) << listing;
}

TEST_F(ListingTest, stops_at_seven_hundred_lines) {
    for (int i = 0; i < 700; ++i) dated(fmt::format("f{:03}", i), "x");
    const std::string full = list_files(project, "");
    EXPECT_EQ(std::ranges::count(full, '\n'), 699);
    EXPECT_EQ(full.find("… liste arrêtée"), std::string::npos);

    dated("f700", "x");
    const std::string cut = list_files(project, "");
    EXPECT_EQ(std::ranges::count(cut, '\n'), 700);
    EXPECT_TRUE(cut.ends_with("\nf699 · fichier · 1 o · 2024-03-07 09:05\n"
                              "… liste arrêtée à 700 éléments : précisez le filtre pour voir la suite."))
        << cut.substr(cut.size() - 200);
}

}  // namespace
}  // namespace brisken
