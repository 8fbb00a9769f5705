#include "store/backups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "store/data_root.h"
#include "support/temp_dir.h"
#include "support/private_data_root.h"

namespace brisken {
namespace {

namespace fsys = std::filesystem;

const std::string changed_on_disk = "Le fichier a changé sur le disque. Rechargez-le avant d’enregistrer.";
const std::string backup_missing = "Sauvegarde introuvable pour annuler cette modification.";

std::string read_file(const fsys::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<fsys::path> backup_files() {
    std::set<fsys::path> files;
    std::error_code error;
    for (const auto& entry : fsys::directory_iterator(backups_dir(), error))
        if (entry.is_regular_file()) files.insert(entry.path());
    return files;
}

class Backups : public ::testing::Test {
protected:
    test::ScratchDir project;
};

TEST_F(Backups, save_keeps_the_loaded_text_and_writes_the_new_one) {
    fsys::path file = project.write("notes.md", "avant\n");
    auto before = backup_files();
    auto backup = save_file_with_backup(file, "avant\n", "après\n");
    ASSERT_TRUE(backup.has_value()) << backup.error();
    EXPECT_EQ(project.read("notes.md"), "après\n");
    EXPECT_EQ(backup->parent_path(), backups_dir());
    EXPECT_TRUE(std::regex_match(backup->filename().string(), std::regex("[1-9][0-9]*\\.txt")));
    EXPECT_EQ(read_file(*backup), "avant\n");
    EXPECT_EQ(backup_files().size(), before.size() + 1);
}

TEST_F(Backups, save_refuses_a_file_that_no_longer_holds_the_loaded_text) {
    struct Case {
        const char* name;
        std::string on_disk;
        std::string loaded;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"changed since loaded", "version B", "version A", changed_on_disk},
        {"one byte differs", "ligne\r\n", "ligne\n", changed_on_disk},
        {"larger than the reader's limit", std::string(1'000'001, 'x'), "",
         "Ce fichier dépasse 1 Mo. Ouvrez-le dans votre éditeur habituel."},
        {"not UTF-8", "caf\xE9", "caf\xE9", "Ce fichier ne contient pas du texte UTF-8 lisible."},
    };
    for (const Case& c : cases) {
        fsys::path file = project.write("doc.txt", c.on_disk);
        auto before = backup_files();
        auto saved = save_file_with_backup(file, c.loaded, "nouveau");
        ASSERT_FALSE(saved.has_value()) << c.name;
        EXPECT_EQ(saved.error(), c.error) << c.name;
        EXPECT_EQ(project.read("doc.txt"), c.on_disk) << c.name;
        EXPECT_EQ(backup_files(), before) << c.name;
    }
}

TEST_F(Backups, save_creates_a_missing_file_and_backs_up_the_loaded_text) {
    fsys::path file = project / "nouveau.txt";
    auto backup = save_file_with_backup(file, "", "contenu");
    ASSERT_TRUE(backup.has_value()) << backup.error();
    EXPECT_EQ(project.read("nouveau.txt"), "contenu");
    EXPECT_TRUE(fsys::is_regular_file(*backup));
    EXPECT_EQ(fsys::file_size(*backup), 0u);
}

TEST_F(Backups, a_failed_write_reports_the_system_error_and_keeps_the_backup) {
    fsys::path file = project / "absent/fichier.txt";
    auto before = backup_files();
    auto saved = save_file_with_backup(file, "chargé", "nouveau");
    ASSERT_FALSE(saved.has_value());
    EXPECT_FALSE(saved.error().empty());
    EXPECT_NE(saved.error(), changed_on_disk);
    auto after = backup_files();
    ASSERT_EQ(after.size(), before.size() + 1);
}

TEST_F(Backups, nothing_is_saved_when_the_backup_folder_cannot_be_made) {
    fsys::path backups = backups_dir();
    fsys::path aside = backups.string() + ".aside";
    std::error_code ignored;
    fsys::create_directories(backups.parent_path());
    bool moved = fsys::exists(backups);
    if (moved) fsys::rename(backups, aside);
    std::ofstream(backups) << "a file where the folder should be";

    fsys::path file = project.write("doc.txt", "texte");
    auto saved = save_file_with_backup(file, "texte", "modifié");

    fsys::remove(backups, ignored);
    if (moved) fsys::rename(aside, backups);
    ASSERT_FALSE(saved.has_value());
    EXPECT_FALSE(saved.error().empty());
    EXPECT_EQ(project.read("doc.txt"), "texte");
}

TEST_F(Backups, concurrent_saves_never_share_a_backup) {
    constexpr int threads = 8;
    constexpr int saves_per_thread = 25;
    std::vector<std::vector<fsys::path>> made(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            fsys::path file = project / fmt::format("f{}.txt", t);
            std::string current;
            for (int i = 0; i < saves_per_thread; ++i) {
                std::string next = fmt::format("{}-{}", t, i);
                auto backup = save_file_with_backup(file, current, next);
                if (!backup) return;
                made[static_cast<std::size_t>(t)].push_back(*backup);
                current = next;
            }
        });
    }
    for (auto& worker : workers) worker.join();

    std::set<fsys::path> distinct;
    for (int t = 0; t < threads; ++t) {
        const auto& paths = made[static_cast<std::size_t>(t)];
        ASSERT_EQ(paths.size(), static_cast<std::size_t>(saves_per_thread));
        for (int i = 0; i < saves_per_thread; ++i) {
            const fsys::path& backup = paths[static_cast<std::size_t>(i)];
            distinct.insert(backup);
            std::string expected = i == 0 ? "" : fmt::format("{}-{}", t, i - 1);
            EXPECT_EQ(read_file(backup), expected);
        }
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads * saves_per_thread));
}

TEST_F(Backups, restore_writes_the_backup_back_and_keeps_it) {
    fsys::path file = project.write("page.html", "<p>v1</p>");
    auto backup = save_file_with_backup(file, "<p>v1</p>", "<p>v2</p>");
    ASSERT_TRUE(backup.has_value()) << backup.error();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(restore_file_backup(*backup, file).has_value());
        EXPECT_EQ(project.read("page.html"), "<p>v1</p>");
        EXPECT_TRUE(fsys::exists(*backup));
        project.write("page.html", "<p>changed again</p>");
    }
}

TEST_F(Backups, restore_refuses_a_missing_or_unreadable_backup_and_leaves_the_file) {
    fsys::path file = project.write("page.html", "current");
    const std::vector<fsys::path> backups = {
        project / "absent.txt",
        project.write("invalid.txt", "\xC3\x28"),
        project.path(),  // a folder
        project / "pipe.txt",  // opening it plainly would wait for a writer for ever
    };
    ASSERT_EQ(::mkfifo((project / "pipe.txt").c_str(), 0600), 0);
    for (const fsys::path& backup : backups) {
        auto restored = restore_file_backup(backup, file);
        ASSERT_FALSE(restored.has_value()) << backup;
        EXPECT_EQ(restored.error(), backup_missing) << backup;
        EXPECT_EQ(project.read("page.html"), "current") << backup;
    }
}

TEST_F(Backups, restore_reports_a_write_failure_with_the_system_text) {
    fsys::path backup = project.write("backup.txt", "texte");
    auto restored = restore_file_backup(backup, project / "absent/fichier.txt");
    ASSERT_FALSE(restored.has_value());
    EXPECT_TRUE(restored.error().starts_with("Impossible de restaurer le fichier : ")) << restored.error();
    EXPECT_GT(restored.error().size(), std::string("Impossible de restaurer le fichier : ").size());
}

Session conversation(std::string title, std::string project, std::vector<Message> messages) {
    Session session;
    session.title = std::move(title);
    session.project = std::move(project);
    session.messages = std::move(messages);
    return session;
}

TEST(ExportSessionMarkdown, writes_header_and_one_block_per_known_role) {
    Session session = conversation("Devis <client>", "/p/site",
                                   {
                                       {"user", "Fais le **devis**\net envoie-le."},
                                       {"assistant", "C’est fait : `devis.html`."},
                                       {"assistant_streaming", "partial"},
                                       {"tool", "write_file devis.html\r\n<h1>Devis</h1>\nfin"},
                                       {"User", "wrong case"},
                                       {"error", "Clé invalide"},
                                       {"system", "hidden"},
                                   });
    EXPECT_EQ(export_session_markdown(session),
              "# Devis <client>\n\n"
              "- **Projet** : `/p/site`\n\n"
              "---\n\n"
              "### Vous\n\nFais le **devis**\net envoie-le.\n\n"
              "### Brisken Duzi\n\nC’est fait : `devis.html`.\n\n"
              "<details><summary>write_file devis.html</summary>\n\n"
              "```\nwrite_file devis.html\r\n<h1>Devis</h1>\nfin\n```\n</details>\n\n"
              "> **Erreur** : Clé invalide\n\n");
}

TEST(ExportSessionMarkdown, tool_summaries_and_empty_project) {
    struct Case {
        const char* name;
        std::string text;
        std::string block;
    };
    const std::vector<Case> cases = {
        {"empty text", "", "<details><summary>Outil</summary>\n\n```\n\n```\n</details>\n\n"},
        {"single line", "ls -la", "<details><summary>ls -la</summary>\n\n```\nls -la\n```\n</details>\n\n"},
        {"starts with a line break", "\nsortie", "<details><summary></summary>\n\n```\n\nsortie\n```\n</details>\n\n"},
        {"starts with CR LF", "\r\nsortie",
         "<details><summary></summary>\n\n```\n\r\nsortie\n```\n</details>\n\n"},
        {"carriage return without line feed", "a\rb",
         "<details><summary>a\rb</summary>\n\n```\na\rb\n```\n</details>\n\n"},
    };
    const std::string header = "# Nouvelle session\n\n- **Projet** : ``\n\n---\n\n";
    for (const Case& c : cases)
        EXPECT_EQ(export_session_markdown(conversation("Nouvelle session", "", {{"tool", c.text}})), header + c.block)
            << c.name;
    EXPECT_EQ(export_session_markdown(conversation("Nouvelle session", "", {})), header);
}

TEST(LineSetDiff, lists_removed_then_added_lines_up_to_the_limit) {
    std::string twenty_lines;
    for (int i = 1; i <= 20; ++i) twenty_lines += fmt::format("ancienne {}\n", i);
    std::string first_sixteen_removed;
    for (int i = 1; i <= 16; ++i) first_sixteen_removed += fmt::format("{}- ancienne {}", i == 1 ? "" : "\n", i);

    struct Case {
        const char* name;
        std::string old_text;
        std::string new_text;
        std::size_t limit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"same lines in another order", "a\nb\nc\n", "c\na\nb", 16, "Aucune différence de lignes."},
        {"CR LF and a missing final line feed", "a\r\nb\r\n", "a\nb", 16, "Aucune différence de lignes."},
        {"repetition counts as neither", "a\na\nb\n", "a\nb\nb\nb\n", 16, "Aucune différence de lignes."},
        {"both empty", "", "", 16, "Aucune différence de lignes."},
        {"removed first, then added", "titre\nvieux\nfin\n", "nouveau\ntitre\nfin\n", 16, "- vieux\n+ nouveau"},
        {"repeated lines listed each time", "x\nx\ny\n", "y\nz\n", 16, "- x\n- x\n+ z"},
        {"from nothing", "", "un\ndeux\n", 14, "+ un\n+ deux"},
        {"blank lines are lines", "a\n\nb\n", "a\nb\n", 16, "- "},
        {"bare carriage return is kept", "a\r", "a\n", 16, "- a\r\n+ a"},
        {"limit reached by removed lines", twenty_lines, "x\ny\nz\n", 16, first_sixteen_removed},
        {"limit cuts the added lines", "a\nb\n", "c\nd\ne\n", 3, "- a\n- b\n+ c"},
    };
    for (const Case& c : cases) EXPECT_EQ(line_set_diff(c.old_text, c.new_text, c.limit), c.expected) << c.name;
}

}  // namespace
}  // namespace brisken
