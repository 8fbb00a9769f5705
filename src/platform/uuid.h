#pragma once
// Random version-4 UUIDs from the operating system's random source.
#include <array>
#include <cstdint>
#include <string>

namespace brisken::uuid {

using Bytes = std::array<std::uint8_t, 16>;

// 16 random bytes with the version (4) and variant (10xx) bits set.
Bytes v4();
// 32 lower-case hexadecimal digits, no hyphens.
std::string simple(const Bytes& id);
// 8-4-4-4-12 lower-case form.
std::string hyphenated(const Bytes& id);

}  // namespace brisken::uuid
