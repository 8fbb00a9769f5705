/*
 * Runs one mission turn inside the worker process. read_request_text drains standard input and
 * checks UTF-8, parse_internal_request turns the JSON document into an InternalRequest, and
 * run_internal_request chains the two before calling run_mission with a sink that writes each
 * event as a line. A stop flag shared by that sink and the installed scope lets the turn stop once
 * nobody reads the lines. install_internal_request_worker registers run_internal_request as the
 * turn runner.
 */
#include "engine/internal_request.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "chat/worker.h"
#include "engine/budget.h"
#include "engine/orchestrator.h"
#include "engine/turn_runner.h"
#include "platform/json.h"
#include "platform/text.h"

namespace brisken {
namespace {

// Writes event lines while the window reads them. Once it has gone, the turn
// is asked to stop at its next step or tool call rather than go on spending
// for nobody.
class WorkerTurnSink final : public EventSink {
public:
    explicit WorkerTurnSink(std::shared_ptr<StopFlag> stop) : m_stop(std::move(stop)) {}
    void emit(std::string kind, json::Value data) override {
        m_lines.emit(std::move(kind), std::move(data));
        // The event is written first; only afterwards is the lost output checked, so the stop is
        // requested from the first emit that follows the loss.
        if (event_output_lost()) m_stop->request();
    }

private:
    WorkerLineSink m_lines;
    std::shared_ptr<StopFlag> m_stop;
};

// Only a JSON string replaces the default.
void take_string(const json::Value& document, std::string_view member, std::string& target) {
    // A missing member, or one of another JSON type, leaves the field's default untouched.
    const auto found = document.find(member);
    if (found != document.end() && found->is_string()) target = found->get<std::string>();
}

}  // namespace

std::expected<std::string, std::string> read_request_text(int fd) {
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        // Each chunk is appended as it arrives; the loop ends only on end of file (zero) or a
        // failure other than EINTR.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) break;
        // An interrupted read is retried instead of reported.
        if (errno == EINTR) continue;
        return std::unexpected(std::string(std::strerror(errno)));
    }
    // Checked on the whole text, not per chunk, because a multi-byte character may be split across
    // two reads.
    if (!text::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

std::expected<InternalRequest, std::string> parse_internal_request(std::string_view text) {
    auto document = json::parse_value(text);
    if (!document) return std::unexpected(std::string("Demande interne invalide"));

    const json::Value null_value;
    // With no "session" member, or when the document is not an object, session_from_value gets a
    // JSON null and its verdict decides.
    const json::Value* session_value = &null_value;
    if (document->is_object())
        if (auto found = document->find("session"); found != document->end()) session_value = &*found;
    auto session = session_from_value(*session_value);
    if (!session) return std::unexpected(std::string("Session invalide"));

    InternalRequest request;
    request.session = std::move(*session);
    // Checked after the session, which fixes the error order: a request with a bad session and no
    // key reports "Session invalide".
    const auto key = document->is_object() ? document->find("key") : document->end();
    if (key == document->end() || !key->is_string()) return std::unexpected(std::string("Clé manquante"));
    request.key = key->get<std::string>();

    take_string(*document, "model", request.model);
    take_string(*document, "skill", request.skill);
    take_string(*document, "prompt", request.prompt);
    take_string(*document, "mode", request.mode);
    // A non-array "images" is ignored and non-string entries are skipped without failing the
    // request.
    if (auto images = document->find("images"); images != document->end() && images->is_array())
        for (const json::Value& image : *images)
            if (image.is_string()) request.images.push_back(image.get<std::string>());
    return request;
}

std::expected<void, std::string> run_internal_request() {
    auto text = read_request_text(STDIN_FILENO);
    if (!text) return std::unexpected(std::move(text.error()));
    auto request = parse_internal_request(*text);
    if (!request) return std::unexpected(std::move(request.error()));

    // The same flag is installed for the duration of the run and given to the sink, so a lost
    // window reaches the turn through it.
    auto stop = std::make_shared<StopFlag>();
    ScopedStopFlag installed(stop);
    WorkerTurnSink sink(stop);
    return run_mission(request->session, request->prompt, request->images, request->mode, request->model,
                       request->skill, request->key, sink);
}

// Only records the function; nothing runs until the turn runner is invoked.
void install_internal_request_worker() { set_turn_runner(&run_internal_request); }

}  // namespace brisken
