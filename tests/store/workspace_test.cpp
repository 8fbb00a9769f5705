/*
 * Tests the workspace record end to end: parsing with defaults and strict refusals, serialisation
 * with secrets masked and cost keys sorted, loading that repairs older files and chooses between
 * workspace.json and workspace.tmp, the write that replaces the file, and the save paths. Those
 * save paths share a SaveLock whose mutex and generation counter decide whether a queued save
 * still writes. A background save takes its generation before it reaches the lock, so a save that
 * bumps the counter in between makes it stale. The last test runs two helper processes on one
 * folder and reads back the file they leave.
 */
#include "store/workspace.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <thread>

#include "app/workspace_saves.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

// Key-shaped text that serialisation must never write out; the tests search the output for it
// verbatim.
constexpr const char* key = "sk-or-v1-0123456789abcdef0123456789abcdef";

// Sets access and modification times to the same second and nanosecond, so the file choice can be
// tested at nanosecond resolution; an ASSERT failure here returns only from this helper, not from
// the calling test.
void set_mtime(const std::filesystem::path& path, time_t sec, long nsec) {
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Smallest valid record whose model is the given name plus "/m", so a test can tell which file was
// read: saved_text("temp") loads as model "temp/m".
std::string saved_text(std::string_view model) {
    return fmt::format(R"({{"model":"{}/m","sessions":[]}})", model);
}

TEST(WorkspaceRecord, ReadsWithDefaultsAndRefusesBadMembers) {
    // An empty object must load as exactly the defaults. The unknown nested member in the next
    // record is skipped rather than refused.
    EXPECT_EQ(read_saved("{}").value(), default_workspace());
    auto partial = read_saved(R"({"lang":"en","sessions":[],"unknown":{"deep":[1,2]}})");
    ASSERT_TRUE(partial) << partial.error();
    EXPECT_EQ(partial->lang, "en");
    EXPECT_EQ(partial->model, "auto");
    EXPECT_EQ(partial->skill, "orchestrator");

    // Each entry must be refused: a repeated key, a wrong type, null where text is expected,
    // trailing text after the value, and a positional array of fourteen values.
    const char* invalid[] = {
        R"({"model":"a","model":"b"})", R"({"dark":"yes"})", R"({"model":null})", R"({} x)",
        R"([{},[],[],"m","plan","s",false,[],"auto",false,"fr",[],false,1])",  // fourteen values
    };
    for (const char* text : invalid) EXPECT_FALSE(read_saved(text)) << text;
    // A shorter positional array is accepted and fills members by position; here the fourth value
    // becomes the model.
    EXPECT_EQ(read_saved(R"([{"/p":1.5},[],[],"x/y"])").value().model, "x/y");
}

// Unlike the repeated model key refused above, a repeated key inside project_costs is accepted and
// the later value is kept.
TEST(WorkspaceRecord, RepeatedCostKeysAreAcceptedLastWins) {
    // Masking can turn two project paths into the same text.
    auto saved = read_saved(R"({"project_costs":{"/a":1.0,"/a":2.5}})");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->project_costs.at("/a"), 2.5);
}

TEST(WorkspaceRecord, SerialisesInFileLayoutWithSecretsMasked) {
    const std::string text = serialize_workspace(default_workspace()).value();
    // Layout is fixed: two-space indent, project_costs first and hide_showcase last.
    EXPECT_TRUE(text.starts_with("{\n  \"project_costs\": {},\n  \"sessions\": [],")) << text;
    EXPECT_TRUE(text.ends_with("\"hide_showcase\": false\n}")) << text;

    Saved saved;
    saved.project_costs = {{"/b", 1.0}, {"/a", 0.25}};
    Session s = new_session("/a");
    s.messages = {{"user", fmt::format("ma clé {}", key)}};
    saved.sessions = {s};
    const std::string written = serialize_workspace(saved).value();
    EXPECT_EQ(written.find(key), std::string::npos);
    // Cost keys come out sorted, so "/a" precedes "/b" although it was inserted second.
    EXPECT_LT(written.find("\"/a\": 0.25"), written.find("\"/b\": 1.0"));
    auto back = read_saved(written).value();
    EXPECT_EQ(back.sessions.front().messages.front().text, "ma clé [SECRET MASQUÉ]");
    // Putting the original message back must make the whole record equal, showing that masking
    // changed nothing else in the round trip.
    back.sessions.front().messages = s.messages;
    EXPECT_EQ(back, saved);
}

TEST(WorkspaceLoad, RepairsAnOlderFileAndRewritesItMasked) {
    test::ScratchDir dir;
    // Three sessions share a title, and their project paths differ only by a trailing or doubled
    // slash; their costs 0.5 + 1.25 + none must add up to 1.75 under the one normalised path.
    const std::string fixture = fmt::format(R"({{
  "model": "  google/gemini-4-hydrogen ",
  "skill": "  ",
  "sessions": [
    {{"title":"A","project":"/p/site/","messages":[{{"role":"user","text":"clé {}"}}],"archived":false,"cost_usd":0.5}},
    {{"title":"A","project":"/p//site","messages":[{{"role":"assistant_streaming","text":"…"}}],"archived":false,"cost_usd":1.25}},
    {{"title":"A","project":"/p/site","messages":[],"archived":false}}
  ]
}})", key);
    dir.write("workspace.json", fixture);
    const Saved saved = load_workspace_from(dir.path());

    // The padded model name is replaced by another model, not merely trimmed, and the blank skill
    // falls back to the default.
    EXPECT_EQ(saved.model, "google/gemini-3.8-flash");
    EXPECT_EQ(saved.skill, "orchestrator");
    EXPECT_EQ(saved.project_costs, (std::map<std::string, double>{{"/p/site", 1.75}}));
    EXPECT_EQ(saved.sessions[0].messages[0].text, "clé [SECRET MASQUÉ]");
    // A role left over from an interrupted stream is turned back into "assistant".
    EXPECT_EQ(saved.sessions[1].messages[0].role, "assistant");
    std::set<std::string> uids;
    for (const Session& s : saved.sessions) {
        // Each session gets a uid of "s-" and ten hex digits, and the three must be distinct.
        EXPECT_TRUE(std::regex_match(s.uid, std::regex("s-[0-9a-f]{10}"))) << s.uid;
        uids.insert(s.uid);
    }
    EXPECT_EQ(uids.size(), 3u);
    // A second load gives the same uid, so uids do not change from one load to the next.
    EXPECT_EQ(load_workspace_from(dir.path()).sessions[2].uid, saved.sessions[2].uid);

    // Rewritten at once with the marker; repairs wait for the next save.
    const std::string on_disk = dir.read("workspace.json");
    EXPECT_EQ(on_disk.find(key), std::string::npos);
    EXPECT_NE(on_disk.find("[SECRET MASQUÉ]"), std::string::npos);
    // The raw role is still on disk, showing the repairs were not yet written back.
    EXPECT_NE(on_disk.find("assistant_streaming"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "workspace.tmp"));
}

// Blank, unknown and "auto:" texts fall back to one model, while plain "auto" is kept; the padded
// provider/model text is kept spaces included, so it is checked after trimming but stored
// unchanged.
TEST(WorkspaceLoad, ModelRepairsFollowTheTrimmedText) {
    const std::pair<std::string, std::string> cases[] = {
        {"auto", "auto"},
        {"auto:fast", "anthropic/claude-haiku-5.5"},
        {"   ", "anthropic/claude-haiku-5.5"},
        {" openai/gpt ", " openai/gpt "},
        {"gpt", "anthropic/claude-haiku-5.5"},
    };
    for (const auto& [stored, loaded] : cases) {
        test::ScratchDir dir;
        dir.write("workspace.json", fmt::format(R"({{"model":"{}"}})", stored));
        EXPECT_EQ(load_workspace_from(dir.path()).model, loaded) << stored;
    }
}

// Both files share one whole second and the main file sits at .5 s; the temporary file wins only
// when strictly newer, and with no readable file the defaults load.
TEST(WorkspaceLoad, ChoosesTheNewerOfTheFileAndItsTemporarySibling) {
    struct Case {
        const char* name;
        bool main_ok;
        bool temp_ok;
        long temp_nsec;  // main is at .500000000
        std::string expected;
    };
    const Case cases[] = {
        {"equal times: the file wins", true, true, 500000000, "main/m"},
        {"temp one nanosecond newer", true, true, 500000001, "temp/m"},
        {"temp older", true, true, 499999999, "main/m"},
        {"damaged file, complete temp", false, true, 0, "temp/m"},
        {"damaged file, no temp", false, false, 0, "auto"},
    };
    for (const Case& c : cases) {
        test::ScratchDir dir;
        // A cut-off record that read_saved refuses.
        dir.write("workspace.json", c.main_ok ? saved_text("main") : "{\"model\":");
        set_mtime(dir / "workspace.json", 1700000000, 500000000);
        if (c.temp_ok) {
            dir.write("workspace.tmp", saved_text("temp"));
            set_mtime(dir / "workspace.tmp", 1700000000, c.temp_nsec);
        }
        EXPECT_EQ(load_workspace_from(dir.path()).model, c.expected) << c.name;
    }
}

TEST(WorkspaceWrite, ReplacesTheFileAndReportsAFailedReplacement) {
    test::ScratchDir dir;
    const auto data = dir / "nested" / "data";
    // Missing parent folders are created and no temporary file is left behind.
    ASSERT_TRUE(write_workspace(data, saved_text("one")));
    EXPECT_EQ(fs::read_file(data / "workspace.json").value(), saved_text("one"));
    EXPECT_FALSE(std::filesystem::exists(data / "workspace.tmp"));

    // A folder in the file's place: rename and direct write both fail, the text stays in workspace.tmp.
    test::ScratchDir blocked;
    // A folder with a child in it cannot be replaced by a rename or overwritten, so both ways of
    // writing fail.
    std::filesystem::create_directories(blocked / "workspace.json" / "x");
    auto result = write_workspace(blocked.path(), saved_text("two"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("workspace.json ne peut pas être remplacé (")) << result.error();
    EXPECT_TRUE(result.error().ends_with(
        "). Vos conversations restent enregistrées dans data/workspace.tmp et seront relues au prochain lancement."));
    EXPECT_EQ(blocked.read("workspace.tmp"), saved_text("two"));
}

TEST(WorkspaceSaves, AStaleBackgroundSaveWritesNothingAndReportsSuccess) {
    test::ScratchDir dir;
    auto lock = std::make_shared<SaveLock>();
    Saved older;
    older.model = "old/m";
    Saved newer;
    newer.model = "new/m";

    // The background save takes its generation first, but reaches the lock after a synchronous save.
    std::unique_lock hold(lock->mutex);
    const std::uint64_t generation = ++lock->generation;
    auto [tx, rx] = chan::channel<SaveResult>();
    std::thread background(run_background_save, older, dir.path(), lock, generation, std::move(tx));
    ++lock->generation;  // what persist_workspace does under the lock
    ASSERT_TRUE(write_workspace(dir.path(), serialize_workspace(newer).value()));
    hold.unlock();
    // Joining first means the result is already in the channel when recv is called.
    background.join();

    auto result = rx.recv();
    ASSERT_TRUE(result.has_value());
    // The stale save still reports success, and the file keeps the newer model.
    EXPECT_TRUE(*result);
    EXPECT_EQ(load_workspace_from(dir.path()).model, "new/m");
}

TEST(WorkspaceSaves, SaveFailuresBecomeTheStatusLineText) {
    test::ScratchDir dir;
    SaveLock lock;
    std::filesystem::create_directories(dir / "workspace.json" / "x");
    auto message = save_workspace_unless_demo(RunKind::Normal, lock, default_workspace(), dir.path());
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->starts_with("Sauvegarde impossible : workspace.json ne peut pas")) << *message;
    // A normal save bumps the generation once even when it fails; a screenshot run returns no
    // message and leaves the counter untouched.
    EXPECT_EQ(lock.generation, 1u);
    EXPECT_FALSE(save_workspace_unless_demo(RunKind::Screenshot, lock, default_workspace(), dir.path()));
    EXPECT_EQ(lock.generation, 1u);
}

TEST(WorkspaceSaves, BackgroundSaveDeliversItsResult) {
    test::ScratchDir dir;
    Saved saved;
    saved.model = "bg/m";
    // The returned receiver yields the save result once the background write ends.
    auto rx = start_background_save(std::make_shared<SaveLock>(), saved, dir.path());
    auto result = rx.recv();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(load_workspace_from(dir.path()).model, "bg/m");
}

// Two processes that save and load in a loop must never leave a torn file.
TEST(WorkspaceSaves, TwoProcessesSavingAndLoadingLeaveOneWholeVersion) {
    test::ScratchDir dir;
    auto start = [&](const char* id) {
        // Each helper gets the folder, its own id and a count of ten.
        proc::Command c{.program = BRISKEN_WORKSPACE_HAMMER, .args = {dir.path().string(), id, "10"}};
        c.out = proc::Stdio::Pipe;
        c.err = proc::Stdio::Pipe;
        return proc::spawn(c);
    };
    auto a = start("a");
    auto b = start("b");
    ASSERT_TRUE(a && b);
    for (auto* child : {&*a, &*b}) {
        // Both pipes are read to the end before waiting, and their text is shown if the exit code
        // is not zero.
        const std::string out = proc::read_all(child->out);
        const std::string err = proc::read_all(child->err);
        ::close(child->out);
        ::close(child->err);
        const int status = proc::wait(child->pid).value();
        EXPECT_EQ(proc::exit_code(status), 0) << out << err;
    }
    auto text = fs::read_file(dir / "workspace.json");
    ASSERT_TRUE(text);
    auto saved = read_saved(*text);
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_FALSE(saved->sessions.empty());
    // Every session title in the final file must equal that record's model.
    for (const Session& s : saved->sessions) EXPECT_EQ(s.title, saved->model);
}

}  // namespace
}  // namespace brisken
