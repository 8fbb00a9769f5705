/*
 * Reads and writes the Session, Message, PlanStep and CustomAgent records as JSON. Reading is
 * table-driven: each Field table pairs a member name with a presence rule and a setter, and
 * json::read_one or json::read_records apply it to a parsed node. Text, byte and in-memory-value
 * entry points all lead to the same tree readers, and nested arrays inside a Session go through
 * adapter fields that call those readers. Writing has two families: json::Ordered builders that
 * keep the order in which members are inserted, and json::Value builders. member_text also
 * produces single-member fragments, indented or compact, for spliced documents.
 */
#include "store/session.h"

#include <fmt/format.h>

#include <cmath>

#include "platform/text.h"
#include "platform/uuid.h"

namespace brisken {
namespace {

using json::Field;
using json::Node;
using json::Presence;
using json::Reader;

using Result = std::expected<void, std::string>;

// Both members are required, so an element missing "role" or "text" is refused, and with it the
// whole list.
constexpr Field<Message> message_fields[] = {
    {"role", Presence::Required, json::member<&Message::role>},
    {"text", Presence::Required, json::member<&Message::text>},
};

constexpr Field<PlanStep> plan_step_fields[] = {
    {"title", Presence::Required, json::member<&PlanStep::title>},
    {"status", Presence::Required, json::member<&PlanStep::status>},
};

constexpr Field<CustomAgent> custom_agent_fields[] = {
    {"id", Presence::Required, json::member<&CustomAgent::id>},
    {"name", Presence::Required, json::member<&CustomAgent::name>},
    {"prompt", Presence::Required, json::member<&CustomAgent::prompt>},
};

// Routes the nested "messages" array through the same list reader as a top-level message array;
// one bad message makes the whole Session fail with that reader's error.
Result read_messages_field(const Reader& r, Node& n, Session& s) {
    auto v = read_messages_node(r, n);
    if (!v) return std::unexpected(std::move(v.error()));
    s.messages = std::move(*v);
    return {};
}

// Same adapter for "plan"; since the field is optional, a Session without it keeps an empty plan.
Result read_plan_field(const Reader& r, Node& n, Session& s) {
    auto v = read_plan_node(r, n);
    if (!v) return std::unexpected(std::move(v.error()));
    s.plan = std::move(*v);
    return {};
}

// Declaration order is also the position in the array form.
constexpr Field<Session> session_fields[] = {
    {"title", Presence::Required, json::member<&Session::title>},
    {"project", Presence::Required, json::member<&Session::project>},
    {"history", Presence::Optional, json::member<&Session::history>},
    {"messages", Presence::Required, read_messages_field},
    {"plan", Presence::Optional, read_plan_field},
    {"archived", Presence::Required, json::member<&Session::archived>},
    {"tokens", Presence::Optional, json::member<&Session::tokens>},
    {"cost_usd", Presence::Optional, json::member<&Session::cost_usd>},
    {"mobile_id", Presence::Optional, json::member<&Session::mobile_id>},
    {"uid", Presence::Optional, json::member<&Session::uid>},
};

// Parses a whole document and hands its root to a tree reader.
template <class T, class ReadNode>
std::expected<T, std::string> read_text(std::string_view text, ReadNode read_node) {
    // A parse error is returned as is, and the tree reader never runs.
    auto node = json::parse(text);
    if (!node) return std::unexpected(std::move(node.error()));
    return read_node(Reader(text), *node);
}

template <class T, class ReadNode>
std::expected<T, std::string> read_bytes(std::string_view bytes, ReadNode read_node) {
    // The parser refuses invalid UTF-8 inside strings, which is where bytes can hide it.
    return read_text<T>(bytes, read_node);
}

template <class T, class ReadNode>
std::expected<T, std::string> read_value(const json::Value& value, ReadNode read_node) {
    // A value has no source text, so the reader gets an empty view here, where read_text passes
    // the parsed document.
    Node node = json::to_node(value);
    return read_node(Reader({}), node);
}

// Members are inserted in the order of message_fields: role, then text.
json::Ordered message_ordered(const Message& m) {
    json::Ordered o = json::Ordered::object();
    o["role"] = m.role;
    o["text"] = m.text;
    return o;
}

json::Ordered plan_step_ordered(const PlanStep& p) {
    json::Ordered o = json::Ordered::object();
    o["title"] = p.title;
    o["status"] = p.status;
    return o;
}

// `"member": <value>` as it appears inside an object of the indented layout.
std::string member_text(std::string_view member, const json::Ordered& value, bool pretty) {
    // Wrapping the value in an object makes the dumper quote and escape the member name exactly as
    // it would inside a real document.
    json::Ordered wrapper = json::Ordered::object();
    wrapper[std::string(member)] = value;
    std::string whole = pretty ? json::dump_pretty(wrapper) : json::dump_compact(wrapper);
    // Drop the wrapper's braces (and, when indented, its first line break and final line).
    if (!pretty) return whole.substr(1, whole.size() - 2);
    // For a two-space indented dump, {\n  "plan": []\n} becomes   "plan": [], with its leading
    // indent kept, so nested lines already sit one object level deep. In compact form {"plan":[]}
    // becomes "plan":[].
    const std::size_t start = whole.find('\n') + 1;
    const std::size_t end = whole.rfind('\n');
    return whole.substr(start, end - start);
}

}  // namespace

Session new_session(std::string project) {
    Session s;
    s.title = "Nouvelle session";
    s.project = std::move(project);
    // The uid is "s-" followed by the first ten characters of the formatted random UUID.
    s.uid = "s-" + uuid::simple(uuid::v4()).substr(0, 10);
    return s;
}

// A linear scan whose result is the index in session_fields: "title" gives 0, "messages" 3, "uid"
// 9, and an unknown key -1.
int match_session_field(std::string_view key) {
    for (std::size_t i = 0; i < std::size(session_fields); ++i)
        if (session_fields[i].name == key) return static_cast<int>(i);
    return -1;
}

std::expected<Session, std::string> read_session_node(const Reader& reader, Node& node) {
    // Any required member that is missing, for example "archived", fails the whole Session under
    // the name "Session".
    return json::read_one(reader, node, session_fields, "Session");
}

std::expected<std::vector<Session>, std::string> read_sessions_node(const Reader& reader, Node& node) {
    // Each element goes through read_session_node with the same reader, so errors are worded as
    // for a single Session.
    return reader.list<Session>(node, [&](Node& item) { return read_session_node(reader, item); });
}

std::expected<std::vector<Message>, std::string> read_messages_node(const Reader& reader, Node& node) {
    return json::read_records(reader, node, message_fields, "Message");
}

std::expected<std::vector<PlanStep>, std::string> read_plan_node(const Reader& reader, Node& node) {
    return json::read_records(reader, node, plan_step_fields, "PlanStep");
}

std::expected<std::vector<CustomAgent>, std::string> read_custom_agents_node(const Reader& reader, Node& node) {
    return json::read_records(reader, node, custom_agent_fields, "CustomAgent");
}

std::expected<std::vector<Session>, std::string> read_session(std::string_view text) {
    return read_text<std::vector<Session>>(text, read_sessions_node);
}
std::expected<std::vector<Session>, std::string> read_session_synced(std::string_view bytes) {
    return read_bytes<std::vector<Session>>(bytes, read_sessions_node);
}
std::expected<std::vector<Message>, std::string> read_message(std::string_view text) {
    return read_text<std::vector<Message>>(text, read_messages_node);
}
std::expected<std::vector<Message>, std::string> read_message_synced(std::string_view bytes) {
    return read_bytes<std::vector<Message>>(bytes, read_messages_node);
}
std::expected<std::vector<Message>, std::string> message_from_value(const json::Value& value) {
    return read_value<std::vector<Message>>(value, read_messages_node);
}
std::expected<std::vector<PlanStep>, std::string> read_plan_step(std::string_view text) {
    return read_text<std::vector<PlanStep>>(text, read_plan_node);
}
std::expected<std::vector<PlanStep>, std::string> read_plan_step_synced(std::string_view bytes) {
    return read_bytes<std::vector<PlanStep>>(bytes, read_plan_node);
}
std::expected<std::vector<PlanStep>, std::string> plan_step_from_value(const json::Value& value) {
    return read_value<std::vector<PlanStep>>(value, read_plan_node);
}
std::expected<std::vector<CustomAgent>, std::string> read_custom_agent(std::string_view text) {
    return read_text<std::vector<CustomAgent>>(text, read_custom_agents_node);
}
// Reads one Session rather than a list, unlike the other _from_value readers.
std::expected<Session, std::string> session_from_value(const json::Value& value) {
    return read_value<Session>(value, read_session_node);
}

json::Ordered messages_ordered(const std::vector<Message>& messages) {
    json::Ordered a = json::Ordered::array();
    for (const Message& m : messages) a.push_back(message_ordered(m));
    return a;
}

json::Ordered plan_ordered(const std::vector<PlanStep>& plan) {
    json::Ordered a = json::Ordered::array();
    for (const PlanStep& p : plan) a.push_back(plan_step_ordered(p));
    return a;
}

json::Ordered custom_agent_ordered(const CustomAgent& agent) {
    json::Ordered o = json::Ordered::object();
    o["id"] = agent.id;
    o["name"] = agent.name;
    o["prompt"] = agent.prompt;
    return o;
}

json::Ordered session_ordered(const Session& s) {
    json::Ordered o = json::Ordered::object();
    o["title"] = s.title;
    o["project"] = s.project;
    // History entries are already Ordered values, so they are written back in the order in which
    // they were read.
    o["history"] = json::Ordered(s.history);
    o["messages"] = messages_ordered(s.messages);
    o["plan"] = plan_ordered(s.plan);
    o["archived"] = s.archived;
    // Optional members are always written, so a record read without them comes back with their
    // defaults filled in.
    o["tokens"] = s.tokens;
    // JSON has no literal for NaN or infinity, so the cost goes through finite_or_zero before it
    // is stored.
    o["cost_usd"] = json::finite_or_zero(s.cost_usd);
    o["mobile_id"] = s.mobile_id;
    o["uid"] = s.uid;
    return o;
}

std::string serialize_message_pretty(std::string_view member, const std::vector<Message>& messages) {
    return member_text(member, messages_ordered(messages), true);
}
std::string serialize_plan_step_pretty(const std::vector<PlanStep>& plan) {
    return member_text("plan", plan_ordered(plan), true);
}
std::string write_turns(std::string_view member, const std::vector<Message>& messages) {
    return member_text(member, messages_ordered(messages), false);
}
std::string write_plan(const std::vector<PlanStep>& plan) { return member_text("plan", plan_ordered(plan), false); }

// Built by hand with fmt instead of a JSON library; uint8_t prints as a number. For example,
// {12,80,65} with first false gives ,"history":[[12,80,65]].
std::string write_history(const std::vector<HistoryPoint>& history, bool first) {
    std::string out = first ? "\"history\":[" : ",\"history\":[";
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (i) out += ',';
        out += fmt::format("[{},{},{}]", history[i].time, history[i].seo, history[i].geo);
    }
    out += ']';
    return out;
}

json::Value plan_steps_json(const std::vector<PlanStep>& plan) {
    json::Value a = json::Value::array();
    for (const PlanStep& p : plan) a.push_back({{"title", p.title}, {"status", p.status}});
    return a;
}

// The member name is a parameter, so the same turn list can be stored under a key other than
// "messages".
void value_field_turns(json::Value& object, std::string_view member, const std::vector<Message>& messages) {
    json::Value a = json::Value::array();
    for (const Message& m : messages) a.push_back({{"role", m.role}, {"text", m.text}});
    object[std::string(member)] = std::move(a);
}

void value_field_plan(json::Value& object, const std::vector<PlanStep>& plan) { object["plan"] = plan_steps_json(plan); }

void value_field_history(json::Value& object, const std::vector<json::Ordered>& history) {
    json::Value a = json::Value::array();
    // Each Ordered entry becomes a Value, so its members follow Value's ordering rather than the
    // order they had when read.
    for (const json::Ordered& h : history) a.push_back(json::Value(h));
    object["history"] = std::move(a);
}

// The same members and the same finite_or_zero cost rule as session_ordered, built as a Value.
json::Value session_value(const Session& s) {
    json::Value o = json::Value::object();
    o["title"] = s.title;
    o["project"] = s.project;
    value_field_history(o, s.history);
    value_field_turns(o, "messages", s.messages);
    value_field_plan(o, s.plan);
    o["archived"] = s.archived;
    o["tokens"] = s.tokens;
    o["cost_usd"] = json::finite_or_zero(s.cost_usd);
    o["mobile_id"] = s.mobile_id;
    o["uid"] = s.uid;
    return o;
}

}  // namespace brisken
