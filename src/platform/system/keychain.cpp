/*
 * Keeps one keychain source for the whole process behind a mutex. Callers get shared pointers, so
 * a source that has been replaced stays alive for anyone still using it. When no source is
 * installed, one shared source that finds nothing stands in.
 */
#include "platform/system/keychain.h"

#include <mutex>
#include <utility>

namespace brisken::sys {
namespace {

class NoKeychain final : public KeychainSource {
public:
    std::string find_password(std::string_view, std::string_view) override { return {}; }
};

std::mutex source_mutex;
std::shared_ptr<KeychainSource> current_source;  // guarded by source_mutex; null means NoKeychain

std::shared_ptr<KeychainSource> default_source() {
    static const auto none = std::make_shared<NoKeychain>();
    return none;
}

}  // namespace

std::shared_ptr<KeychainSource> keychain_source() {
    std::lock_guard guard(source_mutex);
    // A null current source maps to the single static NoKeychain, so neither function ever returns
    // null.
    return current_source ? current_source : default_source();
}

std::shared_ptr<KeychainSource> set_keychain_source(std::shared_ptr<KeychainSource> source) {
    std::lock_guard guard(source_mutex);
    auto previous = std::exchange(current_source, std::move(source));
    return previous ? previous : default_source();
}

}  // namespace brisken::sys
