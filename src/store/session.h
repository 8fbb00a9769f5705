#pragma once
// The conversation records kept in the workspace file, the phone-job file and
// the relay sync request, with their three forms: JSON text (indented or
// compact), and JSON values held in memory.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace brisken {

struct Message {
    std::string role;  // "user", "assistant", "assistant_streaming", "tool", "error"
    std::string text;
    bool operator==(const Message&) const = default;
};

struct PlanStep {
    std::string title;
    std::string status;  // "pending", "in_progress", "done", "failed"
    bool operator==(const PlanStep&) const = default;
};

struct CustomAgent {
    std::string id;
    std::string name;
    std::string prompt;
    bool operator==(const CustomAgent&) const = default;
};

struct Session {
    std::string title;
    std::string project;
    std::vector<json::Ordered> history;  // chat-service messages, kept verbatim
    std::vector<Message> messages;
    std::vector<PlanStep> plan;
    bool archived = false;
    std::uint64_t tokens = 0;
    double cost_usd = 0.0;
    std::string mobile_id;  // empty: begun on the desktop
    std::string uid;        // "s-" + 10 lower-case hex digits
    bool operator==(const Session&) const = default;
};

// One field of a scheduled task's site-check history: (time, SEO, GEO).
struct HistoryPoint {
    std::uint64_t time = 0;
    std::uint8_t seo = 0;
    std::uint8_t geo = 0;
    bool operator==(const HistoryPoint&) const = default;
};

Session new_session(std::string project);

// Position 0..9 of a Session member name, or -1 for any other key.
int match_session_field(std::string_view key);

// Readers of a whole JSON array of one record type; the first bad element
// refuses the whole list. "text" readers take the JSON text; "_synced" readers
// take bytes (so invalid UTF-8 is refused); "_from_value" readers take a value.
std::expected<std::vector<Session>, std::string> read_session(std::string_view text);
std::expected<std::vector<Session>, std::string> read_session_synced(std::string_view bytes);
std::expected<std::vector<Message>, std::string> read_message(std::string_view text);
std::expected<std::vector<Message>, std::string> read_message_synced(std::string_view bytes);
std::expected<std::vector<Message>, std::string> message_from_value(const json::Value& value);
std::expected<std::vector<PlanStep>, std::string> read_plan_step(std::string_view text);
std::expected<std::vector<PlanStep>, std::string> read_plan_step_synced(std::string_view bytes);
std::expected<std::vector<PlanStep>, std::string> plan_step_from_value(const json::Value& value);
std::expected<std::vector<CustomAgent>, std::string> read_custom_agent(std::string_view text);

// One Session from a value (the `session` member of a worker's request).
std::expected<Session, std::string> session_from_value(const json::Value& value);

// Tree readers, for documents that embed these records.
std::expected<Session, std::string> read_session_node(const json::Reader& reader, json::Node& node);
std::expected<std::vector<Session>, std::string> read_sessions_node(const json::Reader& reader, json::Node& node);
std::expected<std::vector<Message>, std::string> read_messages_node(const json::Reader& reader, json::Node& node);
std::expected<std::vector<PlanStep>, std::string> read_plan_node(const json::Reader& reader, json::Node& node);
std::expected<std::vector<CustomAgent>, std::string> read_custom_agents_node(const json::Reader& reader,
                                                                            json::Node& node);

// Writers: every member, in declaration order.
json::Ordered session_ordered(const Session& session);
json::Ordered messages_ordered(const std::vector<Message>& messages);
json::Ordered plan_ordered(const std::vector<PlanStep>& plan);
json::Ordered custom_agent_ordered(const CustomAgent& agent);

// `"<member>": [...]` in the indented layout of the workspace file (two
// spaces, at the top level of an object) and in the compact layout.
std::string serialize_message_pretty(std::string_view member, const std::vector<Message>& messages);
std::string serialize_plan_step_pretty(const std::vector<PlanStep>& plan);
std::string write_turns(std::string_view member, const std::vector<Message>& messages);
std::string write_plan(const std::vector<PlanStep>& plan);
// `,"history":[[t,seo,geo],...]`, the comma only when `first` is false.
std::string write_history(const std::vector<HistoryPoint>& history, bool first);

// JSON-value style (members sorted by name).
void value_field_turns(json::Value& object, std::string_view member, const std::vector<Message>& messages);
void value_field_plan(json::Value& object, const std::vector<PlanStep>& plan);
void value_field_history(json::Value& object, const std::vector<json::Ordered>& history);
json::Value plan_steps_json(const std::vector<PlanStep>& plan);
json::Value session_value(const Session& session);

}  // namespace brisken
