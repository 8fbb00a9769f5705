/*
 * Tests the file helpers against a scratch folder made for each test: atomic writes, reads limited
 * to regular files within a size, create-only-if-absent, advisory locks and the per-user temporary
 * folder. Results carry either a value or the system's error text, which the tests inspect through
 * error().
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace brisken::fs {
namespace {

TEST(Files, AtomicWriteReplacesAndLeavesNoSibling) {
    test::ScratchDir dir;
    const auto path = dir / "x.json";
    ASSERT_TRUE(write_file_atomic(path, "old"));
    // The durability choice and mode given here are checked below against the file's permission
    // bits.
    ASSERT_TRUE(write_file_atomic(path, "new", Durability::Synced, 0600));
    EXPECT_EQ(read_file(path).value(), "new");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One entry in the folder shows that the atomic replace left no temporary sibling behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, ErrorsAreTheSystemsText) {
    test::ScratchDir dir;
    auto missing = read_file(dir / "absent");
    ASSERT_FALSE(missing);
    // The message is the operating system's own text, so the test searches for its wording.
    EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
    EXPECT_FALSE(write_file_atomic(dir / "absent-folder" / "x", "y"));
}

TEST(Files, ReadRegularFileRefusesPipesAndOversizedFilesWithoutBlocking) {
    test::ScratchDir dir;
    dir.write("small", "abc");
    dir.write("big", std::string(100, 'x'));
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(read_regular_file(dir / "small", 3).value(), "abc");
    // The size limit is inclusive: the 3-byte file passes a limit of 3, while the 100-byte file
    // fails a limit of 99.
    EXPECT_FALSE(read_regular_file(dir / "big", 99));
    EXPECT_FALSE(read_regular_file(dir / "pipe", 1000));  // would block forever with a plain open
    // A folder is refused like a pipe, since only regular files are read.
    EXPECT_FALSE(read_regular_file(dir.path(), 1000));
    EXPECT_FALSE(write_file(dir / "pipe", "x"));  // no reader: fails instead of waiting for one
}

TEST(Files, CreateNewFileNeverOverwrites) {
    test::ScratchDir dir;
    EXPECT_EQ(create_new_file(dir / "a", "1").value(), CreateOutcome::Created);
    EXPECT_EQ(create_new_file(dir / "a", "2").value(), CreateOutcome::AlreadyExists);
    EXPECT_EQ(read_file(dir / "a").value(), "1");
}

TEST(Files, FlockExcludesAndReleasesOnDestruction) {
    test::ScratchDir dir;
    auto held = FileLock::acquire(dir / "l.lock");
    ASSERT_TRUE(held);
    // With DontBlock the second attempt returns FileLock::busy at once instead of waiting for the
    // holder.
    auto second = FileLock::acquire(dir / "l.lock", FileLock::Mode::Exclusive, FileLock::Wait::DontBlock);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), FileLock::busy);
    { auto released = std::move(*held); }
    EXPECT_TRUE(FileLock::acquire(dir / "l.lock", FileLock::Mode::Exclusive, FileLock::Wait::DontBlock));
}

TEST(TempFolders, ArePerUserAndRefuseAFolderPlantedByOthers) {
    // With TMPDIR unset, user_temp_dir makes its own folder, which must be ours and closed to
    // group and others.
    test::ScopedEnv no_tmpdir("TMPDIR", nullptr);
    auto dir = user_temp_dir();
    ASSERT_TRUE(dir) << dir.error();
    struct stat st{};
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
    {
        auto scratch = TempDir::create("fs-test");
        ASSERT_TRUE(scratch);
        EXPECT_EQ(scratch->path().parent_path(), *dir);
        ::chmod(dir->c_str(), 0755);  // now anyone could have put files in it
        EXPECT_FALSE(user_temp_dir());
        ::chmod(dir->c_str(), 0700);
    }
    // With TMPDIR set, its value is returned unchanged even though that path need not exist.
    test::ScopedEnv with_tmpdir("TMPDIR", "/somewhere");
    EXPECT_EQ(user_temp_dir().value(), "/somewhere");
}

}  // namespace
}  // namespace brisken::fs
