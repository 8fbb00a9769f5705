#pragma once
// The window: GLFW for the window and its events, OpenGL 3 for drawing, Dear
// ImGui in between. launch_window reads the launch flags, opens the window,
// builds the application state (create_app) and runs the event loop until
// the window closes or a special run ends the process.
//
// The loop draws a frame when input arrives or when the last frame asked for
// one (after a delay, or at once); otherwise it sleeps in the window system's
// event wait, so an idle window uses no processor time. Other threads wake it
// through AppState::wake.
#include "app/app_state.h"
#include "app/modes.h"
#include "app/ui/font_book.h"

namespace brisken {

// The window mode of the process entry: the process exit status.
int launch_window(const Args& args);

// The application state of a new window: the headless start-up, then the
// fonts and the theme. Needs a current Dear ImGui context; never fails.
AppState create_app(const LaunchOptions& launch, const Args& args, FontBook& fonts);

}  // namespace brisken
