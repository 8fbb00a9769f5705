/*
 * Runs a Python script in a child process that can call the host's tools. The script is wrapped in
 * a bootstrap that defines a `brisken` module and is sent as the first line of standard input.
 * Each tool request comes back on standard output, prefixed by a per-run sentinel, and is answered
 * with one JSON line on standard input. serve_script reads the output through ScriptOutput, sends
 * ordinary lines to KeptOutput and requests to CallLedger, which applies the call limit and tool
 * permissions and collects summaries and verification results. Meanwhile a watchdog thread kills
 * the process tree on a stop request or at the time limit, and StderrReader drains standard error
 * in the background.
 */
#include "engine/python_tools.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/budget.h"
#include "platform/chan.h"
#include "platform/proc.h"
#include "platform/text.h"
#include "router/tool_failure.h"
#include "safety/bounded_runner.h"
#include "safety/confined_python.h"
#include "safety/masking.h"

namespace brisken {
namespace {

using Clock = std::chrono::steady_clock;

// Also the poll timeout in ScriptOutput, so the leftover-descendant check runs at least this often
// even when the script is silent.
constexpr auto watchdog_period = std::chrono::milliseconds(80);
constexpr std::size_t read_block_bytes = 8192;
// A longer line is handed on in pieces, so a script cannot make the host
// hold unbounded memory by never ending a line.
constexpr std::size_t longest_line_bytes = 32 * 1024 * 1024;
// Once the script has exited, how long a descendant it left behind may keep
// its output open before the host stops reading.
constexpr auto leftover_output_grace = std::chrono::milliseconds(500);
// Once the script has been reaped, its own error output is all in the pipe
// already; only a leftover descendant can make the reader wait.
constexpr auto stderr_reader_grace = std::chrono::milliseconds(250);
constexpr std::uint64_t token_mixer = 0x9E3779B97F4A7C15ULL;
// A call's summary shows at most this many characters of its path, filename, query or URL.
constexpr std::size_t summary_detail_chars = 60;

constexpr std::string_view empty_script_error = "Le script Python ne peut pas être vide.";
constexpr std::string_view user_stop_error = "Exécution Python interrompue par l’utilisateur.";
constexpr std::string_view call_limit_refusal = "Plafond PTC atteint (30 appels d'outils maximum par script).";

// The program does not travel on the command line (one argument is capped at
// 128 KiB): this loader reads it as the first line of standard input, a JSON
// string, and runs it. Standard input then carries the replies.
constexpr std::string_view loader_program =
    "import sys as _s, json as _j\n"
    "exec(compile(_j.loads(_s.stdin.readline()), '<brisken_ptc>', 'exec'), {'__name__': '__brisken_ptc__'})\n";

// Markers replaced in this order by JSON literals, which read as Python literals.
constexpr std::string_view sentinel_marker = "@SENTINEL@";
constexpr std::string_view allowed_marker = "@ALLOWED@";
constexpr std::string_view script_marker = "@SCRIPT@";

// Defines call (raises on failure), try_call (returns an ok/result/error dict), mcp (a call to
// call_mcp_tool), batch (sequential try_calls) and tools (the allowed names). A lock keeps each
// request and its reply together. The script then runs as __main__, with `brisken` in its globals.
constexpr std::string_view bootstrap_template = R"PY(def _brisken_ptc_bootstrap():
    import json as _json
    import sys as _sys
    import threading as _threading
    import types as _types

    _sentinel = @SENTINEL@
    _raw_out = _sys.stdout
    _raw_in = _sys.stdin
    _allowed = @ALLOWED@
    _counter = [0]
    # One request and its reply at a time, even from several threads.
    _exchange = _threading.Lock()

    def try_call(tool, args=None):
        if not isinstance(tool, str) or not tool.strip():
            return {"ok": False, "result": "", "error": "Nom d'outil vide."}
        if args is None:
            args = {}
        if not isinstance(args, dict):
            return {"ok": False, "result": "", "error": "args doit etre un dictionnaire JSON."}
        with _exchange:
            _counter[0] += 1
            request = {"id": _counter[0], "tool": tool.strip(), "args": args}
            _raw_out.write(_sentinel + _json.dumps(request, ensure_ascii=True) + "\n")
            _raw_out.flush()
            line = _raw_in.readline()
        if not line:
            return {"ok": False, "result": "", "error": "Canal RPC Tormune ferme."}
        try:
            reply = _json.loads(line)
            return {
                "ok": bool(reply.get("ok", False)),
                "result": str(reply.get("result", "")),
                "error": str(reply.get("error", "")),
            }
        except Exception as exc:
            return {"ok": False, "result": "", "error": "Reponse RPC invalide: " + str(exc)}

    def call(tool, args=None):
        outcome = try_call(tool, args)
        if not outcome["ok"]:
            raise RuntimeError(outcome["error"] or "Echec outil " + str(tool))
        return outcome["result"]

    def mcp(server, tool, arguments=None):
        return call("call_mcp_tool", {"server": server, "tool": tool,
                                      "arguments": {} if arguments is None else arguments})

    def batch(calls):
        results = []
        for item in calls:
            if isinstance(item, dict):
                results.append(try_call(item.get("tool", ""), item.get("args", {})))
            else:
                results.append(try_call(item[0], item[1] if len(item) > 1 else {}))
        return results

    def tools():
        return list(_allowed)

    module = _types.ModuleType("brisken")
    module.call = call
    module.try_call = try_call
    module.mcp = mcp
    module.batch = batch
    module.tools = tools
    _sys.modules["brisken"] = module
    return module


_brisken = _brisken_ptc_bootstrap()
del _brisken_ptc_bootstrap
_source = @SCRIPT@
# Tracebacks quote the script's own lines: the cache holds its text, and the
# traceback module (unlike the interpreter's built-in printer) reads the cache.
import linecache as _linecache
import sys as _sys
import traceback as _traceback
_linecache.cache["<brisken_script>"] = (len(_source), None, _source.splitlines(True), "<brisken_script>")
_sys.excepthook = _traceback.print_exception
exec(compile(_source, "<brisken_script>", "exec"), {"__name__": "__main__", "brisken": _brisken})
)PY";

// Per-process run counter; it is atomic, so concurrent runs each take a distinct value for their
// sentinel.
std::atomic<std::uint64_t> g_run_counter{1};

// Valid UTF-8 passes through unchanged; anything else is decoded lossily.
std::string valid_text(std::string bytes) {
    if (!text::is_valid_utf8(bytes)) bytes = text::decode_lossy(bytes);
    return bytes;
}

// A JSON string literal is also a valid Python string literal; for example, a"b becomes "a\"b".
std::string python_literal(std::string_view text) { return json::dump_compact(json::Value(std::string(text))); }

// Replaces each marker once, in order, scanning the template only: a marker
// inside an inserted value stays as it is.
std::string fill_template(std::string_view tmpl,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    std::size_t pos = 0;
    // For example, "x@A@y@B@z" with {A→"1"}, {B→"2"} gives "x1y2z". Markers are found left to
    // right from where the previous one ended, so the pairs must be listed in template order.
    for (const auto& [marker, value] : values) {
        const std::size_t at = tmpl.find(marker, pos);
        out.append(tmpl.substr(pos, at - pos));
        out.append(value);
        pos = at + marker.size();
    }
    out.append(tmpl.substr(pos));
    return out;
}

// Combines wall-clock nanoseconds (0 before the epoch), the next run counter value and the process
// id, so concurrent runs of the host get different sentinels.
std::string next_sentinel() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    const UnixNanos clock = nanos > 0 ? static_cast<UnixNanos>(nanos) : 0;
    return ptc_sentinel(clock, g_run_counter.fetch_add(1), static_cast<std::uint32_t>(::getpid()));
}

// The names the script's tools() returns: every PTC tool that check_ptc_tool does not refuse for
// this agent.
std::vector<std::string_view> tools_for_script(const AllowedTools& allowed) {
    std::vector<std::string_view> names;
    for (std::string_view tool : ptc_tools)
        if (!check_ptc_tool(tool, allowed)) names.push_back(tool);
    return names;
}

// The view points into `object`, so it must not outlive it. A non-object, a missing member or a
// non-string value gives nullopt.
std::optional<std::string_view> string_member(const json::Value& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return std::string_view(found->get_ref<const std::string&>());
}

// The script's readline expects exactly one line, so the dump must stay on a single line and end
// with a line feed.
std::string reply_line(bool ok, std::string_view result, std::string_view error) {
    const json::Value reply = {{"error", std::string(error)}, {"ok", ok}, {"result", std::string(result)}};
    // ASCII escapes: the script reads the line whatever its locale's encoding.
    return reply.dump(-1, ' ', true, nlohmann::detail::error_handler_t::replace) + "\n";
}

// ---- The script's output ------------------------------------------------

bool has_exited(pid_t pid, int extra_flags) {
    // WNOWAIT leaves the child waitable, so proc::wait can still reap it later. With WNOHANG, a
    // running child leaves si_pid at 0 and the answer is false.
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | extra_flags) == 0)
            return info.si_pid != 0;
        if (errno != EINTR) return true;  // nothing left to wait for
    }
}

// Lines of the script's standard output, read without ever leaving the
// script blocked on a full pipe.
class ScriptOutput {
public:
    // Does not own `fd`; the caller closes it.
    ScriptOutput(int fd, pid_t pid) : m_fd(fd), m_pid(pid) {}

    // The next line with its line feed (the last may lack one); nullopt at the end.
    std::optional<std::string> next_line() {
        for (;;) {
            // The search starts where the previous scan stopped, so bytes already known to contain
            // no line feed are not scanned again.
            const std::size_t feed = m_buffer.find('\n', m_scanned);
            if (feed != std::string::npos) return take(feed + 1);
            m_scanned = m_buffer.size();
            // At the end of output, or once the cap is reached, the whole buffer is returned
            // without a line feed. For example, a 40 MiB line arrives as a 32 MiB piece followed
            // by the rest.
            if (m_ended || m_buffer.size() >= longest_line_bytes) {
                // Nothing left after the end: the read loop in serve_script stops here.
                if (m_buffer.empty()) return std::nullopt;
                return take(m_buffer.size());
            }
            read_more();
        }
    }

private:
    std::string take(std::size_t bytes) {
        std::string line = m_buffer.substr(0, bytes);
        m_buffer.erase(0, bytes);
        // Scanning restarts at the front because the remaining bytes have not yet been searched as
        // a new line.
        m_scanned = 0;
        return line;
    }

    void read_more() {
        pollfd readable{m_fd, POLLIN, 0};
        // Returns after at most one watchdog period even without data, so watch_for_leftovers
        // still gets its turn.
        const int ready = ::poll(&readable, 1, static_cast<int>(watchdog_period.count()));
        if (ready < 0 && errno != EINTR) {
            m_ended = true;
            return;
        }
        if (ready > 0) {
            char block[read_block_bytes];
            const ssize_t got = ::read(m_fd, block, sizeof block);
            // A read of 0 means every writer has closed the pipe. EINTR and EAGAIN are simply
            // retried on the next call.
            if (got > 0)
                m_buffer.append(block, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                m_ended = true;
        }
        if (!m_ended) watch_for_leftovers();
    }

    // A descendant that outlives the script (and escaped the tree kill) keeps
    // the pipe open: after the script's exit, read only what comes within the grace.
    void watch_for_leftovers() {
        // The deadline is set the first time the script is seen to have exited; once it passes,
        // reading ends even if a descendant still holds the pipe open.
        if (!m_leftover_deadline) {
            if (has_exited(m_pid, WNOHANG)) m_leftover_deadline = Clock::now() + leftover_output_grace;
        } else if (Clock::now() >= *m_leftover_deadline) {
            m_ended = true;
        }
    }

    int m_fd;
    pid_t m_pid;
    std::string m_buffer;
    std::size_t m_scanned = 0;
    bool m_ended = false;
    std::optional<Clock::time_point> m_leftover_deadline;
};

// The script's ordinary output, kept up to 25,000 characters.
class KeptOutput {
public:
    // The count is in characters, not bytes. Once the limit is reached, later lines are still read
    // from the pipe but dropped.
    void add(std::string_view line) {
        if (m_chars >= ptc_output_chars) return;
        const std::string_view kept = text::cut_chars(line, ptc_output_chars - m_chars);
        m_text.append(kept);
        m_chars += text::count_chars(kept);
    }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    std::size_t m_chars = 0;
};

// ---- The calls ----------------------------------------------------------

struct Request {
    std::string tool;
    // Requests without a valid object for args get an empty object.
    json::Value args = json::Value::object();
};

// Only malformed JSON is an error. A missing or non-string tool leaves the name empty for the
// permission check to judge, and non-object args are ignored.
std::expected<Request, std::string> read_request(std::string_view body) {
    auto parsed = json::parse_value(text::trim(body));
    if (!parsed) return std::unexpected(fmt::format("Requête RPC JSON invalide : {}", parsed.error()));
    Request request;
    if (auto tool = string_member(*parsed, "tool")) request.tool = std::string(text::trim(*tool));
    if (parsed->is_object()) {
        const auto args = parsed->find("args");
        if (args != parsed->end() && args->is_object()) request.args = std::move(*args);
    }
    return request;
}

// For example, "[BACKUP:x|TARGET:y]" qualifies, while a line that only contains "[BACKUP:" further
// in does not.
bool is_backup_marker(std::string_view line) {
    return line.starts_with("[BACKUP:") && line.find("|TARGET:") != std::string_view::npos;
}

// Everything the calls of one run leave for the outcome.
class CallLedger {
public:
    // Keeps references to the context, project, mode and allowed tools, so all of them must
    // outlive the ledger, which lasts one run.
    CallLedger(ToolContext& context, const std::filesystem::path& project, std::string_view mode,
               const AllowedTools& allowed)
        : m_context(context), m_project(project), m_mode(mode), m_allowed(allowed) {}

    // The reply line to one request line (the text after the sentinel).
    std::string answer(std::string_view body) {
        // An unreadable request gets a failed reply but is neither summarized nor counted.
        auto request = read_request(body);
        if (!request) return reply_line(false, "", request.error());
        auto result = run(*request);
        // A refused or failed call is still listed in the summary, marked ÉCHEC.
        if (!result) {
            const std::string reason = mask_secrets(valid_text(std::move(result.error())));
            m_summaries.push_back(summarize_ptc_calls(request->tool, request->args, false));
            return reply_line(false, "", reason);
        }
        // Secrets are masked before the result is noted, summarized or replied. The script
        // receives at most ptc_reply_chars of it, while note_result sees the whole text.
        const std::string masked = mask_secrets(valid_text(std::move(*result)));
        note_result(request->tool, masked);
        m_summaries.push_back(summarize_ptc_calls(request->tool, request->args, true));
        return reply_line(true, text::cut_chars(masked, ptc_reply_chars), "");
    }

    std::uint32_t executed() const { return m_executed; }
    bool verification_passed() const { return m_verification_passed; }
    bool verification_failed() const { return m_verification_failed; }

    // The calls section and the appendix, appended to the base text.
    std::string complete(std::string base) const {
        // The header counts only the calls that were dispatched, while the list below can also
        // include refused ones. At most ptc_summary_lines are shown, then a "+n" line for the
        // rest.
        if (m_executed > 0) {
            base += fmt::format("\n\n--- Appels groupés Programmatic Tool Calling ({}) ---\n", m_executed);
            const std::size_t shown = std::min(m_summaries.size(), ptc_summary_lines);
            for (std::size_t i = 0; i < shown; ++i) base += fmt::format("- {}\n", m_summaries[i]);
            if (m_summaries.size() > shown)
                base += fmt::format("- … +{} appel(s) supplémentaire(s)\n", m_summaries.size() - shown);
        }
        if (!m_appendix.empty()) {
            base += '\n';
            for (const std::string& entry : m_appendix) {
                // Sizes are in bytes of the whole text. An entry that would reach the limit is
                // skipped, but a shorter later entry can still be added.
                if (base.size() + entry.size() >= ptc_appendix_bytes) continue;
                base += entry;
                base += '\n';
            }
        }
        return base;
    }

private:
    std::expected<std::string, std::string> run(const Request& request) {
        // The limit is checked before permission, so once it is reached every request gets the
        // limit refusal. The count rises before dispatch, so a call that fails still counts.
        if (m_executed >= ptc_call_limit) return std::unexpected(std::string(call_limit_refusal));
        if (auto refusal = check_ptc_tool(request.tool, m_allowed)) return std::unexpected(std::move(*refusal));
        ++m_executed;
        return dispatch_tool_call(m_context, m_project, m_mode, request.tool, request.args);
    }

    // Backup markers and deliverable checks come from the whole result, not
    // from the part the script receives.
    void note_result(std::string_view tool, const std::string& result) {
        // Splits the result on line feeds and drops a trailing carriage return, so CRLF output is
        // recognised too.
        std::size_t start = 0;
        while (start < result.size()) {
            const std::size_t end = std::min(result.find('\n', start), result.size());
            std::string_view line = std::string_view(result).substr(start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (is_backup_marker(line)) m_appendix.emplace_back(line);
            start = end + 1;
        }
        const bool office_check = tool == "verify_office_deliverable";
        // A failure sets the failed flag; a success sets passed and clears failed. A later failure
        // sets failed again but leaves passed true, so both flags can be set.
        if (office_check || (tool == "mission_state" && result.find("Vérification globale") != std::string::npos)) {
            if (classify_tool_failure(tool, result)) {
                m_verification_failed = true;
            } else {
                m_verification_passed = true;
                m_verification_failed = false;
            }
        }
        // The whole report of every office check goes into the appendix, whether it passed or
        // failed.
        if (office_check) m_appendix.push_back(result);
    }

    ToolContext& m_context;
    const std::filesystem::path& m_project;
    std::string_view m_mode;
    const AllowedTools& m_allowed;
    std::uint32_t m_executed = 0;
    std::vector<std::string> m_summaries;
    std::vector<std::string> m_appendix;
    bool m_verification_passed = false;
    bool m_verification_failed = false;
};

// ---- The watchdog -------------------------------------------------------

struct WatchdogState {
    // done is set by the host once the script has ended; stopped and timed_out are set by the
    // watchdog just before it kills the script.
    std::atomic<bool> done{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> timed_out{false};
    std::mutex mutex;
    std::condition_variable wake;

    // Setting done under the mutex means a watchdog that has checked the predicate but not yet
    // started waiting cannot miss the notification.
    void finish() {
        {
            std::lock_guard lock(mutex);
            done.store(true);
        }
        wake.notify_all();
    }
};

void kill_script(pid_t pid) {
    kill_process_tree(pid);
    // In case the process listing could not be read.
    ::kill(pid, SIGKILL);
}

// Polls every 80 ms (and wakes at the deadline itself) for the script's end,
// the turn's stop request and the time limit.
void ptc_stop_watchdog(WatchdogState& state, Clock::time_point start, std::chrono::seconds limit, pid_t pid,
                       std::shared_ptr<StopFlag> stop) {
    const Clock::time_point deadline = start + limit;
    for (;;) {
        if (state.done.load()) return;
        // The stop request is checked before the deadline, so when both hold the run reports a
        // user stop.
        if (stop && stop->is_requested()) {
            state.stopped.store(true);
            kill_script(pid);
            return;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            state.timed_out.store(true);
            kill_script(pid);
            return;
        }
        std::unique_lock lock(state.mutex);
        // For example, with 30 ms left the watchdog sleeps 30 ms rather than 80, so it wakes at
        // the deadline itself.
        const Clock::duration pause = std::min<Clock::duration>(watchdog_period, deadline - now);
        state.wake.wait_for(lock, pause, [&] { return state.done.load(); });
    }
}

// ---- One run ------------------------------------------------------------

void close_fd(int& fd) {
    // Leaves -1 behind, so closing the same descriptor twice does nothing; run_python_with_tools
    // closes stdin again after serve_script.
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Used when setup fails after the spawn: closes every pipe, kills the tree and reaps the child so
// nothing is left running or unreaped.
void abandon(proc::Child& child) {
    close_fd(child.in);
    close_fd(child.out);
    close_fd(child.err);
    kill_script(child.pid);
    (void)proc::wait(child.pid);
}

std::optional<std::string> missing_pipe(const proc::Child& child) {
    if (child.in < 0) return std::string("Canal stdin Python indisponible.");
    if (child.out < 0) return std::string("Canal stdout Python indisponible.");
    if (child.err < 0) return std::string("Canal stderr Python indisponible.");
    return std::nullopt;
}

struct Ending {
    std::string status;      // as the process library writes it, or "statut inconnu"
    bool succeeded = false;  // exit status 0
    bool timed_out = false;
};

// When waiting fails, the run counts as unsuccessful with an unknown status.
Ending ending_of(const std::expected<int, std::string>& wait_status, bool timed_out) {
    if (!wait_status) return {"statut inconnu", false, timed_out};
    return {proc::exit_status_text(*wait_status), proc::exit_code(*wait_status) == 0, timed_out};
}

std::string base_text(const Ending& ending, std::uint64_t limit, const std::string& output, const std::string& errors,
                      PythonMode level) {
    // A timeout takes precedence over the exit status, since the script was killed.
    if (ending.timed_out)
        return fmt::format("Script Python interrompu après {} s (délai maximal atteint).\nSTDOUT:\n{}\nSTDERR:\n{}",
                           limit, output, errors);
    // On success standard error is left out, and output that is only whitespace is replaced by a
    // placeholder.
    if (ending.succeeded)
        return fmt::format(
            "Python 3 exécuté avec succès ({}):\n{}", ending.status,
            text::trim(output).empty() ? std::string("(aucune sortie stdout — script terminé)") : output);
    // The failure text ends with whatever hint sandbox_permission_hint derives from the sandbox
    // level and the error output.
    return fmt::format("Python 3 a terminé avec le code {} :\nSTDOUT:\n{}\nSTDERR:\n{}{}", ending.status, output,
                       errors, sandbox_permission_hint(level, errors));
}

// Reads the script's standard error to its end, so a chatty script never
// meets a closed pipe, and keeps its first 8,000 bytes.
class StderrReader {
public:
    // Takes `fd` whatever happens.
    static std::expected<StderrReader, std::string> start(int fd) {
        StderrReader reader;
        auto [sender, done] = chan::channel<CaptureDone>();
        reader.m_done.emplace(std::move(done));
        try {
            // The detached thread fills the shared buffer up to ptc_stderr_bytes and signals
            // through the channel when the pipe ends. Shared ownership keeps the buffer alive for
            // that thread after the reader is gone.
            std::thread(capture_pipe, fd, reader.m_buffer, ptc_stderr_bytes, std::move(sender)).detach();
        } catch (const std::system_error& error) {
            ::close(fd);
            return std::unexpected(fmt::format("Impossible de lire la sortie d’erreur de Python 3 : {}", error.what()));
        }
        return reader;
    }

    // Waits a little for the end of the pipe, then decodes what was kept.
    std::string text() {
        // If a descendant keeps the pipe open past the grace period, whatever was captured so far
        // is returned.
        m_done->recv_for(stderr_reader_grace);
        return captured_text(*m_buffer);
    }

private:
    std::shared_ptr<CaptureBuffer> m_buffer = std::make_shared<CaptureBuffer>();
    std::optional<chan::Receiver<CaptureDone>> m_done;
};

// Hands the program over, then answers the script's requests until its output
// ends. Output is read to the end even once replies can no longer be written.
void serve_script(proc::Child& child, const std::string& program, std::string_view sentinel, CallLedger& ledger,
                  KeptOutput& output) {
    // Encoded as a single-line JSON string with ASCII escapes, which is what the loader's readline
    // and json.loads expect.
    const std::string program_line =
        json::Value(program).dump(-1, ' ', true, nlohmann::detail::error_handler_t::replace) + "\n";
    bool replies_open = proc::write_all(child.in, program_line);
    // If the program cannot be written, closing stdin lets the loader's readline hit the end of
    // input; the output is still drained.
    if (!replies_open) close_fd(child.in);

    ScriptOutput lines(child.out, child.pid);
    while (auto line = lines.next_line()) {
        const std::string text = valid_text(std::move(*line));
        // Lines without the sentinel at their very start are ordinary output and are kept with
        // their line feed.
        if (!std::string_view(text).starts_with(sentinel)) {
            output.add(text);
            continue;
        }
        // With its input closed the script can read no reply: its requests
        // are no longer run.
        if (!replies_open) continue;
        // Once a reply cannot be written, stdin is closed, so the script's next readline returns
        // nothing and try_call reports a closed channel.
        if (!proc::write_all(child.in, ledger.answer(std::string_view(text).substr(sentinel.size())))) {
            replies_open = false;
            close_fd(child.in);
        }
    }
}

}  // namespace

// nullopt means allowed. A tool is refused when it is not a PTC tool at all, or when an agent list
// is given and does not contain it.
std::optional<std::string> check_ptc_tool(std::string_view tool, const AllowedTools& allowed) {
    if (std::find(ptc_tools.begin(), ptc_tools.end(), tool) == ptc_tools.end())
        return fmt::format(
            "Outil `{}` non autorisé depuis un script Python (PTC). Appelez-le directement si le mode le permet.",
            tool);
    if (allowed && std::find(allowed->begin(), allowed->end(), tool) == allowed->end())
        return fmt::format("Outil `{}` non autorisé pour cet agent métier.", tool);
    return std::nullopt;
}

// For example, call_mcp_tool with {"server":"git","tool":"log"} that failed gives "[ÉCHEC]
// `call_mcp_tool(git/log)`". Other tools show the first string among path, filename, query and
// url.
std::string summarize_ptc_calls(std::string_view tool, const json::Value& arguments, bool succeeded) {
    std::string detail;
    if (tool == "call_mcp_tool") {
        detail = fmt::format("{}/{}", string_member(arguments, "server").value_or("mcp"),
                             string_member(arguments, "tool").value_or("tool"));
    } else if (tool == "mission_state") {
        detail = string_member(arguments, "action").value_or("get");
    } else {
        for (std::string_view name : {"path", "filename", "query", "url"}) {
            if (auto value = string_member(arguments, name)) {
                detail = text::cut_chars(*value, summary_detail_chars);
                break;
            }
        }
    }
    const std::string_view status = succeeded ? "OK" : "ÉCHEC";
    if (detail.empty()) return fmt::format("[{}] `{}`", status, tool);
    return fmt::format("[{}] `{}({})`", status, tool, detail);
}

// For example, 0 becomes 1, -5 gives the default, and a float such as 2.5 gives the default; large
// values are capped at longest_python_time_limit.
std::uint64_t python_time_limit(const json::Value& arguments) {
    if (!arguments.is_object()) return default_python_time_limit;
    const auto limit = arguments.find("timeout_seconds");
    if (limit == arguments.end() || !limit->is_number_integer()) return default_python_time_limit;
    if (limit->is_number_unsigned())
        return std::clamp<std::uint64_t>(limit->get<std::uint64_t>(), 1, longest_python_time_limit);
    const std::int64_t signed_limit = limit->get<std::int64_t>();
    if (signed_limit < 0) return default_python_time_limit;
    return std::clamp<std::uint64_t>(static_cast<std::uint64_t>(signed_limit), 1, longest_python_time_limit);
}

// The result is a fixed prefix, 32 hexadecimal digits (the high half, then the low half) and a
// fixed suffix. The pid is shifted into the upper 32 bits of the low half before mixing.
std::string ptc_sentinel(UnixNanos unix_nanos, std::uint64_t run_counter, std::uint32_t pid) {
    const auto low =
        static_cast<std::uint64_t>(unix_nanos) ^ (run_counter * token_mixer) ^ (static_cast<std::uint64_t>(pid) << 32);
    const auto high = static_cast<std::uint64_t>(unix_nanos >> 64);
    return fmt::format("\x1e__BRISKEN_PTC_RPC_{:016x}{:016x}__:", high, low);
}

// The sentinel, the allowed names and the script are inserted as literals, so nothing in the
// script can break the bootstrap's own code.
std::string ptc_bootstrap_program(std::string_view sentinel, std::span<const std::string_view> allowed,
                                  std::string_view script) {
    json::Value names = json::Value::array();
    for (std::string_view name : allowed) names.push_back(std::string(name));
    const std::string sentinel_literal = python_literal(sentinel);
    const std::string allowed_literal = json::dump_compact(names);
    const std::string script_literal = python_literal(script);
    return fill_template(
        bootstrap_template,
        {{sentinel_marker, sentinel_literal}, {allowed_marker, allowed_literal}, {script_marker, script_literal}});
}

std::expected<PtcOutcome, std::string> run_python_with_tools(ToolContext& context, const std::filesystem::path& project,
                                                             std::string_view mode, std::string_view script,
                                                             std::uint64_t time_limit_seconds,
                                                             const AllowedTools& allowed_tools) {
    // A blank script is refused before any process starts.
    if (text::trim(script).empty()) return std::unexpected(std::string(empty_script_error));
    // The caller's limit is clamped again; for example, 0 becomes 1 second.
    const std::uint64_t limit = std::clamp<std::uint64_t>(time_limit_seconds, 1, longest_python_time_limit);
    const PythonMode level = python_mode_from_text(mode);
    const std::string sentinel = next_sentinel();
    const std::string program = ptc_bootstrap_program(sentinel, tools_for_script(allowed_tools), script);

    // Only the short loader goes on the command line; the real program follows on standard input.
    auto command = python_command(project, python_home_folder(), loader_program, level);
    if (!command) return std::unexpected(std::move(command.error()));
    command->in = proc::Stdio::Pipe;
    command->out = proc::Stdio::Pipe;
    command->err = proc::Stdio::Pipe;
    auto started = proc::spawn(*command);
    if (!started) return std::unexpected(fmt::format("Impossible d’exécuter Python 3 : {}", started.error()));
    proc::Child child = *started;
    if (auto missing = missing_pipe(child)) {
        abandon(child);
        return std::unexpected(std::move(*missing));
    }

    auto errors = StderrReader::start(child.err);
    child.err = -1;  // the reader owns it now, whether it started or not
    if (!errors) {
        abandon(child);
        return std::unexpected(std::move(errors.error()));
    }

    WatchdogState watch;
    std::thread watchdog;
    try {
        // The watchdog receives the turn's current stop flag; its clock starts only once the pipes
        // are set up.
        watchdog = std::thread(ptc_stop_watchdog, std::ref(watch), Clock::now(),
                               std::chrono::seconds(static_cast<std::int64_t>(limit)), child.pid, current_stop_flag());
    } catch (const std::system_error& error) {
        // The watchdog thread never started, so only the child needs cleaning up.
        abandon(child);
        return std::unexpected(fmt::format("Impossible de surveiller le script Python : {}", error.what()));
    }

    CallLedger ledger(context, project, mode, allowed_tools);
    KeptOutput output;
    serve_script(child, program, sentinel, ledger, output);

    // Closing stdin lets a script still waiting for the program or for a reply see the end of
    // input.
    close_fd(child.in);
    has_exited(child.pid, 0);  // waits, leaving the child unreaped so the watchdog cannot hit a reused pid
    // finish wakes the watchdog from its wait so that join returns promptly; reaping happens only
    // after join.
    watch.finish();
    watchdog.join();
    const auto status = proc::wait(child.pid);
    close_fd(child.out);

    // A user stop discards the output and the call summaries and reports only the stop.
    if (watch.stopped.load()) return std::unexpected(std::string(user_stop_error));
    const Ending ending = ending_of(status, watch.timed_out.load());
    return PtcOutcome{
        .output = ledger.complete(base_text(ending, limit, output.text(), errors->text(), level)),
        .tool_calls = ledger.executed(),
        .verification_passed = ledger.verification_passed(),
        .verification_failed = ledger.verification_failed(),
    };
}

}  // namespace brisken
