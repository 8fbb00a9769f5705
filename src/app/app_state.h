#pragma once
// The one application object of the window process. The immediate-mode frame
// keeps nothing of its own between frames: whatever must outlive a frame lives
// here, and only the event-loop thread reads or writes it.
//
// Fields arrive with the pages that use them; those of the shell, its
// overlays and its special runs are here.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/frame_io.h"
#include "app/ui_language.h"
#include "app/window_options.h"
#include "app/workspace_saves.h"
#include "store/workspace.h"

namespace brisken {

inline constexpr float follow_panel_default_width = 325;

struct AppState {
    // Workspace and project
    Saved saved;
    std::string project_dir;

    // Sessions
    std::optional<std::size_t> current_session;
    std::optional<std::size_t> rename_target;  // the rename dialog is open for it

    // Composer
    std::vector<std::filesystem::path> attachments;  // files dropped on the window are appended
    bool composer_options_open = false;

    // Navigation, windows and overlays
    std::string page = "Accueil";  // PageId
    std::string status_line;
    bool compact = false;  // screen narrower than 1000 points, recomputed every frame
    bool sidebar_shown = true;
    bool follow_panel_shown = false;
    float follow_panel_width = follow_panel_default_width;
    bool settings_open = false;
    bool open_folder_dialog_open = false;
    bool palette_open = false;
    bool palette_focus_request = false;
    std::string palette_query;
    std::size_t palette_selection = 0;
    bool sample_window_open = false;
    std::uint8_t guided_demo_step = 0;  // 0..2
    std::optional<float> scroll_request;

    // The dark flag whose theme the next frame applies (apply_theme).
    std::optional<bool> pending_theme;

    // Wakes the window's loop for a frame; callable from any thread (workers,
    // the phone server). Does nothing when no window runs.
    std::function<void()> wake = [] {};

    // Run, timing and saving
    std::optional<std::filesystem::path> screenshot_target;  // a screenshot run
    bool screenshot_requested = false;
    std::optional<std::vector<float>> bench_frame_times;  // a benchmark run, milliseconds
    std::uint64_t bench_frames = 0;
    bool demo = false;
    Clock::time_point started_at;
    std::uint64_t frame_counter = 0;
    std::shared_ptr<SaveLock> save_lock;

    RunKind run_kind() const;
};

// The headless part of start-up: workspace, project folder, run settings,
// command-line options and UI language. Fonts and theme are the window's.
// Sets the process-wide UI language; never fails.
AppState new_app_state(const LaunchOptions& launch, const Args& args);

// The language chosen by --lang, else BRISKEN_LANG, else the workspace; a
// blank --lang skips the variable. Fills an empty workspace language.
UiLanguage choose_ui_language(Saved& saved, const std::optional<std::string>& lang_option,
                              const char* lang_variable);

// The session with the most message text (the last of equals), for benchmarks.
std::optional<std::size_t> longest_session(const std::vector<Session>& sessions);

}  // namespace brisken
