/*
 * Writes the worker's event lines: each event becomes compact JSON plus a line feed, written and
 * flushed while stdout's own stdio lock is held. A failed write or flush only sets a sticky flag,
 * which event_output_lost reports. The worker entry point takes the UI language from the
 * environment, runs one turn and turns its failure into an "error" line.
 */
#include "chat/worker.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/ui_language.h"
#include "engine/turn_runner.h"
#include "platform/text.h"

namespace brisken {
namespace {

// Sticky: set on the first lost line and never cleared. Relaxed order is enough because the flag
// guards no other data.
std::atomic<bool> g_output_lost{false};

// stdio's own lock on stdout is the process-wide one: any other writer of
// standard output in this process waits for a whole event line.
class StdoutLock {
public:
    StdoutLock() { ::flockfile(stdout); }
    ~StdoutLock() { ::funlockfile(stdout); }
    StdoutLock(const StdoutLock&) = delete;
    StdoutLock& operator=(const StdoutLock&) = delete;
};

}  // namespace

std::string event_line_text(std::string_view kind, json::Value data) {
    json::Value event = json::Value::object();
    event["kind"] = std::string(kind);
    event["data"] = std::move(data);
    return json::dump_compact(event);
}

void emit_event_line(std::string_view kind, json::Value data) {
    std::string line = event_line_text(kind, std::move(data));
    line.push_back('\n');
    StdoutLock lock;
    const bool written = ::fwrite_unlocked(line.data(), 1, line.size(), stdout) == line.size();
    // The flush runs even after a short fwrite. clearerr then resets stdout's error indicator so
    // the next line is tried afresh.
    if (::fflush_unlocked(stdout) != 0 || !written) {
        g_output_lost.store(true, std::memory_order_relaxed);
        ::clearerr_unlocked(stdout);
    }
}

bool event_output_lost() { return g_output_lost.load(std::memory_order_relaxed); }

void WorkerLineSink::emit(std::string kind, json::Value data) { emit_event_line(kind, std::move(data)); }

void run_openrouter_worker() {
    if (const char* lang = std::getenv("BRISKEN_LANG"); lang && text::is_valid_utf8(lang))
        set_ui_language(parse_ui_language(lang));
    if (auto turn = run_turn(); !turn) emit_event_line("error", json::Value(turn.error()));
}

int run_openrouter_worker_mode() {
    run_openrouter_worker();
    return 0;
}

}  // namespace brisken
