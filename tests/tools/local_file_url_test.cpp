/*
 * Checks that resolve_local_file_url turns a file URL, a project-relative name or an absolute path
 * into a path inside the project only when it names an existing regular file with an accepted
 * extension, and gives nullopt for everything else. The project folder sits in a scratch folder
 * and has a space in its name, so URL decoding is exercised. A sibling folder serves as an outside
 * target, reached both directly and through a link.
 */
#include "tools/local_file_url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

TEST(LocalFileUrl, recognises_viewable_files_of_the_project_only) {
    test::ScratchDir scratch;
    // Canonical paths keep the expected values equal to resolved ones even when the scratch folder
    // is reached through a link.
    const stdfs::path project = stdfs::canonical(scratch.path()) / "Rapport final";
    const stdfs::path other = stdfs::canonical(scratch.path()) / "Autre";
    stdfs::create_directories(project / "site");
    stdfs::create_directories(other);
    for (const char* name : {"index.html", "index.HTML", "notes.txt", "site/page 1.svg", "cles.env"})
        std::ofstream(project / name) << "x";
    std::ofstream(other / "page.html") << "x";
    // A link inside the project that points outside; the "fuite.html" case expects nullopt, so the
    // link's target must stay inside the project.
    stdfs::create_symlink(other / "page.html", project / "fuite.html");
    stdfs::create_directory(project / "dossier.html");

    // "%20" encodes the space of "Rapport final"; the parent part is left as it is.
    const std::string url_root = "file://" + std::string(project.parent_path()) + "/Rapport%20final";
    // The cases cover: surrounding whitespace trimmed; a cut escape "%2" refused; an upper-case
    // ".HTML" accepted; ".txt" refused; a folder named like a page refused; a NUL byte, raw or as
    // "%00", refused, so "cles.env" cannot pass for a page.
    const std::vector<std::pair<std::string, std::optional<stdfs::path>>> cases = {
        {url_root + "/index.html", project / "index.html"},
        {"  " + url_root + "/site/page%201.svg\n", project / "site/page 1.svg"},
        {url_root + "/site/page%2", std::nullopt},
        {"index.HTML", project / "index.HTML"},
        {"site/page 1.svg", project / "site/page 1.svg"},
        {(project / "index.html").string(), project / "index.html"},
        {"https://exemple.fr/index.html", std::nullopt},
        {"ftp://exemple.fr/index.html", std::nullopt},
        {"notes.txt", std::nullopt},
        {".md", std::nullopt},
        {"absent.html", std::nullopt},
        {"dossier.html", std::nullopt},
        {"site/..", std::nullopt},
        {(other / "page.html").string(), std::nullopt},
        {"../Autre/page.html", std::nullopt},
        {"fuite.html", std::nullopt},
        {url_root + "/cles.env%00.html", std::nullopt},
        {std::string("cles.env\0.md", 12), std::nullopt},
    };
    for (const auto& [reference, expected] : cases)
        EXPECT_EQ(resolve_local_file_url(project, reference), expected) << reference;
    // A project root that does not exist gives nullopt rather than an error.
    EXPECT_EQ(resolve_local_file_url(scratch.path() / "absent", "index.html"), std::nullopt);
}

}  // namespace
}  // namespace brisken
