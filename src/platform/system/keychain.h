#pragma once
// Linux stand-in for the macOS keychain (/usr/bin/security), the older home of
// the system's secrets. Covers: one lookup of a generic password by service and
// account. Does not cover: writing or deleting entries. Differs: Linux has no
// such store the system ever wrote to, so the default source finds nothing;
// tests install a source of their own to exercise the callers' logic.
#include <memory>
#include <string>
#include <string_view>

namespace brisken::sys {

class KeychainSource {
public:
    virtual ~KeychainSource() = default;
    // The raw bytes stored for (service, account), or an empty text when there
    // is no such entry or it cannot be read. Never fails.
    virtual std::string find_password(std::string_view service, std::string_view account) = 0;
};

// The source of this process; shared so that a caller may keep using it while
// another thread replaces it.
std::shared_ptr<KeychainSource> keychain_source();

// Installs `source` (nullptr restores the default) and returns the previous one.
std::shared_ptr<KeychainSource> set_keychain_source(std::shared_ptr<KeychainSource> source);

}  // namespace brisken::sys
