/*
 * Checks that register_deliverable admits only files inside the project folder that the phone may
 * open, and that collect_deliverables walks a project tree within depth, recency and count limits.
 * Each fixture test writes files under "projet" in a scratch directory. It then checks the
 * returned MobileDeliverable fields and the shared CompanionState deliverable_index, which maps
 * every registered id to its canonical path. merge_job_deliverable is checked for replacing by id
 * and capping a job's list. The companion helpers are checked for content types and for the TARGET
 * markers read from tool lines.
 */
#include "remote/phone_deliverables.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "remote/companion_helpers.h"
#include "store/helpers.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

// Makes an empty file and then grows it with resize_file, so the size tests reach the 12 MiB bound
// without writing its bytes. The parent folders are created first because ofstream does not create
// them.
void write_sized(const stdfs::path& path, std::uint64_t size) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path).close();
    stdfs::resize_file(path, size);
}

// Each test gets a fresh scratch directory, a project path "projet" inside it and an empty
// companion state. The project folder exists only once a test writes into it. reg registers
// against that same state, so the index checks see every accepted file.
class Deliverables : public ::testing::Test {
protected:
    test::ScratchDir dir;
    stdfs::path project = dir / "projet";
    std::shared_ptr<CompanionState> state = make_companion_state({});

    std::optional<MobileDeliverable> reg(const stdfs::path& path) { return register_deliverable(*state, project, path); }
};

TEST_F(Deliverables, registers_an_openable_file_under_an_id_of_its_canonical_path) {
    const stdfs::path file = dir.write("projet/docs/Rapport.PDF", "%PDF");
    // The path passes through "docs/..", so the test proves that the id and rel_path come from the
    // resolved path rather than from the spelling given.
    auto first = reg(project / "docs/../docs/Rapport.PDF");
    ASSERT_TRUE(first);
    const std::string canonical = stdfs::canonical(file).native();
    // The id is "f-" followed by the lowercase hex of fnv1a over the canonical native path string.
    // A hash of 255, for example, would give "f-ff".
    EXPECT_EQ(first->id, fmt::format("f-{:x}", fnv1a(canonical)));
    EXPECT_EQ(first->name, "Rapport.PDF");
    EXPECT_EQ(first->rel_path, "docs/Rapport.PDF");
    EXPECT_EQ(first->ext, "pdf");
    EXPECT_EQ(first->size_bytes, 4u);
    // modified_at is in whole seconds since the epoch. The file was just written, so it must fall
    // within 5 seconds of now.
    EXPECT_NEAR(static_cast<double>(first->modified_at),
                static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()),
                5.0);
    EXPECT_EQ(state->deliverable_index.lock()->at(first->id), stdfs::path(canonical));

    // A symlink inside the project that points at the same file must yield the same id, because
    // the id is taken from the canonical path.
    stdfs::create_symlink(file, project / "alias.pdf");
    auto again = reg(project / "alias.pdf");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, first->id) << "one file, one id, whatever the route to it";
}

TEST_F(Deliverables, refuses_what_the_phone_must_not_open) {
    // This is the inclusive bound: a size equal to max_deliverable_bytes is accepted, and one byte
    // more is refused below.
    write_sized(project / "max.csv", max_deliverable_bytes);
    EXPECT_TRUE(reg(project / "max.csv")) << "exactly 12 MiB is allowed";

    write_sized(project / "big.csv", max_deliverable_bytes + 1);
    // Each name below is refused on its own ground: too large, a dotfile, no extension, an exe, a
    // symlink resolving outside the project, a directory with an openable-looking name, and a path
    // that does not exist.
    dir.write("projet/.env", "KEY=1");
    dir.write("projet/README", "x");
    dir.write("projet/setup.exe", "x");
    dir.write("outside/secret.md", "x");
    stdfs::create_symlink(dir / "outside/secret.md", project / "leak.md");
    stdfs::create_directories(project / "folder.md");
    for (const char* name : {"big.csv", ".env", "README", "setup.exe", "leak.md", "folder.md", "missing.md"})
        EXPECT_FALSE(reg(project / name)) << name;
    // A project root that does not exist refuses even a file that would otherwise pass.
    EXPECT_FALSE(register_deliverable(*state, dir / "absent", project / "max.csv"));
    // Only max.csv went into the index, so refused paths leave no entry behind.
    EXPECT_EQ(state->deliverable_index.lock()->size(), 1u);
}

TEST_F(Deliverables, walks_two_levels_below_the_root_skipping_hidden_and_build_folders) {
    for (const char* kept : {"a.md", "un/b.md", "un/deux/c.md"}) dir.write(std::string("projet/") + kept, "x");
    for (const char* skipped : {"un/deux/trois/d.md", "node_modules/e.md", "dist/f.md", "build/g.md", "target/h.md",
                                "__pycache__/i.md", ".cache/j.md", "un/.k.md", "l.exe"})
        dir.write(std::string("projet/") + skipped, "x");

    DeliverableMap found;
    // Starting at depth 0 from the root keeps files up to two folder levels down and drops the
    // third. Build and cache folders, hidden names and unopenable extensions are skipped. The
    // recent-only flag is off, so the "now" value of 0 plays no part.
    collect_deliverables(*state, project, project, 0, false, 0, found);
    std::vector<std::string> paths;
    for (const auto& [id, deliverable] : found) paths.push_back(deliverable.rel_path);
    std::ranges::sort(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"a.md", "un/b.md", "un/deux/c.md"}));
}

TEST_F(Deliverables, keeps_only_recent_files_when_asked) {
    const stdfs::path old_file = dir.write("projet/ancien.md", "x");
    dir.write("projet/neuf.md", "x");
    // Backdates one file by an hour. With recent-only on and the current time passed in, only the
    // fresh file remains, so an hour falls outside whatever window the code uses.
    stdfs::last_write_time(old_file, stdfs::file_time_type::clock::now() - std::chrono::hours(1));
    const std::uint64_t now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());

    DeliverableMap found;
    collect_deliverables(*state, project, project, 0, true, now, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->second.name, "neuf.md");
}

TEST_F(Deliverables, stops_opening_folders_once_eighty_are_held) {
    // Writes 85 files, which is past the 80 named in the test. The walk of "a" still keeps all of
    // them because a folder is not cut off midway. The same map is passed into the call on "b", so
    // the count carries across calls and "b" is never opened.
    for (int i = 0; i < 85; ++i) dir.write(fmt::format("projet/a/{}.md", i), "x");
    dir.write("projet/b/late.md", "x");
    DeliverableMap found;
    collect_deliverables(*state, project, project / "a", 1, false, 0, found);
    EXPECT_EQ(found.size(), 85u) << "a folder being read is read to its end";
    collect_deliverables(*state, project, project / "b", 1, false, 0, found);
    EXPECT_EQ(found.size(), 85u);
}

TEST(MergeJobDeliverable, replaces_the_same_id_and_appends_below_twenty) {
    std::vector<MobileDeliverable> list;
    // Nineteen entries plus f-19 reach max_job_deliverables, which is 20. f-20 is dropped because
    // it is a new id and the list is full. f-3 is then replaced in place with every field, and the
    // order holds, so f-19 stays last.
    for (int i = 0; i < 19; ++i) merge_job_deliverable(list, {fmt::format("f-{}", i), "n", "n", "md", 1, 0});
    merge_job_deliverable(list, {"f-19", "n", "n", "md", 1, 0});
    merge_job_deliverable(list, {"f-20", "n", "n", "md", 1, 0});
    ASSERT_EQ(list.size(), max_job_deliverables);
    merge_job_deliverable(list, {"f-3", "newer", "n", "md", 2, 9});
    EXPECT_EQ(list[3], (MobileDeliverable{"f-3", "newer", "n", "md", 2, 9}));
    EXPECT_EQ(list.back().id, "f-19");
}

TEST(CompanionHelpers, content_types_and_tool_targets) {
    // The extension lookup ignores case, as "PDF" shows. An unknown or empty extension gives
    // nullopt.
    EXPECT_EQ(content_type_for_extension("PDF"), "application/pdf");
    EXPECT_EQ(content_type_for_extension("jpeg"), "image/jpeg");
    EXPECT_EQ(content_type_for_extension("gif"), std::nullopt);
    EXPECT_EQ(content_type_for_extension(""), std::nullopt);

    struct Case {
        std::string_view line;
        std::vector<std::string> targets;
    };
    // tool_targets takes the text after each "TARGET:" up to its closing bracket and trims the
    // spaces. An all-blank target is dropped, as is a marker with no closing bracket. The text
    // before "|" may be anything, and a line without markers gives an empty list.
    const Case cases[] = {
        {"[BACKUP:new|TARGET: a b.md ] puis [BACKUP:edit|TARGET:docs/c.md]", {"a b.md", "docs/c.md"}},
        {"[BACKUP:new|TARGET:   ] [x|TARGET:d.md]", {"d.md"}},
        {"[x|TARGET:e.md] [x|TARGET:f.md sans fin", {"e.md"}},
        {"aucun marqueur", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tool_targets(c.line), c.targets) << c.line;
}

}  // namespace
}  // namespace brisken
