/*
 * Runs one streamed chat completion through a curl child process. The request body is shaped, and
 * curl's config text, built from the URL, key and body line, is written to its standard input. Its
 * standard output is read line by line by a StreamReplyReader, which forwards reasoning, content
 * and tool-call progress through the forwarder as they arrive. When the output ends, curl's
 * standard error and exit status are gathered into a CurlEnd. outcome() then weighs the HTTP
 * status, whether any data line or [DONE] came, and the exit, and returns the folded reply or a
 * StreamError that is never retryable once anything was streamed.
 */
#include "chat/streaming.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "chat/curl_outputs.h"
#include "chat/curl_request.h"
#include "chat/stream_event.h"
#include "chat/worker.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "platform/text.h"
#include "safety/vault.h"
#include "ui/formats.h"

namespace brisken {
namespace {

// Server-sent event data lines start with this. The payload after it is trimmed, and the literal
// [DONE] payload marks the normal end of the stream.
constexpr std::string_view data_prefix = "data: ";
constexpr std::string_view done_payload = "[DONE]";
constexpr std::size_t stream_read_buffer = 8192;

// Reads the code that --write-out prints after the marker. Anything that is not a whole unsigned
// 16-bit number, including an empty rest, counts as 200: " 404" gives 404, "+201" gives 201, and
// "4x" or "70000" give 200. curl prints 000 when no response came, which parses to 0 and is
// reported as a failed connection.
std::uint16_t parse_stream_status(std::string_view rest) {
    rest = text::trim(rest);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    std::uint16_t status = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
    if (rest.empty() || error != std::errc() || end != rest.data() + rest.size()) return 200;
    return status;
}

// Returns null when the value is not an object or lacks the key, so callers may pass a value whose
// parse failed.
const json::Value* member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const json::Value& object, std::string_view key) {
    const json::Value* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The child is never left behind: killed (it stays in our process group, so
// only by its pid) and waited for.
void kill_and_reap(proc::Child& child) {
    close_pipe_end(child.in);
    close_pipe_end(child.out);
    close_pipe_end(child.err);
    ::kill(child.pid, SIGKILL);
    (void)proc::wait(child.pid);
}

// The status line comes from --write-out: a line break, the marker, then the HTTP code, so it is
// its own line after the last event even when the body has no final line break. In the format
// string, {{ and }} escape fmt's braces, leaving curl's %{http_code}. --config - makes curl read
// its config from standard input, and --no-buffer passes each event on as soon as curl receives
// it.
std::vector<std::string> stream_curl_arguments() {
    return {"--silent",
            "--show-error",
            "--no-buffer",
            "--connect-timeout",
            "15",
            "--max-time",
            "600",
            "--write-out",
            fmt::format("\n{}%{{http_code}}", stream_status_marker),
            "--config",
            "-"};
}

// Null counts as absent, so an explicit null is replaced. Any other given value, even false or 0,
// is kept.
void set_when_absent(json::Value& body, const char* key, json::Value value) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) body[key] = std::move(value);
}

}  // namespace

// The usage default is applied after the provider defaults, so a non-null usage that they set is
// kept.
json::Value shape_stream_body(json::Value body) {
    body["stream"] = true;
    set_when_absent(body, "max_tokens", 32768);
    set_when_absent(body, "reasoning", json::Value{{"effort", "low"}});
    body = apply_provider_defaults("chat/completions", std::move(body));
    set_when_absent(body, "usage", json::Value{{"include", true}});
    return body;
}

StreamReplyReader::StreamReplyReader(EventSink& sink, bool& shown, StreamForwarder forward)
    : m_sink(sink), m_shown(shown), m_forward(forward) {}

void StreamReplyReader::forward(std::string_view kind, std::string_view text) {
    m_forward(m_streamed, m_shown, m_sink, kind, text);
}

// Three kinds of line are handled. The status line ends the output. Data lines carry events. Any
// other non-blank line is kept in m_other_text so outcome() can read an error body that is not an
// event stream. Blank lines and SSE comment lines starting with ':' are skipped.
std::optional<StreamError> StreamReplyReader::read_line(std::string_view line) {
    if (line.size() >= stream_status_marker.size() && line.starts_with(stream_status_marker)) {
        m_status = parse_stream_status(line.substr(stream_status_marker.size()));
        m_status_seen = true;
        return std::nullopt;
    }
    if (line.size() >= data_prefix.size() && line.starts_with(data_prefix)) {
        const std::string_view payload = text::trim(line.substr(data_prefix.size()));
        // This is set for [DONE] too, so a stream holding only [DONE] still counts as having sent
        // data.
        m_data_seen = true;
        if (payload == done_payload) {
            m_done_seen = true;
            return std::nullopt;
        }
        return read_event(payload);
    }
    if (text::trim(line).empty() || line.starts_with(':')) return std::nullopt;
    m_other_text.append(line);
    m_other_text.push_back('\n');
    return std::nullopt;
}

// A failure returned from here stops the caller's read loop, which then kills curl. It is
// retryable only while nothing has been forwarded.
std::optional<StreamError> StreamReplyReader::read_event(std::string_view payload) {
    const std::optional<StreamEventFields> event = scan_stream_event(payload);
    if (!event)
        return StreamError{
            "Flux OpenRouter illisible : fragment JSON invalide. La réponse partielle ne sera pas "
            "rejouée.",
            !m_streamed};
    // A null error member counts as absent. When the error has no string message, including when
    // it is not an object, a generic message is used.
    if (event->error && *event->error != "null") {
        const json::Value error = json::Value::parse(*event->error, nullptr, false);
        const std::string* message = string_member(error, "message");
        return StreamError{fmt::format("OpenRouter : {}", message ? *message : "Erreur OpenRouter pendant le flux."),
                           !m_streamed};
    }
    // Only an object usage is read, and later usage events overwrite earlier values one member at
    // a time.
    if (event->usage && event->usage->starts_with('{')) read_usage(json::Value::parse(*event->usage, nullptr, false));
    // finish_reason and delta are read from the first choice, so an event with an empty or missing
    // choices array adds nothing more.
    if (!event->choices_has_element) return std::nullopt;
    // A null or empty finish_reason keeps the previous value, which starts as "stop".
    if (event->finish_reason)
        if (auto reason = json_string_value(*event->finish_reason); reason && !reason->empty())
            m_finish_reason = std::move(*reason);
    if (event->delta_is_object) read_delta(*event);
    return std::nullopt;
}

// total_tokens is taken only as an unsigned integer, so a negative or fractional count leaves the
// previous value. cost is taken from any number.
void StreamReplyReader::read_usage(const json::Value& usage) {
    if (const json::Value* tokens = member(usage, "total_tokens"); tokens && tokens->is_number_unsigned())
        m_total_tokens = tokens->get<std::uint64_t>();
    if (const json::Value* cost = member(usage, "cost"); cost && cost->is_number()) m_cost = cost->get<double>();
}

// reasoning_content is consulted only when reasoning is missing or not a string; an empty
// reasoning string still counts as given and forwards nothing. Reasoning and tool-call progress
// both go out as thinking_delta. Only content goes out as delta.
void StreamReplyReader::read_delta(const StreamEventFields& delta) {
    std::optional<std::string> reasoning = delta.reasoning ? json_string_value(*delta.reasoning) : std::nullopt;
    if (!reasoning && delta.reasoning_content) reasoning = json_string_value(*delta.reasoning_content);
    if (reasoning && !reasoning->empty()) {
        m_reasoning += *reasoning;
        forward("thinking_delta", *reasoning);
    }
    if (delta.content)
        if (const auto content = json_string_value(*delta.content); content && !content->empty())
            read_content(*content);
    if (!delta.tool_calls || !delta.tool_calls->starts_with('[')) return;
    // The scanner has already validated the whole event and the check above requires an array, so
    // this parse yields the array.
    const json::Value calls = json::Value::parse(*delta.tool_calls, nullptr, false);
    for (const json::Value& element : calls) {
        ToolCallFragmentNews news = accumulate_tool_call_fragment(m_tool_calls, element);
        if (news.started_name) forward("thinking_delta", fmt::format("\n⚙ Appel d’outil `{}` : ", *news.started_name));
        if (!news.arguments.empty()) forward("thinking_delta", news.arguments);
    }
}

// All content is kept for finish(). Forwarding stops at the first tool-call tag, and text from the
// tag on is turned into tool calls by parse_text_tool_calls instead of being shown.
void StreamReplyReader::read_content(const std::string& fragment) {
    const bool held_marker = m_marker_seen;
    const std::size_t old_size = m_content.size();
    m_content += fragment;
    if (held_marker) return;
    // Only the tail can hold a marker that this fragment completed.
    const std::size_t search_from =
        old_size >= tool_call_open_tag.size() - 1 ? old_size - (tool_call_open_tag.size() - 1) : 0;
    const std::size_t marker = m_content.find(tool_call_open_tag, search_from);
    if (marker == std::string::npos) {
        forward("delta", fragment);
        return;
    }
    m_marker_seen = true;
    // Only the part of this fragment before the tag is forwarded. When the tag began in an earlier
    // fragment, find fails here and none of this fragment is forwarded.
    const std::size_t in_fragment = fragment.find(tool_call_open_tag);
    if (in_fragment != std::string::npos && in_fragment > 0)
        forward("delta", std::string_view(fragment).substr(0, in_fragment));
}

void StreamReplyReader::forward_interruption_note() { forward("thinking_delta", stream_interruption_note); }

// Elapsed time is shown to one decimal, so 4.27 gives "4.3s". Tokens and cost are added only when
// a token count was read.
json::Value StreamReplyReader::finish(float elapsed_seconds) {
    const std::string stats = m_total_tokens > 0
                                  ? fmt::format("{:.1f}s · {} tokens · {}", elapsed_seconds,
                                                format_thousands(m_total_tokens), format_usd_cost(m_cost))
                                  : fmt::format("{:.1f}s", elapsed_seconds);
    forward("stats", stats);
    // JSON has no NaN or infinity, so a non-finite cost is written as null in both the usage event
    // and the reply.
    const json::Value cost = std::isfinite(m_cost) ? json::Value(m_cost) : json::Value(nullptr);
    if (m_total_tokens > 0 || m_cost > 0)
        forward("usage", json::dump_compact(json::Value{{"cost", cost}, {"tokens", m_total_tokens}}));

    TextToolCalls text_calls = parse_text_tool_calls(m_content);
    std::vector<json::Value> streamed_calls = assign_tool_call_ids(std::move(m_tool_calls));
    // Streamed tool calls win whenever any were received. The calls parsed from the text are then
    // dropped, but the text before the first tag is still the content.
    std::vector<json::Value>& calls = streamed_calls.empty() ? text_calls.calls : streamed_calls;

    json::Value message = {{"role", "assistant"}};
    // Empty content becomes null. This includes content made only of white space before a
    // tool-call block.
    message["content"] = text_calls.text.empty() ? json::Value(nullptr) : json::Value(std::move(text_calls.text));
    if (!m_reasoning.empty()) message["reasoning"] = m_reasoning;
    if (!calls.empty()) message["tool_calls"] = json::Value(std::move(calls));
    json::Value choice = {{"message", std::move(message)}, {"finish_reason", m_finish_reason}};
    return json::Value{
        {"choices", json::Value::array({std::move(choice)})},
        {"usage", {{"total_tokens", m_total_tokens}, {"cost", cost}}},
    };
}

namespace {

// How curl ended, once its output was read.
struct CurlEnd {
    std::optional<int> exit_code;           // nullopt: ended by a signal, or not waited for
    std::optional<std::string> diagnostic;  // its error line (key masked), or the write error
};

// After something was streamed, the note is forwarded so the user sees the shown text was cut
// short, and the error is never retryable. Otherwise curl_exit_note builds the message from the
// exit status (or its absence) and the diagnostic, and its no_exit_status becomes the retryable
// flag.
StreamError interrupted(StreamReplyReader& reader, const CurlEnd& end) {
    if (reader.streamed()) {
        reader.forward_interruption_note();
        return {std::string(partial_reply_failure), false};
    }
    CurlExitNote note = curl_exit_note(end.exit_code.has_value(), end.exit_code.value_or(-1), end.diagnostic);
    return {std::move(note.message), note.no_exit_status};
}

// Checks run in this order: no status line at all, then status 0 (a failed connection), then a
// non-2xx status, then a 2xx status with no data line, then a cut transfer. Only a reply that
// passes all of them is folded by finish().
std::expected<json::Value, StreamError> outcome(StreamReplyReader& reader, const CurlEnd& end, std::string_view key,
                                                std::chrono::steady_clock::time_point started_at) {
    // Once a status line was read, curl's own exit status is not looked at,
    // except below for a transfer cut after a successful status.
    if (!reader.status_seen()) return std::unexpected(interrupted(reader, end));
    const std::uint16_t status = reader.status();
    if (status == 0)
        return std::unexpected(
            StreamError{fmt::format("Connexion OpenRouter impossible{}.",
                                    end.diagnostic ? fmt::format(" (curl : {})", *end.diagnostic) : std::string()),
                        !reader.streamed()});
    // The message comes from openrouter_error_message over the kept non-event text. When it gives
    // an error value, that text is used with the key masked; otherwise a generic unreadable-reply
    // message is used. Only a transient status with nothing streamed is retryable.
    if (status < 200 || status > 299) {
        auto text = openrouter_error_message(status, reader.other_text());
        std::string message = text ? std::string("Réponse OpenRouter illisible.") : mask_key(text.error(), key);
        return std::unexpected(StreamError{std::move(message), !reader.streamed() && is_transient_http_status(status)});
    }
    // A 2xx status with no data line means the body was not an event stream. It is reported the
    // same way but never retried.
    if (!reader.data_seen()) {
        auto text = openrouter_error_message(status, reader.other_text());
        return std::unexpected(
            StreamError{text ? std::string("Réponse OpenRouter illisible.") : mask_key(text.error(), key), false});
    }
    // curl reports a transfer cut after the headers by a non-zero exit: what
    // was read is then only the start of the reply, never a whole one.
    if (end.exit_code != 0 && !reader.done_seen()) return std::unexpected(interrupted(reader, end));
    // This point is reached when curl exited with 0 or [DONE] was read, so a non-zero exit after
    // [DONE] still gives the full reply. An unset exit code (a signal, or a failed wait) compares
    // unequal to 0 and counts as a cut.
    return reader.finish(std::chrono::duration<float>(std::chrono::steady_clock::now() - started_at).count());
}

}  // namespace

std::expected<json::Value, StreamError> stream_chat_completion(std::string_view base_url, std::string_view key,
                                                               const json::Value& body, bool& shown, EventSink& sink,
                                                               StreamForwarder forward) {
    if (!validate_api_key(key))
        return std::unexpected(StreamError{"Clé OpenRouter manquante ou invalide. Ajoutez-la dans Réglages.", false});
    if (!body.is_object()) return std::unexpected(StreamError{"Demande OpenRouter invalide.", false});

    // Owns the temporary body file, if any, until curl has ended.
    auto prepared = prepare_request_body(json::dump_compact(shape_stream_body(body)));
    if (!prepared) return std::unexpected(StreamError{std::move(prepared.error()), false});
    const std::string config = request_config_text(base_url, "chat/completions", key, prepared->line);

    // Timing starts before the spawn, so the elapsed seconds in the stats include starting curl
    // and connecting.
    const auto started_at = std::chrono::steady_clock::now();
    auto started = proc::spawn(proc::Command{.program = std::string(curl_program),
                                             .args = stream_curl_arguments(),
                                             .in = proc::Stdio::Pipe,
                                             .out = proc::Stdio::Pipe,
                                             .err = proc::Stdio::Pipe});
    if (!started) return std::unexpected(StreamError{"Connexion OpenRouter impossible : " + started.error(), true});
    proc::Child child = *started;
    // Without stdin curl cannot get its config, and without stdout nothing can be read. curl is
    // killed and reaped before the retryable failure returns. A missing stderr is tolerated.
    if (child.in < 0 || child.out < 0) {
        const bool no_input = child.in < 0;
        kill_and_reap(child);
        return std::unexpected(
            StreamError{no_input ? "Entrée réseau indisponible." : "Sortie réseau indisponible.", true});
    }
    std::optional<std::string> write_error;
    // A failed write is kept, not returned: curl is still read and waited for. The write error
    // becomes the diagnostic only when curl reported nothing on standard error.
    if (!proc::write_all(child.in, config)) write_error = fs::error_text(errno);
    // Closing stdin gives curl the end of its config input.
    close_pipe_end(child.in);

    StreamReplyReader reader(sink, shown, forward);
    {
        // The line reader lives in this block, so it is gone before its descriptor is closed
        // below.
        BufferedReader lines(child.out, stream_read_buffer);
        while (const auto line = read_line_trimmed(lines)) {
            if (auto failure = reader.read_line(*line)) {
                // A failing event ends the call at once: curl is killed rather than left to
                // finish, and its exit and stderr are not consulted.
                kill_and_reap(child);
                return std::unexpected(std::move(*failure));
            }
        }
    }
    close_pipe_end(child.out);
    std::string err_bytes;
    // Standard error is read only after standard output reaches its end. When no stderr pipe
    // exists, there are no bytes to read.
    if (child.err >= 0) err_bytes = proc::read_all(child.err);
    close_pipe_end(child.err);
    const auto waited = proc::wait(child.pid);

    CurlEnd end{waited ? proc::exit_code(*waited) : std::nullopt, mask_key_in_output(err_bytes, key)};
    if (!end.diagnostic) end.diagnostic = write_error;
    return outcome(reader, end, key, started_at);
}

}  // namespace brisken
