/*
 * Produces random 16-byte identifiers and formats them as lower-case hexadecimal. v4 fills the
 * array from the getrandom system call, reads /dev/urandom when that fails, and aborts the process
 * when both fail. It then sets the version and variant bits. simple and hyphenated turn any 16
 * bytes into two digits per byte, and hyphenated also adds group separators.
 */
#include "platform/uuid.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brisken::uuid {

namespace {

bool fill_from_getrandom(Bytes& bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            // A signal cut the call short, so it is retried instead of falling back.
            if (errno == EINTR) continue;
            return false;  // ENOSYS on old kernels, or a seccomp filter
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

bool fill_from_urandom(Bytes& bytes) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        // End of file or a read error stops the loop, and the size check at the end then reports
        // failure.
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return filled == bytes.size();
}

constexpr char hex_digits[] = "0123456789abcdef";

void append_hex(std::string& out, std::uint8_t byte) {
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0xF];
}

}  // namespace

Bytes v4() {
    Bytes bytes{};
    if (!fill_from_getrandom(bytes) && !fill_from_urandom(bytes)) {
        // Identifiers from a predictable source would collide across processes;
        // a system without any random source cannot run us safely.
        std::fputs("brisken: no source of random bytes (getrandom and /dev/urandom failed)\n", stderr);
        std::abort();
    }
    // The high nibble of byte 6 becomes 4, the version: 0xFF becomes 0x4F.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // Byte 8 keeps its low six bits under the bits 10: 0xFF becomes 0xBF and 0x00 becomes 0x80.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

std::string simple(const Bytes& id) {
    std::string out;
    out.reserve(32);
    for (std::uint8_t byte : id) append_hex(out, byte);
    return out;
}

std::string hyphenated(const Bytes& id) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < id.size(); ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        append_hex(out, id[i]);
    }
    return out;
}

}  // namespace brisken::uuid
