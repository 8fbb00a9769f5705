/*
 * Tests how the data root is chosen from the environment, how the default workspace folder is made
 * below it, how an older data folder is migrated and how path text is normalized. Each case runs
 * the BRISKEN_PRINT_DATA_ROOT helper as a child process with a cleared environment holding only
 * the case's variables, and reads back the lines it prints. The root comes first; when the helper
 * is given a workspace name, the workspace folder follows on two more lines. Migration happens
 * inside the same child run and is checked by listing the destination tree.
 */
#include "store/data_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/proc.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

namespace fsys = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

struct ChildRun {
    std::vector<std::string> lines;
};

// Runs the helper in a clean environment holding only `env`.
ChildRun run_print_data_root(const Env& env, std::optional<fsys::path> cwd = std::nullopt,
                             std::vector<std::string> args = {}) {
    proc::Command command;
    command.program = BRISKEN_PRINT_DATA_ROOT;
    command.args = std::move(args);
    command.clear_env = true;
    command.env = env;
    command.cwd = std::move(cwd);
    auto output = proc::run(command);
    // A launch failure or a non-zero exit fails the calling test, and a launch failure yields no
    // lines at all.
    EXPECT_TRUE(output.has_value()) << output.error();
    if (!output) return {};
    EXPECT_EQ(proc::exit_code(output->status), 0) << output->err;
    ChildRun run;
    std::string_view rest = output->out;
    // Splits the output on newlines; a final newline adds no empty line, so "a\n" and "a" both
    // give {"a"}.
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        run.lines.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return run;
}

std::string root_for(const Env& env) {
    ChildRun run = run_print_data_root(env);
    // When nothing is printed, the returned text makes the mismatch readable in the failure
    // message.
    return run.lines.empty() ? std::string("<nothing printed>") : run.lines.front();
}

// Every entry below `root` as "relative path" (folders end with "/", links with "@").
std::set<std::string> tree(const fsys::path& root) {
    std::set<std::string> entries;
    std::error_code error;
    // The error_code overloads keep a missing root from throwing and leave the set empty.
    // Directory links are not followed, and is_symlink is tested first so a link to a folder is
    // marked "@".
    for (auto it = fsys::recursive_directory_iterator(root, error); it != fsys::recursive_directory_iterator();
         it.increment(error)) {
        std::string relative = fsys::relative(it->path(), root).string();
        if (it->is_symlink())
            relative += "@";
        else if (it->is_directory())
            relative += "/";
        entries.insert(relative);
    }
    return entries;
}

std::string read_file(const fsys::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The last fallback: a folder named after the numeric user id under /tmp.
std::string per_user_temp_root() { return "/tmp/brisken-" + std::to_string(::getuid()) + "/brisken-os"; }

TEST(DataRoot, is_chosen_from_the_environment) {
    struct Case {
        const char* name;
        Env env;
        std::string expected;
    };
    const std::string invalid_utf8 = "/srv/donn\xE9" "es";
    // Precedence, as the cases show: a non-empty BRISKEN_DATA_DIR exactly as given; then an
    // absolute XDG_DATA_HOME plus "Brisken OS"; then a non-empty HOME plus ".local/share/Brisken
    // OS"; then TMPDIR plus "brisken-os"; then the per-user /tmp folder.
    const std::vector<Case> cases = {
        {"explicit folder wins", {{"BRISKEN_DATA_DIR", "/srv/brisken"}, {"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/xdg"}},
         "/srv/brisken"},
        {"explicit folder used unchanged", {{"BRISKEN_DATA_DIR", "/srv//brisken/../x/"}, {"HOME", "/home/ana"}},
         "/srv//brisken/../x/"},
        {"relative explicit folder stays relative", {{"BRISKEN_DATA_DIR", "rel/data"}, {"HOME", "/home/ana"}},
         "rel/data"},
        {"explicit folder in raw bytes", {{"BRISKEN_DATA_DIR", invalid_utf8}}, invalid_utf8},
        {"empty explicit folder counts as absent", {{"BRISKEN_DATA_DIR", ""}, {"HOME", "/home/ana"}},
         "/home/ana/.local/share/Brisken OS"},
        {"XDG data home", {{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/ana"}}, "/xdg/Brisken OS"},
        {"XDG data home without HOME", {{"XDG_DATA_HOME", "/xdg"}, {"HOME", ""}}, "/xdg/Brisken OS"},
        {"empty XDG data home counts as unset", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/ana"}},
         "/home/ana/.local/share/Brisken OS"},
        {"relative XDG data home is ignored", {{"XDG_DATA_HOME", "xdg"}, {"HOME", "/home/ana"}},
         "/home/ana/.local/share/Brisken OS"},
        {"empty HOME falls back to TMPDIR", {{"HOME", ""}, {"TMPDIR", "/var/tmp/t"}}, "/var/tmp/t/brisken-os"},
        {"no HOME falls back to TMPDIR", {{"TMPDIR", "/var/tmp/t"}}, "/var/tmp/t/brisken-os"},
        {"no HOME nor TMPDIR: per-user temporary folder", {}, per_user_temp_root()},
    };
    for (const Case& c : cases) EXPECT_EQ(root_for(c.env), c.expected) << c.name;
}

TEST(DataRoot, relative_root_creates_nothing_until_a_writer_needs_it) {
    test::ScratchDir cwd;
    // The child runs in a scratch working folder, so any folder the relative root created would
    // show up there.
    ChildRun run = run_print_data_root({{"BRISKEN_DATA_DIR", "rel/data"}}, cwd.path());
    ASSERT_EQ(run.lines, std::vector<std::string>{"rel/data"});
    EXPECT_FALSE(fsys::exists(cwd / "rel"));
}

TEST(DataRoot, default_workspace_dir_is_created_once_below_the_root) {
    test::ScratchDir scratch;
    fsys::path root = scratch / "racine";
    ChildRun run = run_print_data_root({{"BRISKEN_DATA_DIR", root.string()}}, std::nullopt, {"espace"});
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[1], (root / "espace").string());
    // Equal lines show that the second request returns the same folder as the first.
    EXPECT_EQ(run.lines[2], run.lines[1]);
    EXPECT_TRUE(fsys::is_directory(root / "espace"));
}

TEST(DataRoot, default_workspace_dir_is_returned_even_when_it_cannot_be_created) {
    test::ScratchDir scratch;
    // A file stands where the root folder should be, so the workspace folder cannot be created,
    // yet its path is still printed.
    scratch.write("blocked", "a file where the root folder should be");
    fsys::path root = scratch / "blocked";
    ChildRun run = run_print_data_root({{"BRISKEN_DATA_DIR", root.string()}}, std::nullopt, {"espace"});
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[1], (root / "espace").string());
}

// An older data folder as a previous install leaves it, with the runtime files
// of a running system among ordinary state.
struct MigrationFixture {
    test::ScratchDir scratch;
    fsys::path old_root = scratch / "ancien";
    fsys::path new_root = scratch / "nouveau";
    fsys::path old_data = old_root / "data";
    fsys::path new_data = new_root / "data";

    // The source mixes state with runtime files: .tmp and .lock files, service/status.json, plus a
    // link to a file and a link to a folder. Status.json differs in case from the runtime name and
    // is copied like ordinary state.
    MigrationFixture() {
        scratch.write("ancien/data/workspace.json", "{\"lang\":\"fr\"}");
        scratch.write("ancien/data/workspace.tmp", "half-written");
        scratch.write("ancien/data/schedules.lock", "");
        scratch.write("ancien/data/schedules.json", "[]");
        scratch.write("ancien/data/service/status.json", "{}");
        scratch.write("ancien/data/service/service.lock", "");
        scratch.write("ancien/data/service/journal.jsonl", "{\"kind\":\"service\"}\n");
        scratch.write("ancien/data/backups/deep/er/workspace.tmp", "skipped at any depth");
        scratch.write("ancien/data/backups/deep/er/1.txt", "kept at any depth");
        scratch.write("ancien/data/Status.json", "case differs: copied");
        fsys::create_symlink(old_data / "schedules.json", old_data / "lien.json");
        fsys::create_symlink(old_data / "service", old_data / "lien-dossier");
        ::chmod((old_data / "schedules.json").c_str(), 0640);
    }

    ChildRun migrate(Env extra = {}) {
        // Extra entries replace these two; the no-source case sets BRISKEN_MIGRATE_FROM to
        // nullopt.
        Env env = {{"BRISKEN_DATA_DIR", new_root.string()}, {"BRISKEN_MIGRATE_FROM", old_root.string()}};
        for (auto& [name, value] : extra) env[name] = value;
        return run_print_data_root(env);
    }
};

// The destination tree after a full migration, in tree()'s notation: lock, .tmp and status files
// and both links are absent.
const std::set<std::string> expected_migrated = {
    "workspace.json",  "schedules.json", "service/",           "service/journal.jsonl", "backups/",
    "backups/deep/",   "backups/deep/er/", "backups/deep/er/1.txt", "Status.json",
};

TEST(DataRootMigration, copies_state_but_not_runtime_files_links_or_anything_at_depth) {
    MigrationFixture fixture;
    fixture.migrate();
    EXPECT_EQ(tree(fixture.new_data), expected_migrated);
    EXPECT_EQ(read_file(fixture.new_data / "workspace.json"), "{\"lang\":\"fr\"}");
    struct stat info {};
    ASSERT_EQ(::stat((fixture.new_data / "schedules.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(DataRootMigration, never_overwrites_and_completes_an_interrupted_copy) {
    MigrationFixture fixture;
    fixture.scratch.write("nouveau/data/schedules.json", "mine");
    // A dangling link must not be written through either.
    fsys::create_directories(fixture.new_data / "service");
    // The destination journal is a dangling link. Migration must leave it as it is, yet still copy
    // the remaining files.
    fsys::create_symlink(fixture.scratch / "ailleurs.jsonl", fixture.new_data / "service/journal.jsonl");
    fixture.migrate();
    EXPECT_EQ(read_file(fixture.new_data / "schedules.json"), "mine");
    EXPECT_FALSE(fsys::exists(fixture.scratch / "ailleurs.jsonl"));
    EXPECT_EQ(read_file(fixture.new_data / "workspace.json"), "{\"lang\":\"fr\"}");
    EXPECT_TRUE(fsys::exists(fixture.new_data / "backups/deep/er/1.txt"));
}

TEST(DataRootMigration, runs_only_while_no_workspace_file_exists) {
    struct Case {
        const char* name;
        void (*prepare)(MigrationFixture&);
        bool migrates;
    };
    // Migration is skipped when workspace.json is a regular file or a link to one. A folder with
    // that name does not count as present.
    const std::vector<Case> cases = {
        {"regular workspace file present",
         [](MigrationFixture& f) { f.scratch.write("nouveau/data/workspace.json", "{}"); }, false},
        {"workspace file as a link to a regular file",
         [](MigrationFixture& f) {
             f.scratch.write("ailleurs/workspace.json", "{}");
             fsys::create_directories(f.new_data);
             fsys::create_symlink(f.scratch / "ailleurs/workspace.json", f.new_data / "workspace.json");
         },
         false},
        {"workspace file is a folder",
         [](MigrationFixture& f) { fsys::create_directories(f.new_data / "workspace.json"); }, true},
        {"no data folder yet", [](MigrationFixture&) {}, true},
    };
    for (const Case& c : cases) {
        MigrationFixture fixture;
        c.prepare(fixture);
        fixture.migrate();
        EXPECT_EQ(fsys::exists(fixture.new_data / "schedules.json"), c.migrates) << c.name;
    }
}

TEST(DataRootMigration, needs_a_source_data_folder) {
    struct Case {
        const char* name;
        void (*prepare)(MigrationFixture&);
        Env env;
        bool migrates;
    };
    // The source data may be a link to a folder. An absent data folder or a file in its place
    // means no migration.
    const std::vector<Case> cases = {
        {"no BRISKEN_MIGRATE_FROM", [](MigrationFixture&) {}, {{"BRISKEN_MIGRATE_FROM", std::nullopt}}, false},
        {"source without a data folder",
         [](MigrationFixture& f) { fsys::rename(f.old_data, f.old_root / "donnees"); }, {}, false},
        {"source data is a file",
         [](MigrationFixture& f) {
             fsys::remove_all(f.old_data);
             f.scratch.write("ancien/data", "not a folder");
         },
         {}, false},
        {"source data is a link to a folder",
         [](MigrationFixture& f) {
             fsys::rename(f.old_data, f.old_root / "vraies-donnees");
             fsys::create_directory_symlink(f.old_root / "vraies-donnees", f.old_data);
         },
         {}, true},
    };
    for (const Case& c : cases) {
        MigrationFixture fixture;
        c.prepare(fixture);
        fixture.migrate(c.env);
        EXPECT_EQ(fsys::exists(fixture.new_data / "schedules.json"), c.migrates) << c.name;
    }
}

TEST(DataRootMigration, empty_source_means_the_relative_data_folder) {
    MigrationFixture fixture;
    // An empty source means a data folder relative to the child's working folder, set here to the
    // old root.
    run_print_data_root({{"BRISKEN_DATA_DIR", fixture.new_root.string()}, {"BRISKEN_MIGRATE_FROM", ""}},
                        fixture.old_root);
    EXPECT_EQ(tree(fixture.new_data), expected_migrated);
}

TEST(DataRootMigration, source_equal_to_destination_is_left_untouched) {
    // Spelled differently but with the same components; a copy onto itself must
    // leave every file as it was.
    for (std::string spelling : {"", "//", "/"}) {
        MigrationFixture fixture;
        // workspace.json is removed first, so the existing-workspace rule cannot be what keeps the
        // files untouched.
        fsys::remove(fixture.old_data / "workspace.json");
        std::set<std::string> before = tree(fixture.old_data);
        std::string root = fixture.old_root.string();
        // For a root /s/ancien this gives /s//ancien, /s//ancien// and /s//ancien/: different text
        // with the same components.
        std::string doubled = root.substr(0, root.rfind('/')) + "//" + root.substr(root.rfind('/') + 1) + spelling;
        run_print_data_root({{"BRISKEN_DATA_DIR", fixture.old_root.string()}, {"BRISKEN_MIGRATE_FROM", doubled}});
        EXPECT_EQ(tree(fixture.old_data), before) << doubled;
        EXPECT_EQ(read_file(fixture.old_data / "workspace.tmp"), "half-written") << doubled;
    }
}

TEST(DataRootMigration, destination_inside_the_source_is_not_copied_into_itself) {
    MigrationFixture fixture;
    // The destination lies inside the old data folder, so a naive recursive copy would descend
    // into the copy it is making.
    fsys::path inner_root = fixture.old_data / "nouveau";
    fsys::path inner_data = inner_root / "data";
    fsys::create_directories(inner_root);
    run_print_data_root({{"BRISKEN_DATA_DIR", inner_root.string()}, {"BRISKEN_MIGRATE_FROM", fixture.old_root.string()}});
    EXPECT_EQ(read_file(inner_data / "workspace.json"), "{\"lang\":\"fr\"}");
    EXPECT_FALSE(fsys::exists(inner_data / "nouveau/data"));
}

TEST(NormalizePathText, rebuilds_the_path_from_its_components) {
    // Repeated and trailing slashes and "." components are dropped, except a leading "./", which
    // is kept once. ".." stays as written. Invalid UTF-8 bytes become the replacement character.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/p//site/", "/p/site"},
        {"a/./b", "a/b"},
        {"./a", "./a"},
        {"././a/.", "./a"},
        {"../x/..", "../x/.."},
        {"/", "/"},
        {"//", "/"},
        {"/./", "/"},
        {"", ""},
        {".", "."},
        {"/Projets/Été 2024/", "/Projets/Été 2024"},
        {"/a/\xFF", "/a/\xEF\xBF\xBD"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_path_text(input), expected) << input;
}

}  // namespace
}  // namespace brisken
