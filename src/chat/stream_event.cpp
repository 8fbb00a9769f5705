/*
 * Validates one streamed event as a complete JSON document without building it, recording the raw
 * text spans of the few members a completion chunk needs. At the top level these are error, usage
 * and choices; in the first choice, finish_reason and delta; inside that delta, reasoning,
 * reasoning_content, content and tool_calls. Scanner walks the text once by recursive descent,
 * passing a Where tag down so that member_place knows which keys to keep at each level; values
 * anywhere else are checked and skipped. scan_stream_event hands the fields back only when the
 * whole text is valid, and json_string_value later decodes a kept string span.
 */
#include "chat/stream_event.h"

#include <cstdint>

#include "platform/json.h"
#include "platform/text.h"

namespace brisken {
namespace {

// Deeper documents are refused rather than followed.
constexpr int max_depth = 512;
// Written without an exponent, no number of up to 308 digits passes the
// largest double.
constexpr std::size_t max_plain_integer_digits = 308;

// Where a value sits, for the few places whose members are kept.
enum class Where { Elsewhere, Top, Choices, FirstChoice, Delta };

// Returns -1 for any byte that is not a hexadecimal digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Scanner {
public:
    Scanner(std::string_view text, StreamEventFields& fields) : m_text(text), m_fields(fields) {}

    // Whitespace is allowed around the top value, but any other byte after it fails the document,
    // so "{} x" is refused.
    bool document() {
        skip_space();
        std::string_view ignored;
        if (!value(Where::Top, 0, ignored)) return false;
        skip_space();
        return m_pos == m_text.size();
    }

private:
    bool at_end() const { return m_pos >= m_text.size(); }
    // Does no bounds check; every caller tests at_end first.
    char peek() const { return m_text[m_pos]; }

    void skip_space() {
        while (!at_end()) {
            const char c = peek();
            // Only the four JSON whitespace bytes are skipped.
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++m_pos;
        }
    }

    // Dispatches on the first byte, and any byte that is not a structural or literal start is
    // handed to number, which refuses it. Depth rises only when entering an object or array. On
    // success, span covers exactly the value's text, including quotes or brackets, which is the
    // form kept fields store.
    bool value(Where where, int depth, std::string_view& span) {
        if (at_end()) return false;
        const std::size_t start = m_pos;
        bool ok = false;
        switch (peek()) {
        case '{': ok = object(where, depth + 1); break;
        case '[': ok = array(where, depth + 1); break;
        case '"': ok = string(); break;
        case 't': ok = literal("true"); break;
        case 'f': ok = literal("false"); break;
        case 'n': ok = literal("null"); break;
        default: ok = number(); break;
        }
        if (ok) span = m_text.substr(start, m_pos - start);
        return ok;
    }

    // Where the member `key` of an object found at `where` sits, and which
    // field (if any) keeps its text. Starting a kept member again forgets
    // what its earlier occurrence left below it: the last occurrence counts.
    std::pair<Where, std::optional<std::string_view>*> member_place(Where where, std::string_view key) {
        StreamEventFields& f = m_fields;
        switch (where) {
        case Where::Top:
            // error and usage have nothing kept beneath them, so a repeated one needs no reset;
            // the later span simply overwrites the earlier one.
            if (key == "error") return {Where::Elsewhere, &f.error};
            if (key == "usage") return {Where::Elsewhere, &f.usage};
            if (key == "choices") {
                forget_choices();
                return {Where::Choices, &f.choices};
            }
            break;
        case Where::FirstChoice:
            if (key == "finish_reason") return {Where::Elsewhere, &f.finish_reason};
            if (key == "delta") {
                forget_delta();
                return {Where::Delta, &f.delta};
            }
            break;
        case Where::Delta:
            if (key == "reasoning") return {Where::Elsewhere, &f.reasoning};
            if (key == "reasoning_content") return {Where::Elsewhere, &f.reasoning_content};
            if (key == "content") return {Where::Elsewhere, &f.content};
            if (key == "tool_calls") return {Where::Elsewhere, &f.tool_calls};
            break;
        default: break;
        }
        // Every other key, and every key at an unlisted place, keeps nothing, and its value is
        // scanned as Elsewhere so nothing below it is kept either.
        return {Where::Elsewhere, nullptr};
    }

    // Clears the delta's object flag and its four fields. The delta span itself is reset by
    // forget_choices or overwritten once the new value has been scanned.
    void forget_delta() {
        StreamEventFields& f = m_fields;
        f.delta_is_object = false;
        f.reasoning.reset();
        f.reasoning_content.reset();
        f.content.reset();
        f.tool_calls.reset();
    }

    // Clears everything found under choices, including the delta's contents through forget_delta.
    void forget_choices() {
        StreamEventFields& f = m_fields;
        f.choices_has_element = false;
        f.first_choice_is_object = false;
        f.finish_reason.reset();
        f.delta.reset();
        forget_delta();
    }

    // Flags are set on entry, before the members are read. If the object later fails, the whole
    // scan fails and scan_stream_event discards the fields, so a partial flag never escapes.
    bool object(Where where, int depth) {
        if (depth > max_depth) return false;
        if (where == Where::Top) m_fields.is_object = true;
        if (where == Where::FirstChoice) m_fields.first_choice_is_object = true;
        if (where == Where::Delta) m_fields.delta_is_object = true;
        ++m_pos;  // '{'
        skip_space();
        if (!at_end() && peek() == '}') {
            ++m_pos;
            return true;
        }
        while (true) {
            // Keys must be strings. A trailing comma, as in {"a":1,}, fails here because the byte
            // after the comma is '}'.
            if (at_end() || peek() != '"') return false;
            const std::size_t key_start = m_pos;
            if (!string()) return false;
            // Kept keys hold no escapes; a key written with escapes is
            // compared after decoding, as a parsed value would.
            std::string_view key = m_text.substr(key_start + 1, m_pos - key_start - 2);
            std::string decoded;
            if (key.find('\\') != std::string_view::npos) {
                // json_string_value is given the span with its quotes.
                decoded = json_string_value(m_text.substr(key_start, m_pos - key_start)).value_or("");
                key = decoded;
            }
            skip_space();
            if (at_end() || peek() != ':') return false;
            ++m_pos;
            skip_space();
            // The child's place is chosen from the decoded key before its value is scanned, so
            // resets of choices or delta happen before the new value fills any fields.
            const auto [child, kept] = member_place(where, key);
            std::string_view span;
            if (!value(child, depth, span)) return false;
            // A span is stored only after its value has scanned fully, and a duplicate key
            // overwrites the earlier span.
            if (kept) *kept = span;
            skip_space();
            if (at_end()) return false;
            if (peek() == ',') {
                ++m_pos;
                skip_space();
                continue;
            }
            if (peek() != '}') return false;
            ++m_pos;
            return true;
        }
    }

    // Only index 0 of a top-level choices array is scanned as FirstChoice; later choices are
    // validated but keep nothing. choices_has_element is set even when that first element is not
    // an object.
    bool array(Where where, int depth) {
        if (depth > max_depth) return false;
        ++m_pos;  // '['
        skip_space();
        if (!at_end() && peek() == ']') {
            ++m_pos;
            return true;
        }
        for (std::size_t index = 0;; ++index) {
            Where child = Where::Elsewhere;
            if (where == Where::Choices && index == 0) {
                m_fields.choices_has_element = true;
                child = Where::FirstChoice;
            }
            std::string_view span;
            if (!value(child, depth, span)) return false;
            skip_space();
            if (at_end()) return false;
            if (peek() == ',') {
                ++m_pos;
                skip_space();
                continue;
            }
            // A trailing comma, as in [1,], fails because value then sees ']' and number refuses
            // it.
            if (peek() != ']') return false;
            ++m_pos;
            return true;
        }
    }

    bool literal(std::string_view word) {
        // substr clamps at the end, so a cut-off "tru" fails. A following letter, as in "truex",
        // is caught by the caller's separator test instead.
        if (m_text.substr(m_pos, word.size()) != word) return false;
        m_pos += word.size();
        return true;
    }

    bool digits() {
        const std::size_t start = m_pos;
        while (!at_end() && peek() >= '0' && peek() <= '9') ++m_pos;
        return m_pos > start;
    }

    // JSON number grammar: an optional minus, then 0 or a non-zero digit with more digits, an
    // optional fraction with at least one digit, and an optional exponent with optional sign and
    // at least one digit. "01" stops after the 0 and the caller then fails on '1', while a leading
    // '+' or a bare '.' fails here.
    bool number() {
        const std::size_t start = m_pos;
        if (!at_end() && peek() == '-') ++m_pos;
        if (at_end()) return false;
        const std::size_t integer_start = m_pos;
        if (peek() == '0') {
            ++m_pos;
        } else if (peek() >= '1' && peek() <= '9') {
            digits();
        } else {
            return false;
        }
        // The minus sign is not counted among the integer digits.
        const std::size_t integer_digits = m_pos - integer_start;
        if (!at_end() && peek() == '.') {
            ++m_pos;
            if (!digits()) return false;
        }
        bool exponent = false;
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            exponent = true;
            ++m_pos;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++m_pos;
            if (!digits()) return false;
        }
        // The general parser refuses a number beyond the range of a double
        // (1e400). Only an exponent or a very long integer part can get there,
        // and those rare numbers are checked by the parser itself.
        if (exponent || integer_digits > max_plain_integer_digits)
            return json::parse_value(m_text.substr(start, m_pos - start)).has_value();
        return true;
    }

    // Reads exactly four hex digits at m_pos, advancing only on success. The size check comes
    // first, so no read passes the end.
    std::optional<unsigned> hex4() {
        if (m_text.size() - m_pos < 4) return std::nullopt;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit(m_text[m_pos + i]);
            if (digit < 0) return std::nullopt;
            value = value << 4 | static_cast<unsigned>(digit);
        }
        m_pos += 4;
        return value;
    }

    bool escape() {
        ++m_pos;  // '\\'
        if (at_end()) return false;
        const char c = peek();
        ++m_pos;
        switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': return true;
        case 'u': {
            const auto unit = hex4();
            if (!unit) return false;
            if (*unit >= 0xDC00 && *unit <= 0xDFFF) return false;  // a low surrogate alone
            if (*unit < 0xD800 || *unit > 0xDBFF) return true;
            if (m_text.substr(m_pos, 2) != "\\u") return false;
            m_pos += 2;
            const auto low = hex4();
            return low && *low >= 0xDC00 && *low <= 0xDFFF;
        }
        default: return false;
        }
    }

    // One UTF-8 sequence of two to four bytes (no overlong form, no surrogate).
    bool multibyte() {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(m_text[m_pos + i]); };
        const auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
            return m_pos + i < m_text.size() && byte(i) >= low && byte(i) <= high;
        };
        // Called only when not at end, so byte(0) is in range, and each continuation check tests
        // the bound itself.
        const unsigned char lead = byte(0);
        std::size_t length = 0;
        // The ranges are those of well-formed UTF-8. After E0 the second byte must be at least A0
        // (no overlong form); after ED at most 9F (no surrogate); after F0 at least 90; after F4
        // at most 8F. E0 and ED are tested before the general E1–EF branch, and leads 80–C1 or
        // F5–FF leave length 0 and fail.
        if (lead >= 0xC2 && lead <= 0xDF)
            length = continuation(1) ? 2 : 0;
        else if (lead == 0xE0)
            length = continuation(1, 0xA0) && continuation(2) ? 3 : 0;
        else if (lead == 0xED)
            length = continuation(1, 0x80, 0x9F) && continuation(2) ? 3 : 0;
        else if (lead >= 0xE1 && lead <= 0xEF)
            length = continuation(1) && continuation(2) ? 3 : 0;
        else if (lead == 0xF0)
            length = continuation(1, 0x90) && continuation(2) && continuation(3) ? 4 : 0;
        else if (lead >= 0xF1 && lead <= 0xF3)
            length = continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
        else if (lead == 0xF4)
            length = continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
        m_pos += length;
        return length > 0;
    }

    // The inner loop skips plain ASCII and stops on a control byte, quote, backslash or any byte
    // of 0x80 or more; the branches below handle one sequence at a time. An unterminated string
    // fails at the end of the text.
    bool string() {
        ++m_pos;  // '"'
        while (true) {
            while (!at_end()) {
                const auto c = static_cast<unsigned char>(peek());
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
                ++m_pos;
            }
            if (at_end()) return false;
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c == '\\') {
                if (!escape()) return false;
            } else if (c >= 0x80) {
                if (!multibyte()) return false;
            } else {
                return false;  // a raw control character
            }
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    StreamEventFields& m_fields;
};

// Folds up to four characters as hex digits, most significant first, so "00e9" gives 0xE9.
unsigned read_hex4(std::string_view text) {
    unsigned value = 0;
    for (char c : text.substr(0, 4)) value = value << 4 | static_cast<unsigned>(hex_digit(c));
    return value;
}

}  // namespace

// fields is filled during the scan but returned only when the document is valid; otherwise nothing
// comes back, even if some fields were set.
std::optional<StreamEventFields> scan_stream_event(std::string_view text) {
    StreamEventFields fields;
    Scanner scanner(text, fields);
    if (!scanner.document()) return std::nullopt;
    return fields;
}

std::optional<std::string> json_string_value(std::string_view raw) {
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
    const std::string_view body = raw.substr(1, raw.size() - 2);
    if (body.find('\\') == std::string_view::npos) return std::string(body);
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            out.push_back(body[i]);
            continue;
        }
        // A backslash at the very end of the body gives no value.
        if (++i >= body.size()) return std::nullopt;
        switch (body[i]) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            // At least five bytes must remain from i: the 'u' and its four digits.
            if (body.size() - i < 5) return std::nullopt;
            char32_t code = read_hex4(body.substr(i + 1));
            i += 4;
            // After i += 4, i sits on the last digit, so a following pair needs seven bytes from
            // i: that digit, the backslash, the 'u' and four more digits.
            if (code >= 0xD800 && code <= 0xDBFF && body.size() - i >= 7 && body.substr(i + 1, 2) == "\\u") {
                const char32_t low = read_hex4(body.substr(i + 3));
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            text::append_code_point(out, code);
            break;
        }
        default: out.push_back(body[i]); break;  // '"', '\\', '/'
        }
    }
    return out;
}

}  // namespace brisken
