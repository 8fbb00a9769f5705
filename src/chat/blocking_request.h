#pragma once
// Chat-service calls that wait for their whole answer: the key check, the
// model list, tool helpers, sub-agents, verified missions. One curl child per
// attempt; up to three attempts with a growing pause, and a lower output
// limit when the service refuses the requested one.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace brisken {

struct RequestFailure {
    std::string message;  // French, shown to the user
    bool final = false;   // true when repeating the same request cannot help
    bool operator==(const RequestFailure&) const = default;
};

// One HTTP exchange. A body means POST (provider preferences added), none
// means GET. The time-out is clamped to 0.001..180 s. With a stop flag, curl
// reads no personal configuration, refuses replies over 4 MiB, and is killed
// when the flag is raised.
std::expected<json::Value, RequestFailure> request_json_once(std::string_view base_url, std::string_view path,
                                                             std::string_view key,
                                                             const std::optional<json::Value>& body,
                                                             double timeout_seconds,
                                                             const std::atomic<bool>* stop = nullptr);

// How the retry loop waits between attempts; tests pass a recorder.
using RetryPause = std::function<void(std::chrono::milliseconds)>;
void sleep_pause(std::chrono::milliseconds pause);

// Up to three attempts: 180 s each with a body, 20 s without; pauses of
// 1.5 s then 3 s after failures that may pass; " (après 3 tentatives)" after
// the third. A final 400 that names the output limit lowers "max_tokens" and
// tries again at once.
std::expected<json::Value, std::string> request_json_with_retry(std::string_view base_url, std::string_view path,
                                                                std::string_view key, std::optional<json::Value> body,
                                                                const RetryPause& pause = sleep_pause);

// On a "(400)" error naming max_tokens, max_completion_tokens or the maximum
// context length: "max_tokens" to 8192 (absent, unreadable or above), then
// 2048; true when the body changed.
bool lower_output_limit_on_error(json::Value& body, std::string_view error);

// A one-shot completion to the built-in base; the reply text, trimmed.
std::expected<std::string, std::string> complete_once(std::string_view key, std::string_view model,
                                                      std::string_view system_text, std::string_view user_text,
                                                      const RetryPause& pause = sleep_pause);

inline constexpr std::string_view default_completion_model = "anthropic/claude-haiku-5.5";

}  // namespace brisken
