/*
 * Tests the helpers that act on a project folder: a login shell whose output arrives as worker
 * updates, a three-part Git summary, detection of a launch command from the files a project holds,
 * and a bounded listing of its files. Each test builds its own scratch folders. The Git tests go
 * through the GitRepository fixture, which makes one committed file and passes configuration on
 * each call so no user setup is needed. The shell and Git tests run the real programs.
 */
#include "store/process_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/text.h"
#include "store/data_root.h"
#include "store/worker_updates.h"
#include "support/temp_dir.h"
#include "support/private_data_root.h"

namespace brisken {
namespace {

namespace wu = worker_update;
namespace stdfs = std::filesystem;
using test::ScopedEnv;
using test::ScratchDir;

// ---------------------------------------------------------------------------
// Shell commands

std::vector<WorkerUpdate> run_shell(const stdfs::path& folder, std::string_view command_line) {
    // Collects every update the shell sends until its stream closes. A start failure is reported
    // and gives an empty list, so the comparison fails visibly.
    auto process = spawn_shell_command(folder, command_line);
    EXPECT_TRUE(process.has_value()) << process.error();
    if (!process) return {};
    return test::drain_updates(process->updates);
}

TEST(ShellCommand, runs_through_a_login_shell_in_the_folder) {
    ScratchDir project;
    // pwd -P prints the physical path, so the scratch folder is compared in canonical form. The
    // second line prints only when the shell reports the login option, and Done closes the stream
    // with no note.
    EXPECT_EQ(run_shell(project.path(), "pwd -P; [[ -o login ]] && echo login"),
              (std::vector<WorkerUpdate>{wu::Text{stdfs::canonical(project.path()).string()}, wu::Text{"login"},
                                         wu::Done{}}));
}

TEST(ShellCommand, a_folder_that_is_gone_or_not_a_folder_falls_back_to_the_default_project) {
    ScratchDir scratch;
    const stdfs::path deleted = scratch / "deleted";
    stdfs::create_directory(deleted);
    stdfs::remove(deleted);
    const stdfs::path file = scratch.write("notes.txt", "x");
    // Both a folder deleted after creation and a regular file fall back to the default workspace,
    // compared in canonical form because pwd -P resolves links.
    const std::string expected = stdfs::canonical(default_workspace_dir()).string();
    for (const stdfs::path& folder : {deleted, file}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(run_shell(folder, "pwd -P"), (std::vector<WorkerUpdate>{wu::Text{expected}, wu::Done{}}));
    }
}

// ---------------------------------------------------------------------------
// Git summary

class GitRepository : public ::testing::Test {
protected:
    // Each test starts from a repository with one commit of notes.txt, so later edits show up as
    // modifications rather than untracked files.
    void SetUp() override {
        git({"init", "-q"});
        repo.write("notes.txt", "ancienne ligne\n");
        git({"add", "notes.txt"});
        git({"commit", "-q", "-m", "premier"});
    }

    void git(std::vector<std::string> args) {
        // The -c options come before the subcommand and, for that call only, set an identity and
        // turn off signing, so commits work without global configuration.
        std::vector<std::string> all = {"-c", "user.name=Test", "-c", "user.email=test@example.invalid",
                                        "-c", "commit.gpgsign=false"};
        all.insert(all.end(), args.begin(), args.end());
        auto output = proc::run(proc::Command{.program = "git", .args = all, .cwd = repo.path()});
        ASSERT_TRUE(output.has_value()) << output.error();
        ASSERT_EQ(proc::exit_code(output->status), 0) << output->err;
    }

    ScratchDir repo;
};

TEST_F(GitRepository, a_clean_repository_has_nothing_to_report) {
    // With no status and no diff output, the summary is a fixed sentence instead of three empty
    // parts.
    EXPECT_EQ(git_changes_summary(repo.path()), "Aucune modification Git.");
}

// The summary is status, line feed, unstaged diff, line feed, staged diff, line feed. Unstaged: "
// M notes.txt\n" + "\n" + diff + "\n" + "" + "\n" ends in three line feeds. Staged: "M
// notes.txt\n" + "\n" + "" + "\n" + diff + "\n" puts three line feeds before the diff.
TEST_F(GitRepository, lists_status_then_unstaged_then_staged_changes_one_line_feed_after_each) {
    repo.write("notes.txt", "nouvelle ligne\n");
    const std::string unstaged = git_changes_summary(repo.path());
    EXPECT_TRUE(unstaged.starts_with(" M notes.txt\n\ndiff --git a/notes.txt b/notes.txt\n")) << unstaged;
    EXPECT_TRUE(unstaged.ends_with("-ancienne ligne\n+nouvelle ligne\n\n\n")) << unstaged;

    git({"add", "notes.txt"});
    const std::string staged = git_changes_summary(repo.path());
    EXPECT_TRUE(staged.starts_with("M  notes.txt\n\n\ndiff --git a/notes.txt b/notes.txt\n")) << staged;
    EXPECT_TRUE(staged.ends_with("-ancienne ligne\n+nouvelle ligne\n\n")) << staged;
}

TEST_F(GitRepository, a_long_summary_is_cut_at_150000_characters) {
    std::string big;
    // Each line is 50 x's, one two-byte é and 49 y's, which is 100 characters plus a line feed.
    // 2000 lines give a diff far over the cap, where the cut can fall next to a multi-byte
    // character.
    for (int line = 0; line < 2000; ++line) big += std::string(50, 'x') + "é" + std::string(49, 'y') + "\n";
    repo.write("notes.txt", big);
    const std::string summary = git_changes_summary(repo.path());
    // The cut counts characters, not bytes, and leaves valid UTF-8, so it cannot stop inside an é.
    EXPECT_TRUE(text::is_valid_utf8(summary));
    EXPECT_EQ(text::count_chars(summary), 150000u);
    EXPECT_TRUE(summary.starts_with(" M notes.txt\n\ndiff --git")) << summary.substr(0, 100);
}

TEST(GitSummary, a_folder_outside_any_repository_reports_what_git_said) {
    ScratchDir folder;
    // The ceiling stops git from finding any repository above the scratch folder, wherever the
    // temporary area lies.
    ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", folder.path().parent_path().c_str());
    const std::string summary = git_changes_summary(folder.path());
    // status refuses the folder; both diffs fail and print their usage.
    EXPECT_TRUE(summary.starts_with("fatal: not a git repository")) << summary;
    // Counting each "usage: git diff" shows that both diff commands added their message to the
    // summary.
    std::size_t usages = 0;
    for (std::size_t at = summary.find("usage: git diff"); at != std::string::npos;
         at = summary.find("usage: git diff", at + 1))
        ++usages;
    EXPECT_EQ(usages, 2u) << summary;
}

TEST(GitSummary, without_git_each_command_reports_the_start_error) {
    ScratchDir empty_path;
    ScratchDir folder;
    // With PATH holding only an empty folder, git cannot start. Each of the three commands adds
    // the start error and a line feed in place of its output.
    ScopedEnv path("PATH", empty_path.path().c_str());
    EXPECT_EQ(git_changes_summary(folder.path()),
              "No such file or directory\nNo such file or directory\nNo such file or directory\n");
}

// ---------------------------------------------------------------------------
// Project launchers

TEST(ProjectLauncher, the_first_matching_row_decides) {
    // Rows are tried in this order: package.json with a quoted dev, package.json with a quoted
    // start, Cargo.toml, main.py, app.py, index.html.
    const ProjectLauncher dev{"Serveur Dev (npm run dev)", "npm run dev"};
    const ProjectLauncher start{"Application Node (npm start)", "npm start"};
    const ProjectLauncher cargo{"Projet Rust (cargo run)", "cargo run"};
    const ProjectLauncher main_py{"Script Python (main.py)", "python3 main.py"};
    const ProjectLauncher app_py{"Application Python (app.py)", "python3 app.py"};
    const ProjectLauncher site{"Serveur Web Statique (:8080)", "python3 -m http.server 8080"};
    struct LauncherCase {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<ProjectLauncher> expected;
    };
    // The word must appear with its quotes, so "develop" and "started" match neither. A
    // package.json without either word does not stop the later rows, and one that is not UTF-8 is
    // passed over the same way.
    const std::vector<LauncherCase> cases = {
        {"scripts with dev and start", {{"package.json", R"({"scripts":{"start":"node s","dev":"vite"}})"}}, dev},
        {"scripts with start only", {{"package.json", R"({"scripts":{"start":"node s"}})"}}, start},
        {"a quoted dev anywhere counts", {{"package.json", R"({"dependencies":{"dev":"1.0"}})"}}, dev},
        {"neither word, beside a Cargo.toml",
         {{"package.json", R"({"scripts":{"develop":"x","started":"y"}})"}, {"Cargo.toml", "[package]\n"}},
         cargo},
        {"a package.json that is not UTF-8 lets later rows be tried",
         {{"package.json", "{\"dev\":\"\xff\"}"}, {"index.html", "<p>"}},
         site},
        {"main.py before app.py", {{"app.py", ""}, {"main.py", ""}}, main_py},
        {"app.py alone", {{"app.py", ""}}, app_py},
        {"index.html alone", {{"index.html", ""}}, site},
        {"a package.json that is a folder is not a file", {{"package.json/dev", "\"dev\""}}, std::nullopt},
        {"nothing to start", {{"README.md", "\"dev\""}}, std::nullopt},
    };
    for (const LauncherCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir project;
        for (const auto& [name, content] : c.files) project.write(name, content);
        EXPECT_EQ(detect_project_launcher(project.path()), c.expected);
    }
}

TEST(ProjectLauncher, files_are_found_through_links_and_a_missing_folder_has_none) {
    ScratchDir project;
    const stdfs::path target = project.write("elsewhere/Cargo.toml", "[package]\n");
    stdfs::create_directory(project / "app");
    // The project's Cargo.toml is a link to a file outside it and is still detected.
    stdfs::create_symlink(target, project / "app" / "Cargo.toml");
    EXPECT_EQ(detect_project_launcher(project / "app"),
              (ProjectLauncher{"Projet Rust (cargo run)", "cargo run"}));
    EXPECT_EQ(detect_project_launcher(project / "missing"), std::nullopt);
    // A missing folder and a path to a regular file both give no launcher.
    EXPECT_EQ(detect_project_launcher(target), std::nullopt);
}

// ---------------------------------------------------------------------------
// Project listings

TEST(IgnoredNames, skips_dependencies_build_output_version_control_and_environment_files) {
    // Matching is exact and case-sensitive, and ".env" or any name starting with ".env." is
    // ignored as well. So ".envrc", ".environment" and the empty name are kept.
    const std::vector<std::pair<std::string, bool>> cases = {
        {".git", true},         {"dist", true},           {".env", true},         {".next", true},
        {".venv", true},        {"target", true},         {"vendor", true},       {"node_modules", true},
        {".env.", true},        {".env.local", true},     {".env.production", true},
        {".envrc", false},      {".environment", false},  {"Target", false},      {"NODE_MODULES", false},
        {".gitignore", false},  {"distribution", false},  {"env", false},         {"", false},
    };
    for (const auto& [name, ignored] : cases) EXPECT_EQ(is_ignored_dir_name(name), ignored) << "name: " << name;
}

// Turns listing results into root-relative strings so the expectations do not depend on where the
// scratch folder lies.
std::vector<std::string> relative_to(const stdfs::path& root, const std::vector<stdfs::path>& paths) {
    std::vector<std::string> relative;
    for (const stdfs::path& path : paths) relative.push_back(path.lexically_relative(root).string());
    return relative;
}

TEST(ProjectTree, lists_regular_files_in_name_order_without_links_or_ignored_names) {
    ScratchDir project;
    project.write("b.txt", "");
    project.write("a.txt", "");
    project.write("sub/c.txt", "");
    project.write("node_modules/lib.js", "");
    project.write(".git/config", "");
    project.write(".env.local", "SECRET=1");
    project.write(".envrc", "");
    project.write("Target/debug.bin", "");  // names are lower-cased before the test
    project.write("Vendor.txt", "");
    stdfs::create_symlink(project / "a.txt", project / "link.txt");
    stdfs::create_directory_symlink(project / "sub", project / "linked-sub");
    // Links to files and folders are left out, and names sort by byte, so ".envrc" and upper-case
    // "Vendor.txt" come before "a.txt". Vendor.txt stays because lower-casing gives "vendor.txt",
    // not "vendor".
    EXPECT_EQ(relative_to(project.path(), collect_file_tree(project.path())),
              (std::vector<std::string>{".envrc", "Vendor.txt", "a.txt", "b.txt", "sub/c.txt"}));
}

TEST(ProjectTree, walks_seven_levels_below_the_folder) {
    ScratchDir project;
    std::string folder;
    // Writes f.txt at depths 0 through 9, each one folder deeper than the last (d1/d2/...), ten
    // files in all.
    for (int level = 0; level <= 9; ++level) {
        project.write(folder + "f.txt", "");
        folder += fmt::format("d{}/", level + 1);
    }
    const std::vector<stdfs::path> paths = collect_file_tree(project.path());
    // Only depths 0 through 7 are listed, so eight of the ten files come back.
    ASSERT_EQ(paths.size(), 8u);
    // "d1" sorts before "f.txt": the deepest file comes first.
    EXPECT_EQ(paths.front().lexically_relative(project.path()).string(), "d1/d2/d3/d4/d5/d6/d7/f.txt");
    EXPECT_EQ(paths.back().lexically_relative(project.path()).string(), "f.txt");
}

TEST(ProjectTree, stops_the_whole_walk_at_700_paths) {
    ScratchDir project;
    // There are 705 files in a/ and one in b/. The walk reaches a/ first and stops at 700 entries,
    // so f700 to f704 and b/late.txt are never listed.
    for (int i = 0; i < 705; ++i) project.write(fmt::format("a/f{:03}.txt", i), "");
    project.write("b/late.txt", "");
    const std::vector<stdfs::path> paths = collect_file_tree(project.path());
    ASSERT_EQ(paths.size(), 700u);
    EXPECT_EQ(paths.front().filename(), "f000.txt");
    EXPECT_EQ(paths.back().filename(), "f699.txt");

    struct Prefilled {
        std::size_t held;
        std::size_t expected;
    };
    // list_project_tree appends to a list that may already hold paths and counts them against the
    // cap. Holding 699 leaves room for one more, 700 adds nothing, and 750 is neither grown nor
    // trimmed.
    for (Prefilled c : {Prefilled{699, 700}, Prefilled{700, 700}, Prefilled{750, 750}}) {
        std::vector<stdfs::path> list(c.held, "earlier");
        list_project_tree(project.path(), 0, list);
        EXPECT_EQ(list.size(), c.expected) << "holding " << c.held;
    }
    std::vector<stdfs::path> too_deep;
    // A starting depth of 8 is past the last level listed, so nothing is added.
    list_project_tree(project.path(), 8, too_deep);
    EXPECT_TRUE(too_deep.empty());
}

TEST(ProjectTree, a_folder_that_cannot_be_read_adds_nothing) {
    ScratchDir scratch;
    const stdfs::path file = scratch.write("plain.txt", "");
    // A missing path and a regular file both give an empty listing rather than an error.
    EXPECT_TRUE(collect_file_tree(scratch / "missing").empty());
    EXPECT_TRUE(collect_file_tree(file).empty());
}

}  // namespace
}  // namespace brisken
