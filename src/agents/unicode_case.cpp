/*
 * Lower- and upper-cases text code point by code point through ICU, giving each code point its
 * full mapping, which may be several code points. to_lower first repairs the bytes, keeps ASCII
 * letters on a fast path and sends every other code point to append_mapped.
 */
#include "agents/unicode_case.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "platform/text.h"

namespace brisken::unicode_case {
namespace {

enum class Case { Lower, Upper };

void append_mapped(std::string& out, char32_t c, Case which) {
    UChar source[2];
    int32_t source_length = 0;
    // A code point becomes one or two UTF-16 units, so two slots always suffice.
    U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
    // No single code point maps to more than three.
    UChar mapped[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = which == Case::Lower
                               ? u_strToLower(mapped, 8, source, source_length, "", &status)
                               : u_strToUpper(mapped, 8, source, source_length, "", &status);
    // On any ICU error the code point is copied as it is, so the output never loses a character.
    if (U_FAILURE(status)) {
        text::append_code_point(out, c);
        return;
    }
    for (int32_t i = 0; i < length;) {
        UChar32 unit;
        U16_NEXT(mapped, i, length, unit);
        text::append_code_point(out, static_cast<char32_t>(unit));
    }
}

}  // namespace

std::string valid_utf8(std::string_view bytes) { return text::decode_lossy(bytes); }

std::string to_lower(std::string_view utf8) {
    const std::string valid = valid_utf8(utf8);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t pos = 0; pos < valid.size();) {
        const auto byte = static_cast<unsigned char>(valid[pos]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte));
            ++pos;
            continue;
        }
        // next_code_point has to move pos past the whole sequence, since this loop only advances
        // it for ASCII.
        append_mapped(out, text::next_code_point(valid, pos), Case::Lower);
    }
    return out;
}

std::string to_upper(char32_t c) {
    std::string out;
    append_mapped(out, c, Case::Upper);
    return out;
}

bool is_uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }

}  // namespace brisken::unicode_case
