/*
 * Drives run_frame through the harness with shell parts that record which ran, in what order, and
 * where views were drawn. The tests check the order of steps and views, the bands each panel takes
 * at given screen sizes, the follow panel as a side panel or a modal, the stacking of overlays,
 * repaint delays, link opening, dropped files, what handle_exit saves, and the mapping of GLFW
 * keys.
 */
#include "app/ui/frame.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <GLFW/glfw3.h>

#include <map>
#include <string>
#include <vector>

#include "app/ui/key_map.h"
#include "app/ui/theme.h"
#include "imgui_harness.h"
#include "store/data_root.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

// Cursor position and available room captured when a view is called.
struct Seen {
    ImVec2 min;    // where the view's content starts
    ImVec2 avail;  // the room it has
};

// Shell parts that record which ran, in what order, and where views were drawn.
struct Recorder {
    std::vector<std::string> calls;
    std::map<std::string, Seen> seen;

    // Each closure captures this, so the Recorder must outlive the parts it returns.
    FrameStep step(std::string name) {
        return [this, name](AppState&, const FrameInput&, FrameOutput&) { calls.push_back(name); };
    }
    View view(std::string name) {
        return [this, name](AppState&, const Palette&) {
            calls.push_back(name);
            // Keyed by name, so each frame overwrites what the previous one saw; tests clear the
            // map between runs.
            seen[name] = {ImGui::GetCursorScreenPos(), ImGui::GetContentRegionAvail()};
        };
    }
    ShellParts parts() {
        ShellParts p;
        p.background_results = step("background_results");
        p.phone_bridge = step("phone_bridge");
        p.early_shortcuts = step("early_shortcuts");
        p.site_loop = step("site_loop");
        p.schedules_and_mail = step("schedules_and_mail");
        p.publishing_results = step("publishing_results");
        p.late_shortcuts = step("late_shortcuts");
        p.escape_rule = step("escape_rule");
        // Pointers to members let one loop assign a recording view to each of the twelve view
        // slots.
        for (auto [member, name] : std::initializer_list<std::pair<View ShellParts::*, const char*>>{
                 {&ShellParts::sidebar, "sidebar"}, {&ShellParts::compact_sidebar, "compact_sidebar"},
                 {&ShellParts::top_bar, "top_bar"}, {&ShellParts::status_bar, "status_bar"},
                 {&ShellParts::follow_panel, "follow_panel"}, {&ShellParts::composer_dock, "composer_dock"},
                 {&ShellParts::page, "page"}, {&ShellParts::sample_window, "sample_window"},
                 {&ShellParts::rename_dialog, "rename_dialog"}, {&ShellParts::open_folder_dialog, "open_folder_dialog"},
                 {&ShellParts::settings_window, "settings_window"}, {&ShellParts::command_palette, "command_palette"}})
            p.*member = view(name);
        return p;
    }
};

// Sets the screen size on both the harness and the input; a default time is replaced by now so the
// frame does not see the clock's epoch.
FrameOutput run(test::ImGuiHarness& harness, AppState& state, const ShellParts& parts, ImVec2 screen,
                FrameInput input = {}) {
    harness.set_screen(screen);
    input.screen = {screen.x, screen.y};
    if (input.now == Clock::time_point{}) input.now = Clock::now();
    return harness.frame([&](FrameOutput& output) { run_frame(state, parts, input, output); });
}

// Display order, bottom to top, of the windows drawn in the last frame.
std::vector<std::string> drawn_windows() {
    std::vector<std::string> names;
    // The context's window list is in display order; child windows and windows not drawn this
    // frame are skipped.
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (window->Active && !(window->Flags & ImGuiWindowFlags_ChildWindow)) names.push_back(window->Name);
    return names;
}

// Counts open popups, a modal included.
int open_popups() { return ImGui::GetCurrentContext()->OpenPopupStack.Size; }

// Returns the first window whose name contains the fragment; when none does, it records a failure
// and returns the size, so later comparisons still run without indexing.
std::size_t position_of(const std::vector<std::string>& names, std::string_view fragment) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].find(fragment) != std::string::npos) return i;
    ADD_FAILURE() << "no window " << fragment;
    return names.size();
}

TEST(Frame, steps_and_panels_run_in_the_frame_order) {
    test::ImGuiHarness harness;
    Recorder recorder;
    const ShellParts parts = recorder.parts();
    AppState state;
    // Every overlay is opened and the page is "Assistant" so that every step and view is called
    // once.
    state.page = "Assistant";
    state.follow_panel_shown = true;
    state.settings_open = true;
    state.sample_window_open = true;
    state.open_folder_dialog_open = true;
    state.rename_target = 0;
    run(harness, state, parts, {1280, 800});
    // The sidebar runs between publishing_results and late_shortcuts, and escape_rule runs before
    // the settings window and the palette.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{
                                  "background_results", "phone_bridge", "early_shortcuts", "site_loop",
                                  "schedules_and_mail", "publishing_results", "sidebar", "late_shortcuts", "top_bar",
                                  "status_bar", "follow_panel", "composer_dock", "page", "sample_window",
                                  "rename_dialog", "open_folder_dialog", "escape_rule", "settings_window",
                                  "command_palette"}));
    EXPECT_EQ(state.frame_counter, 1u);
    EXPECT_FALSE(state.compact);
}

TEST(Frame, panels_take_their_bands_and_the_page_gets_the_rest) {
    test::ImGuiHarness harness;
    Recorder recorder;
    const ShellParts parts = recorder.parts();
    AppState state;
    // At 1280 by 800: sidebar 236 wide, top bar 48 high, status bar 28 high; the page starts at
    // (264, 60) with 1280 - 236 - 56 = 988 by 800 - 48 - 28 - 24 = 700 of room.
    run(harness, state, parts, {1280, 800});
    auto near = [](ImVec2 a, ImVec2 b) { return std::abs(a.x - b.x) < 0.5f && std::abs(a.y - b.y) < 0.5f; };
    const auto& seen = recorder.seen;
    EXPECT_TRUE(near(seen.at("sidebar").min, {10, 14})) << seen.at("sidebar").min.x;
    EXPECT_TRUE(near(seen.at("sidebar").avail, {236 - 20, 800 - 24}));
    EXPECT_TRUE(near(seen.at("top_bar").min, {236 + 18, 8}));
    EXPECT_TRUE(near(seen.at("top_bar").avail, {1280 - 236 - 36, 48 - 16}));
    EXPECT_TRUE(near(seen.at("status_bar").min, {236 + 18, 800 - 28 + 4}));
    EXPECT_TRUE(near(seen.at("page").min, {236 + 28, 48 + 12}));
    EXPECT_TRUE(near(seen.at("page").avail, {1280 - 236 - 56, 800 - 48 - 28 - 24}));
    EXPECT_EQ(seen.count("compact_sidebar"), 0u);
    EXPECT_EQ(seen.count("follow_panel"), 0u);  // not the "Assistant" page

    // A status line makes the status bar 36 points high.
    state.status_line = "Projet ouvert.";
    recorder.seen.clear();
    run(harness, state, parts, {1280, 800});
    EXPECT_TRUE(near(recorder.seen.at("status_bar").min, {236 + 18, 800 - 36 + 4}));

    // Below 1000 points the compact sidebar; hidden, no sidebar at all.
    recorder.seen.clear();
    // 999 is below 1000, so the frame sets compact and draws the 64-wide compact sidebar instead.
    run(harness, state, parts, {999, 700});
    EXPECT_TRUE(state.compact);
    EXPECT_TRUE(near(recorder.seen.at("compact_sidebar").avail, {64 - 20, 700 - 24}));
    EXPECT_EQ(recorder.seen.count("sidebar"), 0u);
    state.sidebar_shown = false;
    recorder.seen.clear();
    run(harness, state, parts, {999, 700});
    EXPECT_EQ(recorder.seen.count("compact_sidebar") + recorder.seen.count("sidebar"), 0u);
    // With no sidebar the top bar starts at the screen's left padding of 18.
    EXPECT_TRUE(near(recorder.seen.at("top_bar").min, {18, 8}));
}

TEST(Frame, the_follow_panel_is_a_side_panel_from_a_thousand_points_and_a_modal_below) {
    test::ImGuiHarness harness;
    Recorder recorder;
    const ShellParts parts = recorder.parts();
    AppState state;
    state.page = "Assistant";
    state.follow_panel_shown = true;
    state.follow_panel_width = 900;  // kept within its limits
    // At exactly 1000 the panel is a side panel; its width of 900 is clamped to the maximum, and
    // the page loses that width.
    run(harness, state, parts, {1000, 800});
    EXPECT_EQ(state.follow_panel_width, follow_panel_max_width);
    EXPECT_NEAR(recorder.seen.at("follow_panel").min.x, 1000 - follow_panel_max_width + 15, 0.5f);
    EXPECT_NEAR(recorder.seen.at("page").avail.x, 1000 - 236 - follow_panel_max_width - 56, 0.5f);

    recorder.seen.clear();
    // At 999 the panel is drawn inside a modal window.
    run(harness, state, parts, {999, 800});
    ASSERT_EQ(recorder.seen.count("follow_panel"), 1u);
    const ImGuiWindow* modal = ImGui::FindWindowByName("###mission_follow_modal");
    ASSERT_NE(modal, nullptr);
    EXPECT_TRUE(modal->Active && (modal->Flags & ImGuiWindowFlags_Modal));
    // Over the settings window or the command palette it is not shown.
    recorder.seen.clear();
    state.settings_open = true;
    run(harness, state, parts, {999, 800});
    EXPECT_EQ(recorder.seen.count("follow_panel"), 0u);
}

TEST(Frame, the_follow_modal_opens_with_new_windows_and_closes_on_its_backdrop_or_escape) {
    test::ImGuiHarness harness;
    Recorder recorder;
    ShellParts parts = recorder.parts();
    ImRect options_button;
    ImRect menu_entry;
    bool picked = false;
    parts.follow_panel = [&](AppState&, const Palette&) {
        if (ImGui::Button("Options")) ImGui::OpenPopup("follow-menu");
        options_button = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
        if (ImGui::BeginPopup("follow-menu")) {
            picked |= ImGui::Selectable("Copier");
            menu_entry = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
            ImGui::EndPopup();
        }
    };
    AppState state;
    ImGuiIO& io = ImGui::GetIO();
    // Escape is mapped to slot 256 of the key array, which press_escape sets.
    io.KeyMap[ImGuiKey_Escape] = 256;
    // Four frames per click: hover, press, release, then one more so the results of the release
    // are seen.
    auto click = [&](ImVec2 at) {
        io.MousePos = at;
        run(harness, state, parts, {999, 800});
        io.MouseDown[0] = true;
        run(harness, state, parts, {999, 800});
        io.MouseDown[0] = false;
        run(harness, state, parts, {999, 800});
        run(harness, state, parts, {999, 800});
    };
    // The modal appears in the same frame as the panels and overlays that
    // appear for the first time, then again with the composer dock when the
    // "Assistant" page comes back.
    state.page = "Assistant";
    state.follow_panel_shown = true;
    state.sample_window_open = true;
    run(harness, state, parts, {999, 800});
    state.page = "Accueil";
    run(harness, state, parts, {999, 800});
    state.page = "Assistant";
    run(harness, state, parts, {999, 800});
    state.sample_window_open = false;
    run(harness, state, parts, {999, 800});
    // After the page switches and the sample window closes, exactly one popup, the modal, is open.
    ASSERT_EQ(open_popups(), 1);  // the modal

    // A menu of the panel is not its backdrop, nor is the panel itself.
    click(options_button.GetCenter());
    ASSERT_EQ(open_popups(), 2);  // and its menu
    EXPECT_TRUE(state.follow_panel_shown);
    run(harness, state, parts, {999, 800});
    click(menu_entry.GetCenter());
    EXPECT_TRUE(picked);
    EXPECT_TRUE(state.follow_panel_shown);
    EXPECT_EQ(open_popups(), 1);

    // Escape belongs to a menu open over the panel; without one it closes the panel.
    auto press_escape = [&] {
        io.KeysDown[256] = true;
        run(harness, state, parts, {999, 800});
        io.KeysDown[256] = false;
        run(harness, state, parts, {999, 800});
    };
    // With the menu open, Escape only closes the menu.
    click(options_button.GetCenter());
    press_escape();
    EXPECT_TRUE(state.follow_panel_shown);
    run(harness, state, parts, {999, 800});
    click(menu_entry.GetCenter());
    // With no menu open, Escape closes the panel.
    press_escape();
    EXPECT_FALSE(state.follow_panel_shown);

    state.follow_panel_shown = true;
    run(harness, state, parts, {999, 800});
    // (20, 20) is outside the modal, on its backdrop, so the click closes the panel.
    click({20, 20});
    EXPECT_FALSE(state.follow_panel_shown);
}

TEST(Frame, overlays_stack_in_their_order_with_the_shade_under_the_settings_window) {
    test::ImGuiHarness harness;
    Recorder recorder;
    ShellParts parts = recorder.parts();
    AppState state;
    state.settings_open = true;
    state.sample_window_open = true;
    state.open_folder_dialog_open = true;
    state.rename_target = 2;
    set_ui_language(UiLanguage::English);
    // Two frames so that every overlay window exists and has its place in the stack.
    run(harness, state, parts, {1280, 800});
    run(harness, state, parts, {1280, 800});
    set_ui_language(UiLanguage::French);
    const std::vector<std::string> order = drawn_windows();
    const std::size_t page = position_of(order, "###central");
    const std::size_t sample = position_of(order, "From document to decision###sample-window");
    const std::size_t rename = position_of(order, "Renommer la session###rename-dialog");
    const std::size_t folder = position_of(order, "Ouvrir un projet###open-folder-dialog");
    const std::size_t shade = position_of(order, "###settings-window-backdrop");
    const std::size_t settings = position_of(order, "\xEE\x85\x94  Settings###settings-window");
    EXPECT_LT(page, sample);
    EXPECT_LT(sample, rename);
    EXPECT_LT(rename, folder);
    EXPECT_LT(folder, shade);
    // The shade sits directly below the settings window, so it covers the other overlays but not
    // the settings.
    EXPECT_EQ(shade + 1, settings);

    ImGuiWindow* settings_window = ImGui::FindWindowByName("###settings-window");
    ASSERT_NE(settings_window, nullptr);
    // The settings window is 600 by 640 on an 800-high screen; the calls below pin the size
    // helpers at other screen sizes.
    EXPECT_EQ(settings_window->Size.x, 600);
    EXPECT_EQ(settings_window->Size.y, 640);
    EXPECT_EQ(settings_window_height(400), 320);
    EXPECT_EQ(sample_window_width(1280), 680);
    EXPECT_EQ(sample_window_width(300), 280);
    EXPECT_EQ(sample_window_width(600), 536);
}

TEST(Frame, closed_overlays_draw_nothing_and_a_closed_rename_dialog_forgets_its_target) {
    test::ImGuiHarness harness;
    Recorder recorder;
    const ShellParts parts = recorder.parts();
    AppState state;
    run(harness, state, parts, {1280, 800});
    for (const char* overlay : {"sample_window", "rename_dialog", "open_folder_dialog", "settings_window"})
        EXPECT_EQ(recorder.seen.count(overlay), 0u) << overlay;
    // The palette is called even when closed.
    EXPECT_EQ(recorder.seen.count("command_palette"), 1u);  // it decides itself whether to draw

    // The close button of the rename dialog, pressed and released.
    state.rename_target = 1;
    run(harness, state, parts, {1280, 800});
    run(harness, state, parts, {1280, 800});
    ImGuiWindow* dialog = ImGui::FindWindowByName("###rename-dialog");
    ASSERT_NE(dialog, nullptr);
    const ImRect title = dialog->TitleBarRect();
    // The close button's centre: the title bar's right edge less the frame padding and half the
    // font size, at the bar's mid height.
    const ImVec2 close_button(title.Max.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() / 2,
                              (title.Min.y + title.Max.y) / 2);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = close_button;
    run(harness, state, parts, {1280, 800});
    io.MouseDown[0] = true;
    run(harness, state, parts, {1280, 800});
    io.MouseDown[0] = false;
    run(harness, state, parts, {1280, 800});
    // Closing the dialog clears its target, so it stays closed in later frames.
    EXPECT_EQ(state.rename_target, std::nullopt);
}

TEST(Frame, repaints_links_and_dropped_files_are_handled_after_drawing) {
    test::ImGuiHarness harness;
    Recorder recorder;
    ShellParts parts = recorder.parts();
    AppState state;
    // Nothing busy and nothing scheduled: no repaint is asked for.
    EXPECT_EQ(run(harness, state, parts, {1280, 800}).repaint_after, std::nullopt);

    bool busy = true;
    parts.work_in_flight.push_back([](const AppState&) { return false; });
    parts.work_in_flight.push_back([&](const AppState&) { return busy; });
    // One busy check returning true is enough for a 50 ms repaint.
    EXPECT_EQ(run(harness, state, parts, {1280, 800}).repaint_after, std::chrono::milliseconds(50));
    busy = false;
    parts.scheduled_tasks_loaded = [](const AppState&) { return true; };
    // With nothing busy but scheduled tasks loaded, the frame repaints every 30 s.
    EXPECT_EQ(run(harness, state, parts, {1280, 800}).repaint_after, std::chrono::milliseconds(30'000));
    // A widget's own request wins when it is sooner.
    parts.page = [](AppState&, const Palette&) { request_repaint_after(std::chrono::milliseconds(60)); };
    // The page's 60 ms request is sooner than the 30 s, so it wins.
    EXPECT_EQ(run(harness, state, parts, {1280, 800}).repaint_after, std::chrono::milliseconds(60));

    // A link asked for by a widget is opened after drawing; with no opener it is refused.
    parts.page = [](AppState&, const Palette&) { request_link_open("https://exemple.fr"); };
    run(harness, state, parts, {1280, 800});
    // With no open_link set, the request is refused in the status line.
    EXPECT_EQ(state.status_line, "Impossible d’ouvrir ce lien : https://exemple.fr");
    std::vector<std::string> opened;
    parts.open_link = [&](const std::string& address) -> std::expected<void, std::string> {
        opened.push_back(address);
        return {};
    };
    run(harness, state, parts, {1280, 800});
    EXPECT_EQ(opened, std::vector<std::string>{"https://exemple.fr"});

    FrameInput input;
    // Two spellings of the same path give one attachment on the "Mail" page.
    input.dropped_files = {"/tmp/devis.pdf", "/tmp//devis.pdf"};
    state.page = "Mail";
    run(harness, state, parts, {1280, 800}, input);
    EXPECT_EQ(state.attachments, std::vector<std::filesystem::path>{"/tmp/devis.pdf"});
}

class FrameExit : public ::testing::Test {
protected:
    // The environment moves the data folder into the scratch folder; it is emptied first so that
    // the absence of workspace.json means this test wrote nothing.
    void SetUp() override { std::filesystem::remove_all(data_dir()); }
    test::ScratchDir m_root;
    // Declared after m_root, so the scratch path exists when the variable is set.
    test::ScopedEnv m_env{"BRISKEN_DATA_DIR", m_root.path().c_str()};
};

TEST_F(FrameExit, the_children_stop_before_the_save_and_capture_runs_save_nothing) {
    std::vector<std::string> order;
    ShellParts parts;
    parts.stop_children = [&](AppState& state) {
        order.push_back("stop");
        EXPECT_FALSE(std::filesystem::exists(data_dir() / "workspace.json"));
        state.saved.dark = true;
    };
    AppState shot;
    shot.screenshot_target = m_root / "a.png";
    shot.save_lock = process_save_lock();
    // A screenshot run and a benchmark run call stop_children but save no workspace.
    handle_exit(shot, parts);
    AppState bench;
    bench.bench_frame_times.emplace();
    bench.save_lock = process_save_lock();
    handle_exit(bench, parts);
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "workspace.json"));

    AppState normal;
    normal.save_lock = process_save_lock();
    // A normal exit saves after stop_children: the dark flag it sets is in the saved workspace,
    // and the check inside it saw no file yet.
    handle_exit(normal, parts);
    EXPECT_EQ(order.size(), 3u);
    EXPECT_TRUE(load_workspace().dark);
}

TEST(FrameKeys, keys_follow_the_layout_and_fall_back_to_their_position) {
    struct Case {
        int glfw_key;
        const char* layout_name;
        std::optional<Key> expected;
    };
    // A key's layout name wins when it names a letter or punctuation; a digit key whose layout
    // gives no digit, or any key without a layout name, falls back to its position; F5 and the "ù"
    // key map to no key.
    const std::vector<Case> cases = {
        {GLFW_KEY_K, "k", Key::K},
        {GLFW_KEY_Q, "a", Key::A},        // the key that types "a" on a French keyboard
        {GLFW_KEY_M, ",", Key::Comma},
        {GLFW_KEY_1, "&", Key::Digit1},   // no digit in the layout: the key's position
        {GLFW_KEY_7, nullptr, Key::Digit7},
        {GLFW_KEY_ESCAPE, nullptr, Key::Escape},
        {GLFW_KEY_KP_ENTER, nullptr, Key::Enter},
        {GLFW_KEY_DOWN, nullptr, Key::ArrowDown},
        {GLFW_KEY_F5, nullptr, std::nullopt},
        {GLFW_KEY_APOSTROPHE, "ù", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(key_from_glfw(c.glfw_key, c.layout_name), c.expected) << c.glfw_key;
    // Control and Super both map to command, with Shift and Alt kept as their own flags.
    EXPECT_EQ(mods_from_glfw(GLFW_MOD_CONTROL), (KeyMods{.command = true}));
    EXPECT_EQ(mods_from_glfw(GLFW_MOD_SUPER | GLFW_MOD_SHIFT), (KeyMods{.command = true, .shift = true}));
    EXPECT_EQ(mods_from_glfw(GLFW_MOD_ALT), (KeyMods{.alt = true}));
}

}  // namespace
}  // namespace brisken
