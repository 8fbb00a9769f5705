#pragma once
// The window's per-frame update and its exit. run_frame draws everything from
// the application state in a fixed order: background results first, then the
// panels (sidebar, top bar, status bar, the "Assistant" panels, the page),
// then the overlays, the links asked for, and the rules for the next frame.
// In a narrow window the follow panel is a modal, drawn after the overlays.
//
// Runs between Dear ImGui's NewFrame and Render, inside a UiContextScope; it
// touches no window system, so a headless ImGui context is enough to run it.
#include "app/app_state.h"
#include "app/frame_io.h"
#include "app/ui/shell_parts.h"

namespace brisken {

inline constexpr float sidebar_width = 236;
inline constexpr float compact_sidebar_width = 64;
inline constexpr float top_bar_height = 48;
inline constexpr float follow_panel_min_width = 275;
inline constexpr float follow_panel_max_width = 440;

void run_frame(AppState& state, const ShellParts& parts, const FrameInput& input, FrameOutput& output);

// Stops the tracked child processes, then saves the workspace unless this is
// a screenshot or benchmark run.
void handle_exit(AppState& state, const ShellParts& parts);

// The titles and sizes of the overlays, for a screen of this size.
float sample_window_width(float screen_width);
float settings_window_height(float screen_height);
float status_bar_height(const AppState& state);

}  // namespace brisken
