#pragma once
// JSON for the system's records.
//
// nlohmann's DOM keeps one value per member name, so it cannot tell a record
// with a repeated member from a valid one. Records are therefore read from a
// `Node` tree that keeps every member in order, repeated ones included, with
// the byte offset of each value for error messages. Values the system keeps
// verbatim (chat history, tool arguments) are nlohmann values.
//
// Writers: `Ordered` values for records (declaration order), `Value` for
// values built in memory (members sorted by name).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <string_view>
#include <utility>
#include <vector>

namespace brisken::json {

using Value = nlohmann::json;
using Ordered = nlohmann::ordered_json;

inline constexpr std::size_t default_max_depth = 512;

struct Node {
    enum class Kind : std::uint8_t { Null, Bool, Integer, Unsigned, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;    // Kind::Integer (negative numbers)
    std::uint64_t unsigned_ = 0; // Kind::Unsigned (non-negative integers without fraction or exponent)
    double number = 0;           // Kind::Float
    std::string string;          // Kind::String
    std::vector<Node> items;     // array elements, or object member values
    std::vector<std::string> keys;  // object member names, parallel to `items`
    std::size_t offset = 0;      // byte offset of the value in the parsed text

    bool is_number() const { return kind == Kind::Integer || kind == Kind::Unsigned || kind == Kind::Float; }
};

// The name a reader's error uses for a kind ("a string", "null", ...).
std::string_view describe(const Node& node);

// Parses one JSON document; only space, tab, line feed and carriage return may
// surround it. Invalid UTF-8 inside strings is refused. The error names the
// line and column.
std::expected<Node, std::string> parse(std::string_view text, std::size_t max_depth = default_max_depth);

// Parses into a nlohmann value (repeated members: the last wins).
std::expected<Value, std::string> parse_value(std::string_view text, std::size_t max_depth = default_max_depth);
std::expected<Ordered, std::string> parse_ordered(std::string_view text,
                                                  std::size_t max_depth = default_max_depth);

// A tree from a value held in memory (offsets are 0: a Reader with an empty
// context gives messages without a position).
Node to_node(const Value& value);
Node to_node(const Ordered& value);

// Turns a tree into nlohmann values, moving its strings out.
Value to_value(Node&& node);
Ordered to_ordered(Node&& node);

// JSON has no form for a non-finite number (nlohmann writes null, which a
// record reader then refuses): a corrupted sum is written as 0 so the file
// holding it stays readable.
inline double finite_or_zero(double v) { return v - v == 0 ? v : 0.0; }

// Writers. Invalid UTF-8 in strings is replaced, never an exception.
std::string dump_compact(const Ordered& value);
std::string dump_compact(const Value& value);
std::string dump_pretty(const Ordered& value);  // two-space indent, no final line feed
std::string dump_pretty(const Value& value);

// ---------------------------------------------------------------------------
// Record reading

// An error positioned in the text being read. `context` is the text the offsets
// point into, so messages can say "at line L, column C".
class Reader {
public:
    explicit Reader(std::string_view context) : m_context(context) {}

    std::string error_at(const Node& node, std::string_view message) const;
    std::string invalid_type(const Node& node, std::string_view expected) const;
    std::string out_of_range(const Node& node, std::string_view expected) const;

    std::expected<std::string, std::string> string(Node& node) const;  // moves the text out
    std::expected<bool, std::string> boolean(const Node& node) const;
    // Non-negative integer written without fraction or exponent that fits in 64 bits.
    std::expected<std::uint64_t, std::string> u64(const Node& node) const;
    std::expected<std::int64_t, std::string> i64(const Node& node) const;
    std::expected<std::uint32_t, std::string> u32(const Node& node) const;
    std::expected<std::uint8_t, std::string> u8(const Node& node) const;
    // Any JSON number.
    std::expected<double, std::string> f64(const Node& node) const;
    std::expected<std::vector<std::string>, std::string> strings(Node& node) const;
    // An array of any values, kept verbatim (chat histories).
    std::expected<std::vector<Ordered>, std::string> values(Node& node) const;

    // A JSON array read element by element; the first failure refuses the whole list.
    template <class T, class ReadOne>
    std::expected<std::vector<T>, std::string> list(Node& node, ReadOne&& read_one) const {
        if (node.kind != Node::Kind::Array) return std::unexpected(invalid_type(node, "a sequence"));
        std::vector<T> out;
        out.reserve(node.items.size());
        for (Node& item : node.items) {
            auto value = read_one(item);
            if (!value) return std::unexpected(std::move(value.error()));
            out.push_back(std::move(*value));
        }
        return out;
    }

    std::string_view context() const { return m_context; }

private:
    std::string_view m_context;
};

namespace detail {
template <class M>
struct MemberOf;
template <class T, class V>
struct MemberOf<V T::*> {
    using Record = T;
    using Value = V;
};
template <class V>
inline constexpr bool is_optional = false;
template <class V>
inline constexpr bool is_optional<std::optional<V>> = true;
template <class>
inline constexpr bool unsupported = false;
}  // namespace detail

// The conversions every record shares, chosen by the member's type; an
// optional member takes null as "none".
template <class V>
std::expected<V, std::string> read_as(const Reader& reader, Node& node) {
    if constexpr (std::is_same_v<V, std::string>) return reader.string(node);
    else if constexpr (std::is_same_v<V, bool>) return reader.boolean(node);
    else if constexpr (std::is_same_v<V, std::uint64_t>) return reader.u64(node);
    else if constexpr (std::is_same_v<V, std::uint32_t>) return reader.u32(node);
    else if constexpr (std::is_same_v<V, std::uint8_t>) return reader.u8(node);
    else if constexpr (std::is_same_v<V, std::int64_t>) return reader.i64(node);
    else if constexpr (std::is_same_v<V, double>) return reader.f64(node);
    else if constexpr (std::is_same_v<V, std::vector<std::string>>) return reader.strings(node);
    else if constexpr (std::is_same_v<V, std::vector<Ordered>>) return reader.values(node);
    else if constexpr (detail::is_optional<V>) {
        if (node.kind == Node::Kind::Null) return V{};
        auto value = read_as<typename V::value_type>(reader, node);
        if (!value) return std::unexpected(std::move(value.error()));
        return V(std::move(*value));
    } else {
        static_assert(detail::unsupported<V>, "no reader for this member type");
    }
}

// A Field reader storing the converted value in `Member`:
//   {"title", Presence::Required, json::member<&Session::title>}
template <auto Member>
std::expected<void, std::string> member(const Reader& reader, Node& node,
                                        typename detail::MemberOf<decltype(Member)>::Record& record) {
    auto value = read_as<typename detail::MemberOf<decltype(Member)>::Value>(reader, node);
    if (!value) return std::unexpected(std::move(value.error()));
    record.*Member = std::move(*value);
    return {};
}

// "struct Session with 10 elements", "struct Session with 6 to 10 elements"
std::string fmt_exact(std::string_view record_name, std::size_t count);
std::string fmt_range(std::string_view record_name, std::size_t low, std::size_t high);

enum class Presence { Required, Optional };

// One member of a record: its name, whether it must be present, and how its
// value is read into the record. Fields are listed in declaration order, which
// is also their position in the array form.
template <class T>
struct Field {
    std::string_view name;
    Presence presence;
    std::expected<void, std::string> (*read)(const Reader&, Node&, T&);
};

// Reads a record from its object form (members by name, any order, unknown
// members skipped, a repeated known member refused) or its array form
// (members by position). `record` starts at the defaults of the optional fields.
template <class T, std::size_t N>
std::expected<void, std::string> read_record(const Reader& reader, Node& node, const Field<T> (&fields)[N],
                                             std::string_view record_name, T& record) {
    std::size_t last_required = 0;
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i].presence == Presence::Required) last_required = i + 1;

    if (node.kind == Node::Kind::Array) {
        if (node.items.size() > N || node.items.size() < last_required) {
            std::string expected = last_required == N ? fmt_exact(record_name, N)
                                                      : fmt_range(record_name, last_required, N);
            return std::unexpected(reader.error_at(
                node, "invalid length " + std::to_string(node.items.size()) + ", expected " + expected));
        }
        for (std::size_t i = 0; i < node.items.size(); ++i)
            if (auto ok = fields[i].read(reader, node.items[i], record); !ok) return ok;
        return {};
    }
    if (node.kind != Node::Kind::Object)
        return std::unexpected(reader.invalid_type(node, "struct " + std::string(record_name)));

    bool seen[N] = {};
    for (std::size_t m = 0; m < node.keys.size(); ++m) {
        const std::string& key = node.keys[m];
        std::size_t i = 0;
        while (i < N && fields[i].name != key) ++i;
        if (i == N) continue;
        if (seen[i])
            return std::unexpected(reader.error_at(node.items[m], "duplicate field `" + key + "`"));
        seen[i] = true;
        if (auto ok = fields[i].read(reader, node.items[m], record); !ok) return ok;
    }
    for (std::size_t i = 0; i < N; ++i)
        if (!seen[i] && fields[i].presence == Presence::Required)
            return std::unexpected(reader.error_at(node, "missing field `" + std::string(fields[i].name) + "`"));
    return {};
}

// One record, starting from its defaults.
template <class T, std::size_t N>
std::expected<T, std::string> read_one(const Reader& reader, Node& node, const Field<T> (&fields)[N],
                                       std::string_view record_name) {
    T record{};
    if (auto ok = read_record(reader, node, fields, record_name, record); !ok)
        return std::unexpected(std::move(ok.error()));
    return record;
}

// A JSON array of records; the first bad element refuses the whole list.
template <class T, std::size_t N>
std::expected<std::vector<T>, std::string> read_records(const Reader& reader, Node& node, const Field<T> (&fields)[N],
                                                        std::string_view record_name) {
    return reader.list<T>(node, [&](Node& item) { return read_one(reader, item, fields, record_name); });
}

// Parses `text` and reads one record from it.
template <class T, std::size_t N>
std::expected<T, std::string> read_record_text(std::string_view text, const Field<T> (&fields)[N],
                                               std::string_view record_name, T record = {}) {
    auto node = parse(text);
    if (!node) return std::unexpected(std::move(node.error()));
    Reader reader(text);
    if (auto ok = read_record(reader, *node, fields, record_name, record); !ok)
        return std::unexpected(std::move(ok.error()));
    return record;
}

}  // namespace brisken::json
