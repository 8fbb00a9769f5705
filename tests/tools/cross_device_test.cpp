// The data folder of this binary lives on /dev/shm, so that the trash is on
// another file system than the projects (made in the usual temporary folder):
// moves into and out of the trash are copies followed by a removal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "store/data_root.h"
#include "tools/file_journal.h"
#include "tools/file_ops.h"
#include "tools/file_tools.h"
#include "tools/timeline.h"
#include "tools_fixture.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;
using test::answer_entry;
using test::ProjectTest;

// A failed stat leaves the zeroed struct, so the device number is then 0.
dev_t device_of(const stdfs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_dev;
}

// Sorted relative paths let trees compare without depending on directory order; a missing folder
// gives an empty list since errors are ignored.
std::vector<std::string> tree_of(const stdfs::path& folder) {
    std::vector<std::string> paths;
    std::error_code ignored;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder, ignored))
        paths.push_back(entry.path().lexically_relative(folder).string());
    std::ranges::sort(paths);
    return paths;
}

class CrossDeviceTest : public ProjectTest {
protected:
    void SetUp() override {
        // The data root is created first so stat has a real folder to look at; when it shares a
        // device with the project the cross-device path would never run, so the test is skipped.
        stdfs::create_directories(data_root());
        if (device_of(data_root()) == device_of(project))
            GTEST_SKIP() << "the data folder and the project share a file system";
    }
};

TEST_F(CrossDeviceTest, trashes_and_restores_a_folder_with_its_links_and_times) {
    write("dossier/a.txt", "A");
    write("dossier/sous/b.txt", "B");
    stdfs::create_symlink("a.txt", at("dossier/lien"));
    // Access and modification times are both set to a fixed past second, so the restored file can
    // show that its times were kept.
    const struct timespec old_times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ::utimensat(AT_FDCWD, at("dossier/a.txt").c_str(), old_times, 0);

    auto answer = trash_path(project, "dossier");
    ASSERT_TRUE(answer) << answer.error();
    const Entry entry = answer_entry(*answer);
    EXPECT_FALSE(exists("dossier"));
    // entry.to is where the folder went in the trash; its tree must match the original, nested
    // file and link included.
    EXPECT_EQ(tree_of(entry.to), (std::vector<std::string>{"a.txt", "lien", "sous", "sous/b.txt"}));

    // Undo goes through the timeline: a session holding the tool answer as a tool message yields
    // exactly one item, and undoing it carries the folder back across devices.
    Session session = new_session(project.string());
    session.messages.push_back({"tool", *answer});
    auto items = collect_timeline_items(session);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(undo_timeline_item(items[0]));
    EXPECT_EQ(tree_of(at("dossier")), (std::vector<std::string>{"a.txt", "lien", "sous", "sous/b.txt"}));
    // The restored link still holds its relative target, so it was carried as a link, not replaced
    // by the file it points to.
    EXPECT_EQ(stdfs::read_symlink(at("dossier/lien")), "a.txt");
    EXPECT_EQ(read("dossier/sous/b.txt"), "B");
    struct stat info {};
    ::stat(at("dossier/a.txt").c_str(), &info);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'600'000'000);
    // The copy back was followed by removal, so nothing is left in the trash.
    EXPECT_FALSE(stdfs::exists(entry.to));
}

TEST_F(CrossDeviceTest, refuses_to_carry_a_pipe_to_another_volume) {
    write("dossier/a.txt", "A");
    // A named pipe can't be copied to another file system, so the whole move must be refused
    // before anything moves.
    ASSERT_EQ(::mkfifo(at("dossier/tube").c_str(), 0644), 0);
    const auto trash_before = tree_of(trash_dir());
    auto refused = trash_path(project, "dossier");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "« tube » est un tube, une socket ou un périphérique : il ne peut pas être déplacé vers un autre volume.");
    // Neither side changed: the project keeps both entries and the trash tree matches the one
    // taken before, so no partial copy was left behind.
    EXPECT_EQ(tree_of(at("dossier")), (std::vector<std::string>{"a.txt", "tube"}));
    EXPECT_EQ(tree_of(trash_dir()), trash_before);
}

TEST_F(CrossDeviceTest, refuses_a_file_over_one_gibibyte_before_any_copy) {
    const stdfs::path big = write("gros.bin", "");
    // truncate makes a sparse file one byte over copy_max_bytes without writing its data.
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(copy_max_bytes + 1)), 0);
    // The trash folder exists and its times are noted before the call; an unchanged modification
    // time afterwards shows nothing was created in it, not even a partial copy removed later.
    stdfs::create_directories(trash_dir());
    struct stat before {};
    ::stat(trash_dir().c_str(), &before);

    auto refused = trash_path(project, "gros.bin");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Volume trop important (plus de 1 Go) : faites cette opération dans le Finder.");
    EXPECT_TRUE(exists("gros.bin"));
    struct stat after {};
    ::stat(trash_dir().c_str(), &after);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "nothing was ever created in the trash";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(CrossDeviceTest, sets_a_created_file_aside_by_copying_it) {
    // A newly created file has nothing to restore, so undo sets it aside in the trash; across
    // devices that is a copy.
    auto answer = file_tools::write_file(project, json::Value::parse(R"({"path":"neuf.md","content":"texte"})"));
    ASSERT_TRUE(answer) << answer.error();
    Session session = new_session(project.string());
    session.messages.push_back({"tool", *answer});
    auto items = collect_timeline_items(session);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(undo_timeline_item(items[0]));
    EXPECT_FALSE(exists("neuf.md"));
    // The set-aside copy is named after the stem of the item's backup, a dash, then the file name.
    EXPECT_EQ(test::ScratchDir::read_path(trash_dir() / fmt::format("{}-neuf.md", items[0].backup.stem().string())),
              "texte");
}

}  // namespace
}  // namespace brisken
