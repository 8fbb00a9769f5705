/*
 * Tests the path guard. resolve_project_path accepts only relative paths made of plain names and
 * refuses sensitive names. It follows links only to targets inside the project and needs the
 * parent folder to exist. prepare_parent_dirs creates missing parents, but never hidden ones and
 * never anything beyond the project. guarded_relative_paths turns absolute entries into
 * project-relative names, dropping outside and sensitive ones and filtering by a case-sensitive
 * substring.
 */
#include "tools/path_guard.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tools_fixture.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;
using namespace std::string_view_literals;
using test::ProjectTest;

class PathGuardTest : public ProjectTest {
protected:
    // Every malformed path gets this one message, which quotes the project root twice.
    std::string shape_text() const {
        return "Utilisez un chemin relatif à la racine du projet " + project.string() + " : par exemple rapport.md pour " +
               project.string() + "/rapport.md.";
    }
};

TEST_F(PathGuardTest, refuses_every_path_that_is_not_made_of_plain_names) {
    write(".env", "CLE=secrete");
    write("docs/notes.md");
    // A NUL byte would cut the name the system sees: ".env\0x" is .env.
    for (std::string_view relative : {""sv, "../notes.md"sv, "/etc/hosts"sv, "./notes.md"sv, "docs/../x.md"sv, "."sv,
                                      "/"sv, ".env\0x"sv, "docs/notes.md\0.txt"sv, "docs\0/notes.md"sv}) {
        // Empty, absolute, "..", a leading "./", a lone "." or "/", and any embedded NUL all fail
        // with the same text.
        auto resolved = resolve_project_path(project, relative);
        ASSERT_FALSE(resolved) << relative;
        EXPECT_EQ(resolved.error(), shape_text()) << relative;
    }
    // The NUL check runs before any folder is created, so "neuf" never appears.
    auto prepared = prepare_parent_dirs(project, "neuf\0/x.md"sv);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), shape_text());
    EXPECT_FALSE(exists("neuf"));
}

// A "." part, a doubled slash or a trailing slash inside the path all normalise to the plain path.
// Only a leading "./" is refused, as the previous test shows.
TEST_F(PathGuardTest, reads_doubled_separators_dots_and_a_trailing_slash_as_the_plain_path) {
    write("docs/notes.md");
    for (const char* relative : {"docs/notes.md", "docs/./notes.md", "docs//notes.md", "docs/notes.md/"}) {
        auto resolved = resolve_project_path(project, relative);
        ASSERT_TRUE(resolved) << relative << ": " << resolved.error();
        EXPECT_EQ(*resolved, project / "docs/notes.md") << relative;
    }
}

// Sensitive names and extensions match regardless of case, and cover variants such as ".env.local"
// and ".env.example". "notes.env.md" still resolves, so a mere ".env" substring in the name is not
// enough to refuse it.
TEST_F(PathGuardTest, keeps_secret_bearing_names_out_of_reach_in_any_case) {
    write("sub/.env");
    for (const char* relative :
         {"sub/.env", "Config/.ENV.local", "keys/server.PEM", ".git/config", "deploy/.ssh", ".env.example", "a/.aws/x",
          "certs/client.P12", "id.pfx", "secrets.json"}) {
        auto resolved = resolve_project_path(project, relative);
        ASSERT_FALSE(resolved) << relative;
        EXPECT_EQ(resolved.error(), "Ce fichier sensible n’est pas accessible à l’assistant.") << relative;
    }
    EXPECT_TRUE(resolve_project_path(project, "notes.env.md"));
}

// The outside link is refused even for a target file that does not exist. A dangling link gets its
// own message. An inner link resolves to its target, not to the link path.
TEST_F(PathGuardTest, follows_links_only_to_targets_inside_the_project) {
    test::ScratchDir outside;
    outside.write("a.txt", "dehors");
    write("docs/vrai.md", "dedans");
    stdfs::create_directory_symlink(outside.path(), at("shared"));
    stdfs::create_symlink(at("docs/vrai.md"), at("alias.md"));
    stdfs::create_symlink(at("disparu.txt"), at("old.txt"));

    for (const char* relative : {"shared/a.txt", "shared/absent.txt"}) {
        auto resolved = resolve_project_path(project, relative);
        ASSERT_FALSE(resolved) << relative;
        EXPECT_EQ(resolved.error(), "Accès hors du projet refusé.");
    }
    auto dangling = resolve_project_path(project, "old.txt");
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error(), "Lien symbolique refusé.");
    EXPECT_EQ(resolve_project_path(project, "alias.md").value(), project / "docs/vrai.md");
}

// A missing parent surfaces the OS ENOENT text (os error 2) until prepare_parent_dirs creates a/b.
TEST_F(PathGuardTest, resolves_a_new_file_in_an_existing_folder_and_reports_a_missing_one) {
    EXPECT_EQ(resolve_project_path(project, "new-report.md").value(), project / "new-report.md");
    auto missing = resolve_project_path(project, "a/b/new.md");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

    ASSERT_TRUE(prepare_parent_dirs(project, "a/b/new.md"));
    EXPECT_TRUE(stdfs::is_directory(at("a/b")));
    EXPECT_EQ(resolve_project_path(project, "a/b/new.md").value(), project / "a/b/new.md");
}

// .github already exists and resolves, yet prepare_parent_dirs refuses it, so the hidden-folder
// rule depends on the name, not on whether the folder exists.
TEST_F(PathGuardTest, never_creates_hidden_or_outside_folders) {
    write(".github/workflows/ci.yml");
    EXPECT_TRUE(resolve_project_path(project, ".github/workflows/ci.yml"));
    auto hidden = prepare_parent_dirs(project, ".github/workflows/ci.yml");
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error(), "Les dossiers cachés ne peuvent pas être créés par l’assistant.");

    test::ScratchDir outside;
    stdfs::create_directory_symlink(outside.path(), at("ailleurs"));
    write("fichier.txt");
    // A link leading outside and a regular file used as a folder both get the "outside" message,
    // and nothing is created in the outside folder.
    for (const char* relative : {"ailleurs/neuf/a.txt", "fichier.txt/sous/a.txt"}) {
        auto refused = prepare_parent_dirs(project, relative);
        ASSERT_FALSE(refused) << relative;
        EXPECT_EQ(refused.error(), "Accès hors du projet refusé.") << relative;
    }
    EXPECT_TRUE(stdfs::is_empty(outside.path()));

    // The "neuf" folder must not exist afterwards, so the ".." check happens before creating
    // anything.
    auto shaped = prepare_parent_dirs(project, "neuf/../../evade.txt");
    ASSERT_FALSE(shaped);
    EXPECT_FALSE(exists("neuf"));
}

TEST_F(PathGuardTest, lists_guarded_relative_paths_with_a_case_sensitive_filter) {
    const std::vector<stdfs::path> entries{project / "Docs/readme.md", project / "docs/guide.md", project / ".env",
                                           "/elsewhere/docs/x.md"};
    // Only entries under the project are written. The outside entry exists nowhere and must still
    // be dropped.
    for (const auto& entry : entries)
        if (entry.native().starts_with(project.native())) write(entry.lexically_relative(project).string());
    EXPECT_EQ(guarded_relative_paths(entries, project, ""), (std::vector<std::string>{"Docs/readme.md", "docs/guide.md"}));
    // "docs" keeps docs/guide.md but drops Docs/readme.md: the filter compares case.
    EXPECT_EQ(guarded_relative_paths(entries, project, "docs"), (std::vector<std::string>{"docs/guide.md"}));
}

}  // namespace
}  // namespace brisken
