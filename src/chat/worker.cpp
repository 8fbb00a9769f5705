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

BufferedReader::BufferedReader(int fd, std::size_t buffer_size) : m_fd(fd), m_buffer(buffer_size ? buffer_size : 1) {}

BufferedReader::Status BufferedReader::read_until_line_feed(std::string& out) {
    bool read_any = false;
    for (;;) {
        if (m_begin < m_end) {
            const char* start = m_buffer.data() + m_begin;
            const std::size_t available = m_end - m_begin;
            const void* line_feed = std::memchr(start, '\n', available);
            const std::size_t take =
                line_feed ? static_cast<std::size_t>(static_cast<const char*>(line_feed) - start) + 1 : available;
            out.append(start, take);
            m_begin += take;
            read_any = true;
            if (line_feed) return Status::Data;
        }
        const ssize_t got = ::read(m_fd, m_buffer.data(), m_buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Status::Failed;
        if (got == 0) return read_any ? Status::Data : Status::End;
        m_begin = 0;
        m_end = static_cast<std::size_t>(got);
    }
}

std::optional<std::string> read_line_trimmed(BufferedReader& reader) {
    std::string line;
    if (reader.read_until_line_feed(line) != BufferedReader::Status::Data) return std::nullopt;
    if (!text::is_valid_utf8(line)) return std::nullopt;
    if (line.ends_with('\n')) {
        line.pop_back();
        if (line.ends_with('\r')) line.pop_back();
    }
    return line;
}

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
