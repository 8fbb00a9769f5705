/*
 * Keeps the single window entry function in an atomic pointer, so installing it and reading it
 * need no lock.
 */
#include "app/window_entry.h"

#include <atomic>

namespace brisken {
namespace {

std::atomic<WindowEntry> WINDOW_ENTRY{nullptr};

}  // namespace

void install_window_entry(WindowEntry entry) { WINDOW_ENTRY.store(entry); }

WindowEntry installed_window_entry() { return WINDOW_ENTRY.load(); }

}  // namespace brisken
