/*
 * Byte-level UTF-8 helpers built around one check, valid_sequence_length, which tests a single
 * sequence against the well-formed ranges and reports how many bytes an ill-formed one spans.
 * is_valid_utf8, decode_lossy and next_code_point build on it. The counting and cutting helpers
 * only ask whether a byte is a continuation byte (10xxxxxx), so they assume valid input. The
 * trimming helpers decode through next_code_point and so tolerate ill-formed bytes.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstdint>

namespace brisken::text {
namespace {

// Length of the well-formed UTF-8 sequence at `pos`, or 0 when the bytes there
// do not start one. Follows the table of well-formed sequences (no overlongs,
// no surrogates, nothing above U+10FFFF).
std::size_t valid_sequence_length(std::string_view s, std::size_t pos, std::size_t* maximal_subpart) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = byte(pos);
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    // Only the first continuation byte has narrowed bounds; later ones take 80..BF. E0 needs
    // A0..BF (no overlongs), ED needs 80..9F (no surrogates), F0 needs 90..BF and F4 needs 80..8F
    // (nothing above U+10FFFF).
    std::uint8_t low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        // C0, C1, F5..FF and a bare continuation byte never begin a sequence, so the invalid part
        // is that one byte.
        if (maximal_subpart) *maximal_subpart = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (pos + i >= s.size()) break;
        const std::uint8_t b = byte(pos + i);
        const std::uint8_t lo = i == 1 ? low : 0x80;
        const std::uint8_t hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi) break;
    }
    // The loop only passes `need` when every continuation byte was in range. Otherwise `i` counts
    // the lead byte plus the good continuation bytes; E2 82 41 stops at i == 2, so the subpart is
    // two bytes and 41 is read afresh.
    if (i > need) return need + 1;
    if (maximal_subpart) *maximal_subpart = i;
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Runs of ASCII are the common case; skip them eight at a time.
        while (pos + 8 <= bytes.size()) {
            std::uint64_t block;
            // Any byte with its top bit set makes the block non-ASCII; the per-sequence check then
            // resumes at the start of that block.
            std::copy_n(bytes.data() + pos, 8, reinterpret_cast<char*>(&block));
            if (block & 0x8080808080808080ull) break;
            pos += 8;
        }
        if (pos >= bytes.size()) break;
        const std::size_t len = valid_sequence_length(bytes, pos, nullptr);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::string decode_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t subpart = 1;
        const std::size_t len = valid_sequence_length(bytes, pos, &subpart);
        if (len) {
            out.append(bytes.substr(pos, len));
            pos += len;
        } else {
            out.append(replacement_character);
            // Skipping exactly the maximal subpart gives one U+FFFD for a truncated sequence but
            // one per stray byte; E2 82 41 becomes U+FFFD followed by 'A'.
            pos += subpart;
        }
    }
    return out;
}

char32_t next_code_point(std::string_view s, std::size_t& pos) {
    // Callers may hand in text that is not valid UTF-8 (trimming a child's
    // output, say): an ill-formed sequence reads as U+FFFD and never past the end.
    std::size_t subpart = 1;
    const std::size_t len = valid_sequence_length(s, pos, &subpart);
    if (len == 0) {
        pos += subpart;
        return 0xFFFD;
    }
    // Keeps the payload bits of the lead byte and six bits of each continuation byte; E2 82 AC
    // gives (2 << 12) | (2 << 6) | 0x2C = U+20AC.
    const auto b0 = static_cast<std::uint8_t>(s[pos]);
    auto cont = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[pos + i]) & 0x3F); };
    char32_t c;
    switch (len) {
        case 1: c = b0; break;
        case 2: c = (char32_t(b0 & 0x1F) << 6) | cont(1); break;
        case 3: c = (char32_t(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2); break;
        default: c = (char32_t(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3); break;
    }
    pos += len;
    return c;
}

void append_code_point(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::size_t count_chars(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<std::uint8_t>(c) & 0xC0) != 0x80; }));
}

// Stops at the lead byte of character max_chars + 1, dropping it and all after it; zero gives an
// empty view, and shorter text comes back whole.
std::string_view cut_chars(std::string_view utf8, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<std::uint8_t>(utf8[i]) & 0xC0) != 0x80) {
            if (chars == max_chars) return utf8.substr(0, i);
            ++chars;
        }
    }
    return utf8;
}

// utf8[end] exists because the size exceeds max_bytes. Backing over continuation bytes drops the
// character that would be split; "aé" (61 C3 A9) with max_bytes 2 backs from A9 to C3 and returns
// "a".
std::string_view cut_bytes_at_char_boundary(std::string_view utf8, std::size_t max_bytes) {
    if (utf8.size() <= max_bytes) return utf8;
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<std::uint8_t>(utf8[end]) & 0xC0) == 0x80) --end;
    return utf8.substr(0, end);
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_start(std::string_view utf8) {
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        std::size_t next = pos;
        if (!is_white_space(next_code_point(utf8, next))) break;
        pos = next;
    }
    return utf8.substr(pos);
}

std::string_view trim_end(std::string_view utf8) {
    std::size_t end = utf8.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<std::uint8_t>(utf8[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        if (!is_white_space(next_code_point(utf8, pos))) break;
        end = start;
    }
    return utf8.substr(0, end);
}

std::string_view trim(std::string_view utf8) { return trim_end(trim_start(utf8)); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace brisken::text
