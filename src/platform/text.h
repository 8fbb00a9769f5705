#pragma once
// UTF-8 text helpers. Every text of the system is UTF-8; lengths that users see
// count code points, never bytes, and a cut never splits a character.
#include <cstddef>
#include <string>
#include <string_view>

namespace brisken::text {

inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";  // U+FFFD

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, one per maximal invalid subpart (the
// Unicode-recommended practice, as most decoders do).
std::string decode_lossy(std::string_view bytes);

// Number of code points of valid UTF-8.
std::size_t count_chars(std::string_view utf8);

// The first `max_chars` code points of valid UTF-8.
std::string_view cut_chars(std::string_view utf8, std::size_t max_chars);

// Cuts bytes at `max_bytes` without splitting a character.
std::string_view cut_bytes_at_char_boundary(std::string_view utf8, std::size_t max_bytes);

// Unicode White_Space at both ends (the property, not the ASCII subset).
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);
bool is_white_space(char32_t c);

std::string ascii_lower(std::string_view s);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Decodes the code point at `pos` and advances `pos`; an ill-formed sequence
// gives U+FFFD and advances past its maximal invalid subpart.
char32_t next_code_point(std::string_view utf8, std::size_t& pos);
void append_code_point(std::string& out, char32_t c);

}  // namespace brisken::text
