#pragma once
// One streamed chat completion: curl's server-sent events are read line by
// line while the reply is produced, what the user should see is forwarded to
// the turn's sink as soon as its line arrives, and the whole is folded at the
// end into one reply shaped like a non-streamed completion:
//   {"choices": [{"message": {"role", "content", "reasoning"?, "tool_calls"?},
//                 "finish_reason"}], "usage": {"total_tokens", "cost"}}
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "chat/stream_event.h"
#include "chat/tool_calls.h"
#include "engine/events.h"
#include "engine/stream_forwarding.h"
#include "platform/json.h"

namespace brisken {

struct StreamError {
    std::string message;     // shown to the user unchanged
    bool retryable = false;  // the same request may be sent again
    bool operator==(const StreamError&) const = default;
};

inline constexpr std::string_view stream_status_marker = "__HTTP_STATUS__:";
inline constexpr std::string_view stream_interruption_note =
    "\n⚠ Connexion interrompue pendant la réponse. Les tokens déjà affichés ne sont pas rejoués : relancez la "
    "demande pour continuer.\n";
inline constexpr std::string_view partial_reply_failure =
    "Connexion interrompue pendant la réponse (réponse partielle). Relancez la demande pour la continuer.";

// Sends the request and reads the reply. `shown` is set whenever an event is
// forwarded (the caller clears it before each attempt). Once anything was
// forwarded, no failure is retryable.
std::expected<json::Value, StreamError> stream_chat_completion(std::string_view base_url, std::string_view key,
                                                               const json::Value& body, bool& shown, EventSink& sink,
                                                               StreamForwarder forward = forward_stream_event);

// The body as sent: "stream" true, "max_tokens" 32768 and "reasoning" low
// effort unless given, provider preferences, "usage" {"include": true}.
json::Value shape_stream_body(json::Value body);

// The reading side of one streamed reply: one line of curl's output at a time.
class StreamReplyReader {
public:
    StreamReplyReader(EventSink& sink, bool& shown, StreamForwarder forward = forward_stream_event);

    // Classifies and handles one line (without its line end). An error event
    // or a payload that is not JSON ends the stream: the failure is returned.
    std::optional<StreamError> read_line(std::string_view line);

    bool status_seen() const { return m_status_seen; }
    std::uint16_t status() const { return m_status; }
    bool data_seen() const { return m_data_seen; }
    bool done_seen() const { return m_done_seen; }
    bool streamed() const { return m_streamed; }
    const std::string& other_text() const { return m_other_text; }

    void forward_interruption_note();

    // Forwards "stats" (and "usage" when anything was used) and folds what
    // was read into the reply document.
    json::Value finish(float elapsed_seconds);

private:
    std::optional<StreamError> read_event(std::string_view payload);
    void read_usage(const json::Value& usage);
    void read_delta(const StreamEventFields& delta);
    void read_content(const std::string& fragment);
    void forward(std::string_view kind, std::string_view text);

    EventSink& m_sink;
    bool& m_shown;
    StreamForwarder m_forward;

    std::uint16_t m_status = 200;
    bool m_status_seen = false;
    bool m_data_seen = false;
    bool m_done_seen = false;
    bool m_streamed = false;
    bool m_marker_seen = false;  // the content holds "<tool_call>"
    std::string m_content;
    std::string m_reasoning;
    std::string m_finish_reason = "stop";
    std::uint64_t m_total_tokens = 0;
    double m_cost = 0.0;
    PendingToolCalls m_tool_calls;
    std::string m_other_text;
};

}  // namespace brisken
