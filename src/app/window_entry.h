#pragma once
// The window lives in brisken_ui, which the headless core never links, so the
// executable installs the window's entry before the modes are registered.
// Programs built on the core alone (test helpers) leave it empty; the window
// row then answers, as any unregistered mode does, that it is not available.
#include "app/modes.h"

namespace brisken {

using WindowEntry = int (*)(const Args& args);

void install_window_entry(WindowEntry entry);
// nullptr until installed.
WindowEntry installed_window_entry();

}  // namespace brisken
