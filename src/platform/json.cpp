/*
 * Parses JSON text into `Node` trees by driving nlohmann's SAX parser with a `TreeBuilder`
 * handler. The text is fed through a `CountingIterator`, so each event can be given a byte offset.
 * The iterator and the builder share one `read_up_to` pointer: the iterator writes how far the
 * lexer has read, and the builder reads it after each event. The file also converts between `Node`
 * trees and nlohmann values in both directions and writes values as text. It implements `Reader`'s
 * typed accessors, which turn a wrong kind or an out-of-range integer into a message with line and
 * column.
 */
#include "platform/json.h"

#include <fmt/format.h>

#include <iterator>

namespace brisken::json {
namespace {

// nlohmann's SAX events carry no position. The lexer reads through this
// iterator, which publishes how far it has read; each event then finds the
// start of its token by skipping the separators after the previous event.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // `p` is the lexer's position. `read_up_to` points at the pointer that `parse` owns and the
    // builder reads, so every advance is visible to the builder.
    const char* p = nullptr;
    const char** read_up_to = nullptr;

    reference operator*() const { return *p; }
    // The position is published after the increment, so once an event fires, `*read_up_to` is one
    // past the last byte the lexer has consumed.
    CountingIterator& operator++() {
        ++p;
        *read_up_to = p;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    // Only positions are compared; `first` and `last` share the same `read_up_to`, so they differ
    // in `p` alone.
    bool operator==(const CountingIterator& other) const { return p == other.p; }
};

std::string strip_exception_prefix(std::string_view what) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    if (!what.empty() && what.front() == '[') {
        const auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

// `m_stack` holds the containers still open. A finished value goes into the top container's
// `items`, or becomes `m_root` when nothing is open. Keys go into the top container's `keys` in
// the same order, so for objects `keys[i]` names `items[i]`.
class TreeBuilder {
public:
    TreeBuilder(std::string_view text, const char** read_up_to, std::size_t max_depth)
        : m_text(text), m_read_up_to(read_up_to), m_previous_end(text.data()), m_max_depth(max_depth) {}

    bool null() { return value(Node{}); }
    bool boolean(bool v) {
        Node n;
        n.kind = Node::Kind::Bool;
        n.boolean = v;
        return value(std::move(n));
    }
    bool number_integer(std::int64_t v) {
        Node n;
        n.kind = Node::Kind::Integer;
        n.integer = v;
        return value(std::move(n));
    }
    bool number_unsigned(std::uint64_t v) {
        Node n;
        n.kind = Node::Kind::Unsigned;
        n.unsigned_ = v;
        return value(std::move(n));
    }
    bool number_float(double v, const std::string&) {
        Node n;
        n.kind = Node::Kind::Float;
        n.number = v;
        return value(std::move(n));
    }
    bool string(std::string& v) {
        Node n;
        n.kind = Node::Kind::String;
        n.string = std::move(v);
        return value(std::move(n));
    }
    // Returning false stops the parse.
    bool binary(nlohmann::json::binary_t&) { return false; }  // never produced by the text format

    bool start_object(std::size_t) { return open(Node::Kind::Object); }
    bool start_array(std::size_t) { return open(Node::Kind::Array); }
    // `token_start` is called here only to move `m_previous_end` past the key. The member's value
    // then searches from after the key, not from before it.
    bool key(std::string& k) {
        token_start();
        m_stack.back().keys.push_back(std::move(k));
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Only the first message is kept, and returning false aborts the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        if (m_error.empty()) m_error = strip_exception_prefix(ex.what());
        return false;
    }

    // Rvalue-qualified so the root is moved out, not copied. An error set by `open` or
    // `parse_error` takes precedence over any partial tree.
    std::expected<Node, std::string> result() && {
        if (!m_error.empty()) return std::unexpected(std::move(m_error));
        return std::move(m_root);
    }

private:
    // The search starts where the previous event left off and skips spaces, tabs, line breaks,
    // commas and colons. In `{"a": 5}`, the key leaves the search at offset 4, just after its
    // closing quote. Skipping `: ` then gives the 5 offset 6.
    std::size_t token_start() {
        const char* p = m_previous_end;
        const char* end = m_text.data() + m_text.size();
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == ',' || *p == ':')) ++p;
        // After the start is found, the search origin advances to everything the lexer has read,
        // so the next token's search begins after this one.
        m_previous_end = *m_read_up_to;
        return static_cast<std::size_t>(p - m_text.data());
    }

    bool value(Node&& node) {
        node.offset = token_start();
        attach(std::move(node));
        return true;
    }

    void attach(Node&& node) {
        if (m_stack.empty())
            m_root = std::move(node);
        else
            m_stack.back().items.push_back(std::move(node));
    }

    // The depth check comes before the push, so `m_max_depth` counts open containers. With 2,
    // `[[1]]` parses, but the third `[` in `[[[` fails. The error names the position of the
    // offending bracket.
    bool open(Node::Kind kind) {
        Node n;
        n.kind = kind;
        n.offset = token_start();
        if (m_stack.size() >= m_max_depth) {
            const auto [line, column] = line_column(m_text, n.offset);
            m_error = fmt::format("nesting deeper than {} levels at line {}, column {}", m_max_depth, line, column);
            return false;
        }
        m_stack.push_back(std::move(n));
        return true;
    }

    // The search origin moves past the closing bracket so that a following sibling is not found
    // before it.
    bool close() {
        m_previous_end = *m_read_up_to;
        Node done = std::move(m_stack.back());
        m_stack.pop_back();
        attach(std::move(done));
        return true;
    }

public:
    static std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return {line, column};
    }

private:
    std::string_view m_text;
    const char** m_read_up_to;
    const char* m_previous_end;
    std::size_t m_max_depth;
    std::vector<Node> m_stack;
    Node m_root;
    std::string m_error;
};

// Strings and children are moved out, so `node` is left hollow. Objects are filled with
// `operator[]`, so for a repeated key the last value wins.
template <class Json>
Json to_json(Node&& node) {
    switch (node.kind) {
        case Node::Kind::Null: return Json();
        case Node::Kind::Bool: return Json(node.boolean);
        case Node::Kind::Integer: return Json(node.integer);
        case Node::Kind::Unsigned: return Json(node.unsigned_);
        case Node::Kind::Float: return Json(node.number);
        case Node::Kind::String: return Json(std::move(node.string));
        case Node::Kind::Array: {
            Json out = Json::array();
            out.template get_ref<typename Json::array_t&>().reserve(node.items.size());
            for (Node& item : node.items) out.push_back(to_json<Json>(std::move(item)));
            return out;
        }
        case Node::Kind::Object: {
            Json out = Json::object();
            for (std::size_t i = 0; i < node.keys.size(); ++i)
                out[std::move(node.keys[i])] = to_json<Json>(std::move(node.items[i]));
            return out;
        }
    }
    // Reached only for a `kind` outside the enumeration, and yields null.
    return Json();
}

// Offsets stay 0. Null, discarded and binary values all become a Null node. Object members come in
// the value's own iteration order: sorted for `Value`, insertion order for `Ordered`.
template <class Json>
Node node_from(const Json& value) {
    Node n;
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: break;
        case nlohmann::json::value_t::boolean:
            n.kind = Node::Kind::Bool;
            n.boolean = value.template get<bool>();
            break;
        case nlohmann::json::value_t::number_integer:
            // A value built in memory from a signed type: as text it would read
            // as a non-negative integer, so it must here too.
            if (const auto v = value.template get<std::int64_t>(); v >= 0) {
                n.kind = Node::Kind::Unsigned;
                n.unsigned_ = static_cast<std::uint64_t>(v);
            } else {
                n.kind = Node::Kind::Integer;
                n.integer = v;
            }
            break;
        case nlohmann::json::value_t::number_unsigned:
            n.kind = Node::Kind::Unsigned;
            n.unsigned_ = value.template get<std::uint64_t>();
            break;
        case nlohmann::json::value_t::number_float:
            n.kind = Node::Kind::Float;
            n.number = value.template get<double>();
            break;
        case nlohmann::json::value_t::string:
            n.kind = Node::Kind::String;
            n.string = value.template get<std::string>();
            break;
        case nlohmann::json::value_t::binary: break;
        case nlohmann::json::value_t::array:
            n.kind = Node::Kind::Array;
            n.items.reserve(value.size());
            for (const auto& item : value) n.items.push_back(node_from(item));
            break;
        case nlohmann::json::value_t::object:
            n.kind = Node::Kind::Object;
            for (auto it = value.begin(); it != value.end(); ++it) {
                n.keys.push_back(it.key());
                n.items.push_back(node_from(it.value()));
            }
            break;
    }
    return n;
}

// Going through `parse` applies the depth limit and the positioned error messages before the
// nlohmann value is built.
template <class Json>
std::expected<Json, std::string> parse_as(std::string_view text, std::size_t max_depth) {
    auto node = parse(text, max_depth);
    if (!node) return std::unexpected(std::move(node.error()));
    return to_json<Json>(std::move(*node));
}

}  // namespace

// Integer is called "a negative integer" because `Integer` holds only negative numbers;
// non-negative ones are `Unsigned`.
std::string_view describe(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null: return "null";
        case Node::Kind::Bool: return "a boolean";
        case Node::Kind::Integer: return "a negative integer";
        case Node::Kind::Unsigned: return "an integer";
        case Node::Kind::Float: return "a floating point number";
        case Node::Kind::String: return "a string";
        case Node::Kind::Array: return "a sequence";
        case Node::Kind::Object: return "a map";
    }
    return "a value";
}

std::expected<Node, std::string> parse(std::string_view text, std::size_t max_depth) {
    // Starts at the beginning of the text so the first token's search has an origin before any
    // event.
    const char* read_up_to = text.data();
    TreeBuilder builder(text, &read_up_to, max_depth);
    CountingIterator first{text.data(), &read_up_to};
    CountingIterator last{text.data() + text.size(), &read_up_to};
    try {
        // `true` is strict mode, so anything after the document other than whitespace is an error.
        // `false` leaves comments refused. Exceptions that escape the parser lose their bracketed
        // prefix below.
        nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        return std::unexpected(strip_exception_prefix(e.what()));
    }
    return std::move(builder).result();
}

std::expected<Value, std::string> parse_value(std::string_view text, std::size_t max_depth) {
    return parse_as<Value>(text, max_depth);
}

std::expected<Ordered, std::string> parse_ordered(std::string_view text, std::size_t max_depth) {
    return parse_as<Ordered>(text, max_depth);
}

Node to_node(const Value& value) { return node_from(value); }
Node to_node(const Ordered& value) { return node_from(value); }
Value to_value(Node&& node) { return to_json<Value>(std::move(node)); }
Ordered to_ordered(Node&& node) { return to_json<Ordered>(std::move(node)); }

// An indent of -1 writes everything on one line. `false` keeps non-ASCII as UTF-8 rather than
// escaping it. `replace` substitutes invalid UTF-8 instead of throwing.
std::string dump_compact(const Ordered& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}
std::string dump_compact(const Value& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}
std::string dump_pretty(const Ordered& value) {
    return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}
std::string dump_pretty(const Value& value) {
    return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string fmt_exact(std::string_view record_name, std::size_t count) {
    return fmt::format("struct {} with {} elements", record_name, count);
}

std::string fmt_range(std::string_view record_name, std::size_t low, std::size_t high) {
    return fmt::format("struct {} with {} to {} elements", record_name, low, high);
}

// With an empty context, as for trees from `to_node` whose offsets are 0, the message carries no
// position.
std::string Reader::error_at(const Node& node, std::string_view message) const {
    if (m_context.empty()) return std::string(message);
    const auto [line, column] = TreeBuilder::line_column(m_context, node.offset);
    return fmt::format("{} at line {} column {}", message, line, column);
}

std::string Reader::invalid_type(const Node& node, std::string_view expected) const {
    return error_at(node, fmt::format("invalid type: {}, expected {}", describe(node), expected));
}

std::expected<std::string, std::string> Reader::string(Node& node) const {
    if (node.kind != Node::Kind::String) return std::unexpected(invalid_type(node, "a string"));
    return std::move(node.string);
}

std::expected<bool, std::string> Reader::boolean(const Node& node) const {
    if (node.kind != Node::Kind::Bool) return std::unexpected(invalid_type(node, "a boolean"));
    return node.boolean;
}

// Only `Unsigned` is accepted. `-1` is refused as "a negative integer", and `1.0` as "a floating
// point number".
std::expected<std::uint64_t, std::string> Reader::u64(const Node& node) const {
    if (node.kind != Node::Kind::Unsigned) return std::unexpected(invalid_type(node, "u64"));
    return node.unsigned_;
}

// An `Unsigned` value above INT64_MAX, such as 9223372036854775808, is refused as an invalid type,
// not as out of range.
std::expected<std::int64_t, std::string> Reader::i64(const Node& node) const {
    if (node.kind == Node::Kind::Integer) return node.integer;
    if (node.kind == Node::Kind::Unsigned && node.unsigned_ <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(node.unsigned_);
    return std::unexpected(invalid_type(node, "i64"));
}

// Reads `unsigned_`, so it is meaningful only for `Unsigned` nodes. `u32` and `u8` check the kind
// before calling it. A value of 300 read as u8 gives "invalid value: integer `300`, expected u8".
std::string Reader::out_of_range(const Node& node, std::string_view expected) const {
    return error_at(node, fmt::format("invalid value: integer `{}`, expected {}", node.unsigned_, expected));
}

std::expected<std::uint32_t, std::string> Reader::u32(const Node& node) const {
    if (node.kind != Node::Kind::Unsigned) return std::unexpected(invalid_type(node, "u32"));
    // 4294967296 is the smallest value refused here.
    if (node.unsigned_ > UINT32_MAX) return std::unexpected(out_of_range(node, "u32"));
    return static_cast<std::uint32_t>(node.unsigned_);
}

std::expected<std::uint8_t, std::string> Reader::u8(const Node& node) const {
    if (node.kind != Node::Kind::Unsigned) return std::unexpected(invalid_type(node, "u8"));
    if (node.unsigned_ > UINT8_MAX) return std::unexpected(out_of_range(node, "u8"));
    return static_cast<std::uint8_t>(node.unsigned_);
}

// Every number kind is accepted. Integers above 2^53 may not convert exactly.
std::expected<double, std::string> Reader::f64(const Node& node) const {
    switch (node.kind) {
        case Node::Kind::Integer: return static_cast<double>(node.integer);
        case Node::Kind::Unsigned: return static_cast<double>(node.unsigned_);
        case Node::Kind::Float: return node.number;
        default: return std::unexpected(invalid_type(node, "f64"));
    }
}

// Elements are not checked: each is converted as it stands, and its strings are moved out.
std::expected<std::vector<Ordered>, std::string> Reader::values(Node& node) const {
    return list<Ordered>(node, [](Node& item) -> std::expected<Ordered, std::string> {
        return to_ordered(std::move(item));
    });
}

// The first element that is not a string refuses the whole list with that element's position.
std::expected<std::vector<std::string>, std::string> Reader::strings(Node& node) const {
    return list<std::string>(node, [&](Node& item) { return string(item); });
}

}  // namespace brisken::json
