/*
 * Builds the message list for a chat request. The session's stored history, or its user and
 * assistant messages when there is none, is converted to values and compacted, then the new user
 * message is appended, and everything is masked for secrets. Compaction makes two passes. Messages
 * older than the last 13 have long tool results and long tool-call argument strings shortened.
 * Then, scanning from the newest, image parts are removed from every image-carrying message after
 * the first two found. Cuts keep whole UTF-8 sequences.
 */
#include "chat/request_messages.h"

#include <fmt/format.h>

#include "platform/text.h"
#include "safety/masking.h"

namespace brisken {
namespace {

constexpr std::string_view screenshot_followup_text =
    "Voici les captures demandées avec screenshot_page (vue ordinateur puis vue mobile). Examine-les "
    "attentivement et corrige les défauts visibles avant de livrer.";

// Counts code points; a stray invalid byte counts as one.
std::size_t char_count(std::string_view s) {
    // Counts every byte that is not a continuation byte (10xxxxxx).
    std::size_t count = 0;
    // Example: "aé" is three bytes, 'a' then C3 A9; A9 is a continuation byte, so the count is 2.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

// Returns the longest prefix holding n code points: pos stops on the lead byte of the (n+1)th, so
// no sequence is split. With n = 2 and "aéb" the result is "aé" (3 bytes); shorter input comes
// back whole.
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t pos = 0;
    std::size_t seen = 0;
    while (pos < s.size()) {
        if ((static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80) {
            if (seen == n) break;
            ++seen;
        }
        ++pos;
    }
    return std::string(s.substr(0, pos));
}

bool is_image_part(const json::Value& part) {
    if (!part.is_object()) return false;
    const auto type = part.find("type");
    return type != part.end() && type->is_string() && type->get_ref<const std::string&>() == "image_url";
}

std::string_view role_of(const json::Value& message) {
    if (!message.is_object()) return {};
    const auto role = message.find("role");
    if (role == message.end() || !role->is_string()) return {};
    return role->get_ref<const std::string&>();
}

// Each step quietly skips malformed entries. Arguments over the threshold in bytes are parsed as
// JSON and rewritten compactly only when some string inside was cut. Arguments that do not parse,
// or that hold no long string, stay byte for byte.
void compact_tool_call_arguments(json::Value& message) {
    const auto calls = message.find("tool_calls");
    if (calls == message.end() || !calls->is_array()) return;
    for (json::Value& call : *calls) {
        if (!call.is_object()) continue;
        const auto function = call.find("function");
        if (function == call.end() || !function->is_object()) continue;
        const auto arguments = function->find("arguments");
        if (arguments == function->end() || !arguments->is_string()) continue;
        const std::string& text = arguments->get_ref<const std::string&>();
        if (text.size() <= long_text_threshold) continue;
        auto parsed = json::parse_value(text);
        if (!parsed) continue;
        if (truncate_long_json_strings(*parsed)) *arguments = json::dump_compact(*parsed);
    }
}

void shorten_tool_result(json::Value& message, std::size_t conversation_length) {
    const auto content = message.find("content");
    if (content == message.end() || !content->is_string()) return;
    const std::string& text = content->get_ref<const std::string&>();
    // The test is on bytes, but the cut keeps the first 600 code points. The note records n, the
    // number of messages in the list, not the length removed.
    if (text.size() <= long_text_threshold) return;
    *content = fmt::format("{}\n… [sortie tronquée pour alléger le contexte : {} messages rejoués]",
                           first_chars(text, shortened_text_chars), conversation_length);
}

std::size_t image_part_count(const json::Value& message) {
    if (!message.is_object()) return 0;
    const auto content = message.find("content");
    if (content == message.end() || !content->is_array()) return 0;
    std::size_t count = 0;
    for (const json::Value& part : *content)
        if (is_image_part(part)) ++count;
    return count;
}

// The caller only calls this after image_part_count found an array under "content". Non-image
// parts keep their order, and a note with the removed count is appended last.
void remove_images(json::Value& message, std::size_t removed) {
    json::Value& content = message["content"];
    json::Value kept = json::Value::array();
    for (json::Value& part : content)
        if (!is_image_part(part)) kept.push_back(std::move(part));
    kept.push_back(text_part(fmt::format(
        "[{} photo(s) jointe(s) à ce message, retirée(s) de l'historique pour alléger les demandes suivantes.]",
        removed)));
    content = std::move(kept);
}

// The text part comes first, then one image part per URL, in the given order.
json::Value user_message_with_images(std::string_view text, const std::vector<std::string>& image_urls) {
    json::Value content = json::Value::array();
    content.push_back(text_part(std::string(text)));
    for (const std::string& url : image_urls) content.push_back(image_part(url));
    return json::Value{{"role", "user"}, {"content", std::move(content)}};
}

json::Value to_value(const json::Ordered& ordered) { return json::to_value(json::to_node(ordered)); }

}  // namespace

json::Value text_part(std::string text) { return json::Value{{"type", "text"}, {"text", std::move(text)}}; }

json::Value image_part(std::string url) {
    return json::Value{{"type", "image_url"}, {"image_url", {{"url", std::move(url)}}}};
}

// Messages with any other role are dropped, and the content is the plain message text.
std::vector<json::Value> session_messages_to_chat(const std::vector<Message>& messages) {
    std::vector<json::Value> out;
    for (const Message& message : messages)
        if (message.role == "user" || message.role == "assistant")
            out.push_back(json::Value{{"role", message.role}, {"content", message.text}});
    return out;
}

std::vector<json::Value> build_request_messages(const Session& session, std::string_view text,
                                                const std::vector<std::string>& image_urls) {
    std::vector<json::Value> messages;
    // A stored history takes precedence; session.messages is used only when history is empty. The
    // extra reserved slot is for the new user message.
    if (!session.history.empty()) {
        messages.reserve(session.history.size() + 1);
        for (const json::Ordered& message : session.history) messages.push_back(to_value(message));
    } else {
        messages = session_messages_to_chat(session.messages);
    }
    // Compaction runs before the new message is appended, so the new text and images are never
    // shortened, and n below counts history only.
    compact_message_history(messages);
    if (image_urls.empty())
        messages.push_back(json::Value{{"role", "user"}, {"content", std::string(text)}});
    else
        messages.push_back(user_message_with_images(text, image_urls));
    // Masking runs last, over the history, the compaction notes and the new message alike.
    for (json::Value& message : messages) mask_secrets_in_value(message);
    return messages;
}

void compact_message_history(std::vector<json::Value>& messages) {
    const std::size_t n = messages.size();
    // older counts the messages before the last 13. With 20 messages, indexes 0 to 6 may be
    // shortened and 7 to 19 stay whole; with 13 or fewer, none are shortened.
    const std::size_t older = n > messages_kept_whole ? n - messages_kept_whole : 0;
    for (std::size_t i = 0; i < older; ++i) {
        json::Value& message = messages[i];
        const std::string_view role = role_of(message);
        if (role == "assistant")
            compact_tool_call_arguments(message);
        else if (role == "tool")
            shorten_tool_result(message, n);
    }
    std::size_t image_messages_seen = 0;
    // Reverse scan: the first two image-carrying messages met are the newest and keep their
    // images. Images in messages 3, 8 and 15 leave 15 and 8 intact and strip 3. This pass covers
    // the whole list, recent messages included.
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t images = image_part_count(messages[i]);
        if (images == 0) continue;
        if (++image_messages_seen > image_messages_kept) remove_images(messages[i], images);
    }
}

// Recurses into every object member and array item. A string over 1200 code points keeps its first
// 600 plus a note with its full length, so 1500 code points give 600 plus "[1500 caractères, …]".
bool truncate_long_json_strings(json::Value& value) {
    if (value.is_object() || value.is_array()) {
        bool changed = false;
        // The call is written before `|| changed` so that it always runs; the reverse order would
        // stop recursing after the first cut.
        for (json::Value& item : value) changed = truncate_long_json_strings(item) || changed;
        return changed;
    }
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    const std::size_t length = char_count(text);
    if (length <= long_text_threshold) return false;
    value = fmt::format("{}\n… [{} caractères, tronqués dans l'historique pour alléger le contexte]",
                        first_chars(text, shortened_text_chars), length);
    return true;
}

json::Value screenshot_followup_message(const std::vector<std::string>& image_urls) {
    return user_message_with_images(screenshot_followup_text, image_urls);
}

}  // namespace brisken
