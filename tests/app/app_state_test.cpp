/*
 * Checks how new_app_state turns launch options and arguments into the first AppState: a
 * screenshot run starts from the default workspace and never touches the saved file, a bench run
 * loads the workspace and opens its longest session, and start options apply differently in each
 * kind of run. Each case saves a workspace with the fixture's save helper into a scratch data root
 * named by BRISKEN_DATA_DIR, then builds the state and checks its fields. The language order
 * (option, then variable, then workspace) is tested directly on choose_ui_language. Because
 * new_app_state sets the process-wide language, the fixture resets it to French before and after
 * each case.
 */
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "store/data_root.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

// Each text becomes one "user" message. In the bench test, /first-long and /last-long both hold
// five characters in total, and the expected index 2 is the later of the two.
Session session_with(std::string project, std::vector<std::string> texts) {
    Session session = new_session(std::move(project));
    for (auto& text : texts) session.messages.push_back({"user", std::move(text)});
    return session;
}

// The data root is chosen once per process: CTest runs each case in a process
// of its own; when the binary runs them all at once, each case empties it.
class AppStartUp : public ::testing::Test {
protected:
    // Removing the data root stops a workspace saved by an earlier case in the same process from
    // being loaded.
    void SetUp() override {
        std::filesystem::remove_all(data_dir());
        set_ui_language(UiLanguage::French);
    }
    // Restores the default so a case that switched to English cannot change the expectations of
    // later tests in the same binary.
    void TearDown() override { set_ui_language(UiLanguage::French); }

    // An ASSERT inside a void helper returns only from the helper. The test itself keeps running
    // after a failed save.
    void save(const Saved& saved) const {
        auto text = serialize_workspace(saved);
        ASSERT_TRUE(text) << text.error();
        ASSERT_TRUE(write_workspace(data_dir(), *text));
    }

    // m_root is declared before m_env, so it is constructed first, and m_env can point the
    // data-root variable at its path.
    test::ScratchDir m_root;
    test::ScopedEnv m_env{"BRISKEN_DATA_DIR", m_root.path().c_str()};
    // Passing nullptr unsets BRISKEN_LANG, so the shell running the tests cannot pick the
    // language.
    test::ScopedEnv m_lang{"BRISKEN_LANG", nullptr};
};

// The saved workspace has a session and lang "en". A screenshot run must ignore both, keep French
// and leave the file's modification time unchanged.
TEST_F(AppStartUp, a_screenshot_run_starts_from_the_default_workspace_without_reading_or_writing_it) {
    Saved saved = default_workspace();
    saved.sessions.push_back(session_with("/p", {"bonjour"}));
    saved.lang = "en";
    save(saved);
    const auto before = std::filesystem::last_write_time(data_dir() / "workspace.json");

    LaunchOptions launch;
    launch.screenshot_target = m_root / "shot.png";
    AppState state = new_app_state(launch, {"brisken", "--screenshot", (m_root / "shot.png").string()});
    EXPECT_EQ(state.saved, default_workspace());
    EXPECT_EQ(state.page, "Accueil");
    EXPECT_EQ(state.current_session, std::nullopt);
    EXPECT_TRUE(state.sidebar_shown);
    EXPECT_EQ(state.project_dir, "");
    EXPECT_EQ(state.run_kind(), RunKind::Screenshot);
    EXPECT_EQ(state.bench_frame_times, std::nullopt);
    EXPECT_EQ(ui_language(), UiLanguage::French);
    EXPECT_EQ(std::filesystem::last_write_time(data_dir() / "workspace.json"), before);
    // A worker may wake the window before one runs, or without one at all.
    EXPECT_NO_THROW(state.wake());
}

// The four sessions hold 2, 5, 5 and 1 characters. The run must open index 2 on the "Assistant"
// page, take that session's project as the folder, and start with an empty list of frame times.
TEST_F(AppStartUp, a_bench_run_loads_the_workspace_and_opens_its_longest_conversation) {
    Saved saved = default_workspace();
    saved.sessions = {
        session_with("/short", {"ab"}),
        session_with("/first-long", {"abc", "de"}),
        session_with("/last-long", {"abcde"}),
        session_with("/shorter", {"a"}),
    };
    save(saved);
    LaunchOptions launch;
    launch.bench_frames = 10;
    AppState state = new_app_state(launch, {"brisken", "--bench", "10"});
    EXPECT_EQ(state.saved.sessions.size(), 4u);
    EXPECT_EQ(state.current_session, 2u);
    EXPECT_EQ(state.page, "Assistant");
    EXPECT_EQ(state.project_dir, "/last-long");
    EXPECT_EQ(state.run_kind(), RunKind::Bench);
    ASSERT_TRUE(state.bench_frame_times);
    EXPECT_TRUE(state.bench_frame_times->empty());
    EXPECT_EQ(state.bench_frames, 10u);
}

// With no saved sessions there is nothing to open, so a bench run stays on the home page with no
// current session.
TEST_F(AppStartUp, a_bench_run_without_sessions_stays_home) {
    LaunchOptions launch;
    launch.bench_frames = 3;
    AppState state = new_app_state(launch, {"brisken", "--bench", "3"});
    EXPECT_EQ(state.page, "Accueil");
    EXPECT_EQ(state.current_session, std::nullopt);
}

// project_dir is the last entry of projects, and only while that path exists and is a directory. A
// missing path, a regular file or an empty list all give "".
TEST_F(AppStartUp, the_project_folder_is_the_last_project_only_while_it_is_a_folder) {
    const auto existing = m_root / "projet";
    std::filesystem::create_directories(existing);
    const auto file = m_root.write("fichier.txt", "x");
    struct Case {
        std::vector<std::string> projects;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{existing.string()}, existing.string()},
        {{existing.string(), (m_root / "disparu").string()}, ""},
        {{existing.string(), file.string()}, ""},
        {{}, ""},
    };
    // Each case overwrites the workspace file and starts a plain run with default launch options.
    for (const Case& c : cases) {
        Saved saved = default_workspace();
        saved.projects = c.projects;
        save(saved);
        EXPECT_EQ(new_app_state({}, {"brisken"}).project_dir, c.expected);
    }
}

// In a normal run only --dark, --computer (shown as the follow panel), --panel and --scroll take
// effect. The demonstration flags --settings, --palette, --showcase, --option and --expert are
// ignored unless the run is a screenshot run.
TEST_F(AppStartUp, start_options_apply_in_every_run_and_demonstrations_only_to_screenshots) {
    const Args args = {"brisken", "--dark", "--computer", "--panel", "Mail", "--scroll", "120",
                       "--settings", "--palette", "--showcase", "1", "--option", "--expert"};
    AppState normal = new_app_state({}, args);
    EXPECT_TRUE(normal.saved.dark);
    EXPECT_TRUE(normal.follow_panel_shown);
    EXPECT_EQ(normal.page, "Mail");
    EXPECT_EQ(normal.scroll_request, 120.0f);
    EXPECT_FALSE(normal.settings_open || normal.palette_open || normal.sample_window_open ||
                 normal.composer_options_open || normal.saved.expert);

    LaunchOptions launch;
    launch.screenshot_target = m_root / "a.png";
    // Same arguments with a screenshot target. The palette also asks for focus with its selection
    // on the first entry, and --showcase 1 sets the guided demo step to 1.
    AppState shot = new_app_state(launch, args);
    EXPECT_TRUE(shot.settings_open);
    EXPECT_TRUE(shot.palette_open && shot.palette_focus_request);
    EXPECT_EQ(shot.palette_selection, 0u);
    EXPECT_TRUE(shot.sample_window_open);
    EXPECT_EQ(shot.guided_demo_step, 1);
    EXPECT_TRUE(shot.composer_options_open);
    EXPECT_TRUE(shot.saved.expert);
}

// lang_after shows when the workspace language is written. An empty workspace language is filled
// from the choice ("en-GB" leads to "en"). A recognised option leaves it alone. The option is
// trimmed and read without regard to case, so "  EN\t" counts. A non-blank option that is not
// recognised, such as "eng", gives French even though both the variable and the workspace say
// "en".
TEST_F(AppStartUp, the_language_comes_from_the_option_then_the_variable_then_the_workspace) {
    struct Case {
        std::optional<std::string> option;
        const char* variable;
        std::string workspace_lang;
        UiLanguage expected;
        std::string lang_after;
    };
    const std::vector<Case> cases = {
        {"en", "fr", "fr", UiLanguage::English, "fr"},
        // A blank option skips the variable: the workspace decides.
        {" ", "en", "fr", UiLanguage::French, "fr"},
        {std::nullopt, "en-GB", "", UiLanguage::English, "en"},
        {std::nullopt, "  ", "en", UiLanguage::English, "en"},
        {std::nullopt, nullptr, "", UiLanguage::French, "fr"},
        {"  EN\t", nullptr, "fr", UiLanguage::English, "fr"},
        {"eng", "en", "en", UiLanguage::French, "en"},
    };
    for (const Case& c : cases) {
        Saved saved = default_workspace();
        saved.lang = c.workspace_lang;
        EXPECT_EQ(choose_ui_language(saved, c.option, c.variable), c.expected) << c.option.value_or("(none)");
        EXPECT_EQ(saved.lang, c.lang_after) << c.option.value_or("(none)");
    }
}

// A variable spelled "en_US" is enough to switch the process to English, and a later start with
// --lang fr switches it back.
TEST_F(AppStartUp, start_up_sets_the_process_language) {
    test::ScopedEnv lang("BRISKEN_LANG", "en_US");
    new_app_state({}, {"brisken"});
    EXPECT_EQ(ui_language(), UiLanguage::English);
    new_app_state({}, {"brisken", "--lang", "fr"});
    EXPECT_EQ(ui_language(), UiLanguage::French);
}

}  // namespace
}  // namespace brisken
