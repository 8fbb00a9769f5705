/*
 * Turns a file-operation Entry into the one-line marker that leads a tool's answer, and reads such
 * markers back out of text. Writing builds an ordered compact JSON object behind the marker
 * prefix. Reading finds the prefix, cuts out exactly one JSON value with value_end, and hands it
 * to the record reader with the entry_fields table, so any text after the value is ignored.
 * Operation names map both ways through the single op_names table, so a new EntryOp needs a row
 * there. Backup markers are searched line by line, and the first complete one wins.
 */
#include "tools/file_journal.h"

#include <array>
#include <utility>

#include "platform/json.h"
#include "platform/text.h"

namespace brisken {

namespace stdfs = std::filesystem;

namespace {

// Both directions of the name mapping use this table. An op without a row here is written with an
// empty name and can never be read back.
constexpr std::array<std::pair<EntryOp, std::string_view>, 5> op_names{{
    {EntryOp::Mkdir, "mkdir"},
    {EntryOp::Move, "move"},
    {EntryOp::Copy, "copy"},
    {EntryOp::Trash, "trash"},
    {EntryOp::Organize, "organize"},
}};

// Paths are kept as raw bytes, and only UTF-8 ones can go into JSON text, so entry_marker checks
// each path with this first.
bool valid_path(const stdfs::path& path) { return text::is_valid_utf8(path.native()); }

// The end of the JSON value that begins at `pos`: balanced brackets outside
// strings for arrays and objects, the closing quote for a string, the next
// delimiter for a scalar. Validity is left to the parser.
std::size_t value_end(std::string_view text, std::size_t pos) {
    // Past the end the value is empty, so read_entry then cuts a zero-length substring.
    if (pos >= text.size()) return pos;
    const char first = text[pos];
    // A scalar ends at the first delimiter. For example, in `true}` the search stops at the brace
    // and gives the four bytes before it.
    if (first != '{' && first != '[' && first != '"') {
        std::size_t end = text.find_first_of(",]} \t\r\n", pos);
        return end == std::string_view::npos ? text.size() : end;
    }
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = pos; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // A backslash skips the byte after it, so an escaped quote never ends the string.
            if (c == '\\') ++i;
            else if (c == '"') {
                in_string = false;
                // Only a top-level string ends at its closing quote. Strings nested inside
                // brackets just toggle the state.
                if (depth == 0) return i + 1;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // For {"a":[1]} the depth goes 1, 2, 1, 0, and the end is just after the final brace.
            // Brackets inside strings are never counted.
            if (--depth == 0) return i + 1;
        }
    }
    // An unclosed value takes the rest of the text.
    return text.size();
}

std::expected<void, std::string> read_op(const json::Reader& reader, json::Node& node, Entry& entry) {
    auto name = reader.string(node);
    if (!name) return std::unexpected(name.error());
    auto op = entry_op_from_name(*name);
    // Any name missing from op_names is rejected, with an error placed at the node.
    if (!op) return std::unexpected(reader.error_at(node, "unknown variant"));
    entry.op = *op;
    return {};
}

std::expected<void, std::string> read_path_into(const json::Reader& reader, json::Node& node, stdfs::path& out) {
    auto text = reader.string(node);
    if (!text) return std::unexpected(text.error());
    out = stdfs::path(std::move(*text));
    return {};
}

// Field table for read_record_text. op, from, to and stamp must be present. created_dirs and count
// may be absent and then keep the Entry defaults (empty, 0), which are exactly the values
// entry_marker leaves out.
constexpr json::Field<Entry> entry_fields[] = {
    {"op", json::Presence::Required, read_op},
    {"from", json::Presence::Required,
     [](const json::Reader& r, json::Node& n, Entry& e) { return read_path_into(r, n, e.from); }},
    {"to", json::Presence::Required,
     [](const json::Reader& r, json::Node& n, Entry& e) { return read_path_into(r, n, e.to); }},
    {"created_dirs", json::Presence::Optional,
     [](const json::Reader& r, json::Node& n, Entry& e) -> std::expected<void, std::string> {
         auto texts = r.strings(n);
         if (!texts) return std::unexpected(texts.error());
         e.created_dirs.assign(texts->begin(), texts->end());
         return {};
     }},
    {"stamp", json::Presence::Required,
     [](const json::Reader& r, json::Node& n, Entry& e) -> std::expected<void, std::string> {
         auto value = r.u64(n);
         if (!value) return std::unexpected(value.error());
         e.stamp = *value;
         return {};
     }},
    {"count", json::Presence::Optional,
     [](const json::Reader& r, json::Node& n, Entry& e) -> std::expected<void, std::string> {
         auto value = r.u64(n);
         if (!value) return std::unexpected(value.error());
         e.count = *value;
         return {};
     }},
};

}  // namespace

std::string_view entry_op_name(EntryOp op) {
    for (const auto& [value, name] : op_names)
        if (value == op) return name;
    // Reached only for a value without a row in op_names.
    return {};
}

std::optional<EntryOp> entry_op_from_name(std::string_view name) {
    for (const auto& [value, text] : op_names)
        if (text == name) return value;
    return std::nullopt;
}

std::string entry_marker(const Entry& entry) {
    // One non-UTF-8 path among from, to or created_dirs empties the whole body, so the marker is
    // just the prefix and the closing bracket.
    bool writable = valid_path(entry.from) && valid_path(entry.to);
    for (const stdfs::path& dir : entry.created_dirs) writable = writable && valid_path(dir);
    std::string body;
    if (writable) {
        json::Ordered record = json::Ordered::object();
        record["op"] = entry_op_name(entry.op);
        record["from"] = entry.from.native();
        record["to"] = entry.to.native();
        // Left out when empty, and reading the marker back restores the same empty default.
        if (!entry.created_dirs.empty()) {
            json::Ordered dirs = json::Ordered::array();
            for (const stdfs::path& dir : entry.created_dirs) dirs.push_back(dir.native());
            record["created_dirs"] = std::move(dirs);
        }
        record["stamp"] = entry.stamp;
        // Zero is left out, and the reader's default gives zero back.
        if (entry.count != 0) record["count"] = entry.count;
        body = json::dump_compact(record);
    }
    return std::string(entry_marker_prefix) + body + "]";
}

std::optional<Entry> read_entry(std::string_view text) {
    std::size_t start = 0;
    // Only the four JSON white space bytes are skipped before the value.
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' ||
                                   text[start] == '\n'))
        ++start;
    // value_end limits the parse to one value, so the marker's closing bracket and the sentence
    // that follows it stay outside.
    const std::string_view value = text.substr(start, value_end(text, start) - start);
    auto entry = json::read_record_text<Entry>(value, entry_fields, "Entry");
    if (!entry) return std::nullopt;
    return std::move(*entry);
}

std::optional<Entry> entry_of_line(std::string_view line) {
    // Only the first occurrence counts, and anything before the prefix is ignored.
    const std::size_t at = line.find(entry_marker_prefix);
    if (at == std::string_view::npos) return std::nullopt;
    return read_entry(line.substr(at + entry_marker_prefix.size()));
}

std::vector<std::string_view> marker_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Only a line that ended with a line feed loses a trailing carriage return. A final line
        // without a line feed keeps it. A trailing line feed adds no empty last line, and empty
        // text gives no lines.
        if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

std::optional<BackupMarker> parse_backup_marker(std::string_view text) {
    constexpr std::string_view open = "[BACKUP:";
    constexpr std::string_view separator = "|TARGET:";
    // A line with the opening but no closing bracket or no separator is skipped, and the search
    // goes on. The first match returns. The close is the first bracket after the opening, and the
    // split is at the first separator. For example, [BACKUP:a|TARGET:b] gives backup a and target
    // b.
    for (std::string_view line : marker_lines(text)) {
        const std::size_t at = line.find(open);
        if (at == std::string_view::npos) continue;
        const std::string_view rest = line.substr(at + open.size());
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) continue;
        const std::string_view inside = rest.substr(0, close);
        const std::size_t split = inside.find(separator);
        if (split == std::string_view::npos) continue;
        return BackupMarker{std::string(inside.substr(0, split)), std::string(inside.substr(split + separator.size()))};
    }
    return std::nullopt;
}

}  // namespace brisken
