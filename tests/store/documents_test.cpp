#include "store/documents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brisken {
namespace {

namespace fsys = std::filesystem;

const std::string too_large = "Ce fichier dépasse 1 Mo. Ouvrez-le dans votre éditeur habituel.";
const std::string not_text = "Ce fichier ne contient pas du texte UTF-8 lisible.";

TEST(ReadTextFile, reads_utf8_files_up_to_one_megabyte_unchanged) {
    test::ScratchDir dir;
    const std::vector<std::string> contents = {
        "",
        "  Été, ligne 1\r\nligne 2\n\n",
        std::string(1'000'000, 'a'),
        std::string(999'998, 'a') + "\xC3\xA9",  // ends exactly at the limit on a two-byte character
    };
    for (const std::string& content : contents) {
        auto read = read_text_file(dir.write("f.txt", content));
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, content);
    }
}

TEST(ReadTextFile, refuses_what_is_not_a_small_utf8_file) {
    test::ScratchDir dir;
    fsys::path fifo = dir / "tube";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        fsys::path path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"one byte over the limit", dir.write("big.txt", std::string(1'000'001, 'a')), too_large},
        {"a single invalid byte", dir.write("latin1.txt", "caf\xE9 cr\xE8me"), not_text},
        {"a cut character at the end", dir.write("cut.txt", "abc\xC3"), not_text},
        {"a folder", dir.path(), not_text},
        // Neither may block nor read without end.
        {"a named pipe without writer", fifo, not_text},
        {"a device that never ends", "/dev/zero", not_text},
    };
    for (const Case& c : cases) {
        auto read = read_text_file(c.path);
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error(), c.error) << c.name;
    }
}

TEST(ReadTextFile, a_missing_file_gives_the_system_error_text) {
    test::ScratchDir dir;
    auto read = read_text_file(dir / "absent.txt");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().find("Ce fichier"), std::string::npos);
    EXPECT_FALSE(read.error().empty());
}

TEST(ReadTextFile, follows_symbolic_links) {
    test::ScratchDir dir;
    dir.write("vrai.txt", "contenu");
    fsys::create_symlink(dir / "vrai.txt", dir / "lien.txt");
    auto read = read_text_file(dir / "lien.txt");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, "contenu");
}

}  // namespace
}  // namespace brisken
