#pragma once
// Where the areas plug their steps and drawings into the window's frame. The
// frame (frame.h) fixes the order and lays out the panels and overlays; each
// part here fills one of them. An area registers its parts with one line in
// register_shell_parts (shell_registry.cpp), as modes are registered; a part
// nobody registered is skipped.
#include <functional>
#include <vector>

#include "app/app_state.h"
#include "app/frame_io.h"
#include "app/frame_rules.h"
#include "app/ui/palette.h"

namespace brisken {

using FrameStep = std::function<void(AppState&, const FrameInput&, FrameOutput&)>;
using View = std::function<void(AppState&, const Palette&)>;
using WorkProbe = std::function<bool(const AppState&)>;

struct ShellParts {
    // Steps of the frame, before drawing, in this order.
    FrameStep background_results;  // worker results, mission-turn events, saves
    FrameStep phone_bridge;
    FrameStep early_shortcuts;  // ⌘N, ⌘K, ⌘B
    FrameStep site_loop;
    FrameStep schedules_and_mail;
    FrameStep publishing_results;
    // After the sidebar: ⌘1 to ⌘7 and ⌘,.
    FrameStep late_shortcuts;
    // Between the dialogs and the settings window, while the command palette is closed.
    FrameStep escape_rule;

    // Drawn inside the panels the frame lays out.
    View sidebar;          // 236 points wide
    View compact_sidebar;  // 64 points wide, below 1000 points of screen
    View top_bar;
    View status_bar;
    View follow_panel;   // "Assistant" page only
    View composer_dock;  // "Assistant" page only
    View page;

    // Drawn inside the overlay windows, which the frame opens and closes.
    View sample_window;
    View rename_dialog;
    View open_folder_dialog;
    View settings_window;
    // The command palette draws its own window, last, and raises it with
    // raise_current_window() so it sits above every other overlay.
    View command_palette;

    // Keep the window repainting every 50 ms while any says work is in flight.
    std::vector<WorkProbe> work_in_flight;
    // Keeps the in-app scheduler ticking every 30 s while tasks are loaded.
    WorkProbe scheduled_tasks_loaded;

    // Opens a web address that a widget asked for; the error becomes the status line.
    LinkOpener open_link;
    // At exit, before the workspace is saved: the tracked child processes.
    std::function<void(AppState&)> stop_children;
};

void register_shell_parts(ShellParts& parts);

}  // namespace brisken
