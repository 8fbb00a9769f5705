/*
 * Holds pure helpers with no shared state: a millisecond wall clock, 64-bit FNV-1a hashing with a
 * hex form, padded Base64 encoding, and extension parsing. lower_extension reads the last path
 * component through last_file_name, and is_image_path compares its result against a fixed list.
 */
#include "store/helpers.h"

#include <array>
#include <chrono>
#include <optional>

#include "platform/text.h"

namespace brisken {

namespace {

// A 128-bit count so that seconds times 1000 cannot overflow; __extension__ keeps pedantic builds
// from warning about __int128.
__extension__ using Millis = unsigned __int128;

// The standard 64-bit FNV offset basis and prime.
constexpr std::uint64_t fnv_offset_basis = 14695981039346656037ull;
constexpr std::uint64_t fnv_prime = 1099511628211ull;

constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Compared with lower_extension's output, so the entries are lower-case and have no dot.
constexpr std::array<std::string_view, 5> image_extensions = {"png", "jpg", "jpeg", "gif", "webp"};

// The last component's name, read the way the path's components are: empty
// pieces and "." pieces are no components, and ".." has no name.
std::optional<std::string_view> last_file_name(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t start = 0;
    // Using <= visits the piece after the last '/', so "a/b" ends on "b"; "a/b/./" gives "b";
    // "dir/.." and "" give no name.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".") last = piece;
        start = end + 1;
    }
    if (!last || *last == "..") return std::nullopt;
    return last;
}

}  // namespace

Millis now_millis() {
    using namespace std::chrono;
    auto since_epoch = system_clock::now().time_since_epoch();
    // A clock set before the epoch reads as 0.
    if (since_epoch.count() < 0) return 0;
    // Whole seconds first, so a clock with a coarse or fine period rounds the same way.
    auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    auto millis = duration_cast<milliseconds>(since_epoch - seconds);
    // For 1.2345 s since the epoch: seconds 1, milliseconds 234 (truncated), result 1234.
    return static_cast<Millis>(seconds.count()) * 1000u + static_cast<Millis>(millis.count());
}

// Xor, then multiply for each byte (the 1a order); unsigned arithmetic wraps modulo 2^64; empty
// input returns the offset basis.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = fnv_offset_basis;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= fnv_prime;
    }
    return hash;
}

std::string fnv1a_hex(std::string_view bytes) {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::uint64_t hash = fnv1a(bytes);
    std::string out(16, '0');
    // Filled from the right, one nibble at a time, so leading zeros are kept and the result is
    // always 16 digits.
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[hash & 0xF];
        hash >>= 4;
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // The exact padded length: 4 input bytes reserve (6/3)*4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                              (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        out += base64_alphabet[(group >> 18) & 0x3F];
        out += base64_alphabet[(group >> 12) & 0x3F];
        out += base64_alphabet[(group >> 6) & 0x3F];
        out += base64_alphabet[group & 0x3F];
    }
    // One or two bytes remain: "M" encodes to "TQ==" and "Ma" to "TWE=".
    std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    std::uint32_t group = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) group |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += base64_alphabet[(group >> 18) & 0x3F];
    out += base64_alphabet[(group >> 12) & 0x3F];
    out += rest == 2 ? base64_alphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
    return out;
}

// Splits the path's native string on '/'. "archive.tar.GZ" gives "gz", while ".env", "name." and
// "dir/.." give "".
std::string lower_extension(const std::filesystem::path& path) {
    auto name = last_file_name(path.native());
    if (!name) return {};
    std::size_t dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return text::ascii_lower(name->substr(dot + 1));
}

bool is_image_path(const std::filesystem::path& path) {
    std::string extension = lower_extension(path);
    for (std::string_view candidate : image_extensions)
        if (extension == candidate) return true;
    return false;
}

}  // namespace brisken
