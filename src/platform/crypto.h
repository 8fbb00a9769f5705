#pragma once
// SHA-256 over OpenSSL, in one place: the file checks, deliverable fingerprints
// and download verification all compare lower-case hexadecimal digests.
#include <memory>
#include <string>
#include <string_view>

namespace brisken::crypto {

// Fed piece by piece, for files read in blocks.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace brisken::crypto
