/*
 * Each mapping takes one of two paths. Pure-ASCII text is mapped byte by byte. Any other text is
 * decoded with replacement, converted to an ICU string and mapped with the root locale or default
 * folding. The result is then encoded back to UTF-8.
 */
#include "tools/case_map.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "platform/text.h"

namespace brisken {
namespace {

// Any byte at or above 0x80 sends the text down the ICU path, so invalid UTF-8 is always decoded
// there.
bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString from_text(std::string_view text) {
    // Invalid sequences are replaced before fromUTF8 sees the text. The size is cast to int32_t
    // because ICU lengths use that type.
    const std::string valid = text::decode_lossy(text);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
}

}  // namespace

std::string lower_full(std::string_view text) {
    if (is_ascii(text)) return text::ascii_lower(text);  // most names; no ICU round trip
    return to_utf8(from_text(text).toLower(icu::Locale::getRoot()));
}

std::string upper_full(std::string_view text) {
    // Only a–z are mapped; every other byte is kept as it is.
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return to_utf8(from_text(text).toUpper(icu::Locale::getRoot()));
}

std::string fold_case(std::string_view text) {
    if (is_ascii(text)) return text::ascii_lower(text);
    return to_utf8(from_text(text).foldCase());
}

}  // namespace brisken
