#include "router/text_fold.h"

#include <unicode/uchar.h>

#include "platform/text.h"

namespace brisken {
namespace {

constexpr char32_t capital_sigma = 0x03A3;
constexpr char32_t capital_i_with_dot = 0x0130;

bool is_case_ignorable(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE); }
bool is_cased(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED); }

// The code point that ends just before byte `end` of valid UTF-8.
char32_t previous_code_point(std::string_view utf8, std::size_t& end) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, then moves end onto that
    // start, so repeated calls walk the text backwards. It requires end > 0.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    const char32_t c = text::next_code_point(utf8, pos);
    end = start;
    return c;
}

// Final_Sigma: a cased letter before (case-ignorable ones skipped), none after.
bool sigma_is_word_final(std::string_view utf8, std::size_t sigma_start, std::size_t sigma_end) {
    bool cased_before = false;
    // Case-ignorable code points such as apostrophes are skipped. The first other code point
    // decides the case, and reaching the start without finding one means there is no cased letter
    // before.
    for (std::size_t end = sigma_start; end > 0;) {
        const char32_t c = previous_code_point(utf8, end);
        if (is_case_ignorable(c)) continue;
        cased_before = is_cased(c);
        break;
    }
    if (!cased_before) return false;
    // A cased letter after the sigma, once ignorables are skipped, makes it medial; reaching the
    // end of the text makes it final.
    for (std::size_t pos = sigma_end; pos < utf8.size();) {
        const char32_t c = text::next_code_point(utf8, pos);
        if (is_case_ignorable(c)) continue;
        return !is_cased(c);
    }
    return true;
}

std::string lower_valid(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const unsigned char byte = static_cast<unsigned char>(utf8[pos]);
        if (byte < 0x80) {
            out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A')) : static_cast<char>(byte));
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        const char32_t c = text::next_code_point(utf8, pos);
        // u_tolower gives only one code point, so this mapping to two, "i" plus U+0307, is written
        // by hand and makes the output longer than the input.
        if (c == capital_i_with_dot) {
            out += "i\xCC\x87";  // i and U+0307 COMBINING DOT ABOVE
        } else if (c == capital_sigma) {
            // The test looks at the original input around the sigma's bytes [start, pos), not at
            // what has been written so far.
            text::append_code_point(out, sigma_is_word_final(utf8, start, pos) ? U'\u03C2' : U'\u03C3');
        } else {
            text::append_code_point(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
        }
    }
    return out;
}

}  // namespace

std::string lower_unicode(std::string_view text) {
    // The lossy decoding yields valid UTF-8, which lower_valid and previous_code_point rely on.
    if (text::is_valid_utf8(text)) return lower_valid(text);
    return lower_valid(text::decode_lossy(text));
}

std::string_view after_last_slash(std::string_view id) {
    const auto slash = id.rfind('/');
    // "a/b/c" gives "c".
    return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

std::string_view before_first_slash(std::string_view id) {
    const auto slash = id.find('/');
    return slash == std::string_view::npos ? id : id.substr(0, slash);
}

}  // namespace brisken
