/*
 * Registers the window launcher as the window entry, then runs the program's main routine with the
 * arguments and returns its exit code.
 */
#include "app/modes.h"
#include "app/ui/window.h"
#include "app/window_entry.h"

int main(int argc, char** argv) {
    brisken::install_window_entry(brisken::launch_window);
    return brisken::run_main(argc, argv);
}
