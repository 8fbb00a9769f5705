#pragma once
// The conversation in the chat API's message form, with older parts shortened
// on the way out so that long missions do not make every request dearer.
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "store/session.h"

namespace brisken {

// The recent exchange stays whole.
inline constexpr std::size_t messages_kept_whole = 13;
inline constexpr std::size_t long_text_threshold = 1200;
inline constexpr std::size_t shortened_text_chars = 600;
inline constexpr std::size_t image_messages_kept = 2;

// The session's history (or its user and assistant messages), compacted, then
// the new request with its images; every string masked for secrets. No
// system message: the caller puts its own in front.
std::vector<json::Value> build_request_messages(const Session& session, std::string_view text,
                                                const std::vector<std::string>& image_urls);

// Only "user" and "assistant" messages, as {"role", "content"}.
std::vector<json::Value> session_messages_to_chat(const std::vector<Message>& messages);

// Shortens old tool results and tool-call arguments, and removes images from
// all but the two newest messages that carry some.
void compact_message_history(std::vector<json::Value>& messages);

// Cuts every string of more than 1200 characters; true when one was cut.
bool truncate_long_json_strings(json::Value& value);

// Hands page screenshots back to the model as one user message.
json::Value screenshot_followup_message(const std::vector<std::string>& image_urls);

json::Value text_part(std::string text);
json::Value image_part(std::string url);

}  // namespace brisken
