#pragma once
// The internal-request worker: the child process that runs one mission turn for
// the window and reports its progress as event lines on standard output; and
// the line reader for the reading end lives in platform/line_reader.h.
//
// Event line: the compact JSON object {"data": <value>, "kind": <text>} (members
// sorted, so "data" comes first; line feeds inside strings are escaped)
// followed by one line feed.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/events.h"
#include "platform/line_reader.h"
#include "platform/json.h"

namespace brisken {

// The text of one event line, without its line feed.
std::string event_line_text(std::string_view kind, json::Value data);

// Writes one event line to standard output as one piece under the process-wide
// standard-output lock and flushes it, so lines written by several threads
// never interleave and none waits in a buffer.
void emit_event_line(std::string_view kind, json::Value data);

// True once an event line could not be written (the reading window has gone):
// a running turn may stop early, cleaning up after itself.
bool event_output_lost();

// The sink of a turn run in worker mode: every event becomes an event line.
class WorkerLineSink final : public EventSink {
public:
    void emit(std::string kind, json::Value data) override;
};

// The "--openrouter-worker" mode: takes the UI language from BRISKEN_LANG, runs
// the turn, and reports its failure as one "error" event line. The process
// then exits with status 0 in every case.
void run_openrouter_worker();
int run_openrouter_worker_mode();

}  // namespace brisken
