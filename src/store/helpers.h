#pragma once
// Small pure helpers shared across the system.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace brisken {

// Wall-clock milliseconds since the Unix epoch; 0 before it.
__extension__ typedef unsigned __int128 Millis;
Millis now_millis();
// 64-bit FNV-1a as 16 lower-case hex digits.
std::string fnv1a_hex(std::string_view bytes);
std::uint64_t fnv1a(std::string_view bytes);
// RFC 4648 Base64, padded, no line breaks.
std::string base64_encode(std::string_view bytes);
// png, jpg, jpeg, gif, webp (ASCII case-insensitive) as the last component's extension.
bool is_image_path(const std::filesystem::path& path);

// The extension of the last component, ASCII lower-cased: after its last ".",
// unless that "." is the component's first character; ".." has none.
std::string lower_extension(const std::filesystem::path& path);

}  // namespace brisken
