/*
 * Turns a child's output into WorkerUpdate messages on a channel and tracks when the child exits.
 * read_worker_stream is the body of the reader thread. It starts a second thread for the error
 * output, then reads the output line by line: in Plain mode each line becomes a Text, otherwise
 * each line is parsed as a JSON event and passed to a builder chosen by its "kind". After the
 * output is drained and closed, it waits for the exit through ChildHandle, joins the error reader,
 * adds a closing note and sends Done. ChildHandle keeps the pid and exit status under a mutex, so
 * stop requests from the window and the reader's polling can share it.
 */
#include "store/worker_stream.h"

#include <unistd.h>

#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/line_reader.h"
#include "platform/proc.h"
#include "platform/text.h"

namespace brisken {
namespace {

namespace wu = worker_update;

// Only the first 64 KiB of error output is shown; anything after that is read and thrown away.
constexpr std::size_t error_output_cap = 65536;
constexpr auto exit_poll_pause = std::chrono::milliseconds(30);

// A trace that cannot be read is dropped: the window keeps the one it had.
std::optional<MissionRouteTrace> read_route_payload(const json::Value& data) {
    if (!data.is_object()) return std::nullopt;
    auto trace = read_route_trace(data);
    if (!trace) return std::nullopt;
    return std::move(*trace);
}

std::string data_text(const json::Value& data) { return data.is_string() ? data.get<std::string>() : std::string(); }

// data may be a usage object or a string holding JSON text. tokens is kept only when it is a
// non-negative integer: {"tokens":-5,"cost":0.02} gives Usage{0, 0.02}.
std::optional<WorkerUpdate> usage_update(json::Value&& data) {
    json::Value usage = data.is_object() ? std::move(data) : json::parse_value(data_text(data)).value_or(json::Value());
    if (!usage.is_object()) return std::nullopt;
    std::uint64_t tokens = 0;
    if (auto found = usage.find("tokens");
        found != usage.end() &&
        (found->is_number_unsigned() || (found->is_number_integer() && found->get<std::int64_t>() >= 0)))
        tokens = found->get<std::uint64_t>();
    double cost = 0;
    if (auto found = usage.find("cost"); found != usage.end() && found->is_number()) cost = found->get<double>();
    // An update with no tokens and no positive cost gives nothing; !(cost > 0) also drops a NaN
    // cost.
    if (tokens == 0 && !(cost > 0)) return std::nullopt;
    return wu::Usage{tokens, cost};
}

std::optional<WorkerUpdate> plan_update(json::Value&& data) {
    auto steps = plan_step_from_value(data);
    if (!steps) return std::nullopt;
    return wu::Plan{std::move(*steps)};
}

std::optional<WorkerUpdate> route_update(json::Value&& data) {
    auto trace = read_route_payload(data);
    if (!trace) return std::nullopt;
    return wu::Route{std::move(*trace)};
}

std::optional<WorkerUpdate> history_update(json::Value&& data) {
    if (!data.is_array()) return std::nullopt;
    std::vector<json::Value> messages;
    messages.reserve(data.size());
    // Each message is moved across unchanged; nothing about its shape is checked.
    for (json::Value& message : data) messages.push_back(std::move(message));
    return wu::History{std::move(messages)};
}

template <class Update>
std::optional<WorkerUpdate> text_update(json::Value&& data) {
    // Data that is not a string, including a missing "data", gives an empty text.
    return Update{data_text(data)};
}

using MakeUpdate = std::optional<WorkerUpdate> (*)(json::Value&&);

const std::unordered_map<std::string_view, MakeUpdate>& updates_by_kind() {
    // A function-local static, so the table is built once, on first use, with thread-safe
    // initialisation.
    static const std::unordered_map<std::string_view, MakeUpdate> table = {
        {"delta", text_update<wu::Delta>},
        {"thinking_delta", text_update<wu::Thinking>},
        {"text", text_update<wu::Text>},
        {"tool", text_update<wu::Tool>},
        {"error", text_update<wu::Error>},
        {"stats", text_update<wu::Stats>},
        {"plan", plan_update},
        {"route", route_update},
        {"history", history_update},
        {"usage", usage_update},
    };
    return table;
}

// Lines that are not objects with a text "kind", and kinds nobody reads, give nothing.
std::optional<WorkerUpdate> event_line_update(std::string_view line) {
    auto event = json::parse_value(line);
    if (!event || !event->is_object()) return std::nullopt;
    auto kind = event->find("kind");
    if (kind == event->end() || !kind->is_string()) return std::nullopt;
    const auto& table = updates_by_kind();
    auto make = table.find(kind->get_ref<const std::string&>());
    if (make == table.end()) return std::nullopt;
    auto data = event->find("data");
    // A missing "data" is passed as a null value, and each builder decides what that means.
    return make->second(data == event->end() ? json::Value() : std::move(*data));
}

bool is_reply_text(const WorkerUpdate& update) {
    // Only Text and Delta count as a reply; Tool, Thinking, Stats and the rest do not.
    return std::holds_alternative<wu::Text>(update) || std::holds_alternative<wu::Delta>(update);
}

std::optional<WorkerUpdate> line_update(std::string&& line, StreamMode mode) {
    if (mode == StreamMode::Plain) return wu::Text{std::move(line)};
    return event_line_update(line);
}

// No status means the query failed: there is nothing to wait for any more.
std::optional<int> wait_for_exit(ChildHandle& child) {
    for (;;) {
        auto status = child.poll_exit();
        if (!status) return std::nullopt;
        // The inner optional is empty while the child still runs; once it holds a status, the wait
        // ends.
        if (*status) return **status;
        std::this_thread::sleep_for(exit_poll_pause);
    }
}

std::optional<WorkerUpdate> closing_note(int status, bool text_seen) {
    // Four cases: exit 0 with text gives nothing; exit 0 without text gives a Tool note; a failure
    // after some text gives "Mission terminée."; a failure with no text gives an Error that
    // carries the exit status.
    if (proc::exit_code(status) == 0) {
        if (text_seen) return std::nullopt;
        return wu::Tool{"Terminé sans sortie texte."};
    }
    if (text_seen) return wu::Tool{"Mission terminée."};
    return wu::Error{fmt::format("Processus terminé sans résultat ({}). Consultez les détails ci-dessus.",
                                 proc::exit_status_text(status))};
}

// Without a thread of its own the error output cannot be drained alongside the
// output; closing it is better than a child blocked on a full pipe.
std::thread start_error_reader(const chan::Sender<WorkerUpdate>& updates, int stderr_fd) {
    try {
        // The thread gets its own copy of the sender, so it can send its note while this thread
        // keeps sending.
        return std::thread(read_error_stream, updates, stderr_fd);
    } catch (const std::system_error&) {
        ::close(stderr_fd);
        return {};
    }
}

}  // namespace

std::expected<std::optional<int>, std::string> ChildHandle::poll_exit() {
    std::lock_guard lock(m_mutex);
    // Once the status is recorded, it is returned without asking the system again, since an exited
    // child that has been reaped cannot be waited for a second time.
    if (m_status) return m_status;
    auto status = proc::try_wait(m_pid);
    if (!status) return std::unexpected(std::move(status.error()));
    m_status = *status;
    return m_status;
}

std::optional<int> ChildHandle::exit_status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

void ChildHandle::signal_group(int signal) {
    std::lock_guard lock(m_mutex);
    // The lock is held while signalling, so the exit cannot be recorded between the check and the
    // signal; after the exit is recorded, the group is never signalled.
    if (!m_status) proc::signal_group(m_pid, signal);
}

void read_error_stream(chan::Sender<WorkerUpdate> updates, int stderr_fd) {
    std::string bytes;
    bytes.resize(error_output_cap);
    std::size_t kept = 0;
    // Fills the buffer until end of file, a read error or the cap; a read interrupted by a signal
    // is retried.
    while (kept < bytes.size()) {
        const ssize_t got = ::read(stderr_fd, bytes.data() + kept, bytes.size() - kept);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        kept += static_cast<std::size_t>(got);
    }
    bytes.resize(kept);
    const std::string decoded = text::decode_lossy(bytes);
    // Everything kept is sent as one Tool update, and only after the error stream closes or fills
    // the cap.
    if (const std::string_view trimmed = text::trim(decoded); !trimmed.empty())
        updates.send(wu::Tool{std::string(trimmed)});
    // Drains what lies past the cap, so a child that writes a lot of error output is not blocked
    // on a full pipe.
    proc::read_all(stderr_fd, 0);
    ::close(stderr_fd);
}

void read_worker_stream(chan::Sender<WorkerUpdate> updates, std::shared_ptr<ChildHandle> child, int stderr_fd,
                        int stdout_fd, StreamMode mode) {
    // The error output is drained in parallel; reading it only after the output closes could leave
    // the child blocked on a full error pipe.
    std::thread error_reader = start_error_reader(updates, stderr_fd);

    bool text_seen = false;
    BufferedReader reader(stdout_fd);
    while (auto line = read_line_trimmed(reader)) {
        if (mode == StreamMode::Plain) text_seen = true;
        auto update = line_update(std::move(*line), mode);
        if (!update) continue;
        if (is_reply_text(*update)) text_seen = true;
        updates.send(std::move(*update));
    }
    // Whatever follows a line that ended the reading is dropped, but read, so
    // the child is not killed by a closed pipe.
    proc::read_all(stdout_fd, 0);
    ::close(stdout_fd);

    // The wait comes after the output is closed, and the join after the wait, so the error note
    // always comes before the closing note and Done.
    const std::optional<int> status = wait_for_exit(*child);
    if (error_reader.joinable()) error_reader.join();
    // If the exit status could not be read, no closing note is sent, but Done is still sent.
    if (status) {
        if (auto note = closing_note(*status, text_seen)) updates.send(std::move(*note));
    }
    updates.send(wu::Done{});
}

}  // namespace brisken
