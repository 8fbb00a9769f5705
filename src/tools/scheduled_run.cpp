/*
 * Keeps the scheduled-run flag in one atomic, stored with release and read with acquire ordering.
 */
#include "tools/scheduled_run.h"

#include <atomic>

namespace brisken {
namespace {

std::atomic<bool> g_scheduled_run{false};

}  // namespace

void set_scheduled_run_flag() { g_scheduled_run.store(true, std::memory_order_release); }

bool scheduled_run_flag() { return g_scheduled_run.load(std::memory_order_acquire); }

}  // namespace brisken
