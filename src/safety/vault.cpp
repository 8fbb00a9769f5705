/*
 * Keeps the credential vault as a JSON object of strings on disk and serves the reads, writes and
 * deletions that the public functions expose. Every change goes through update_vault, which takes
 * the process mutex and then the flock on vault.lock, reads the current map, applies the change
 * and, only when the change asks for it, writes a whole new file and renames it over the old one.
 * vault_read refuses any file it cannot turn into a map of strings, so a damaged vault makes
 * writes fail instead of replacing its keys. vault_get takes only the process mutex and sees
 * whichever complete file the last rename left.
 */
#include "safety/vault.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/system/keychain.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "store/data_root.h"

namespace brisken {
namespace {

using VaultMap = std::map<std::string, std::string>;

// Guards every use of the vault file inside this process; taken before the flock.
std::mutex& vault_mutex() {
    // A function-local static is built on the first call, with thread-safe initialisation, so
    // every caller in the process shares this one mutex.
    static std::mutex mutex;
    return mutex;
}

// For example, ("Brisken Duzi GitHub", "github") gives the key "Brisken Duzi GitHub::github".
std::string vault_key(std::string_view service, std::string_view account) {
    return fmt::format("{}::{}", service, account);
}

// Both storing and reading pass through this, so a secret given as "  abc " is kept and returned
// as "abc".
std::string trimmed(std::string_view raw) { return std::string(text::trim(text::decode_lossy(raw))); }

// An empty file, or one holding only spaces, tabs and line ends, reads as an empty vault instead
// of a parse error; other blank characters such as a form feed still reach the parser.
bool is_json_blank(std::string_view content) {
    return content.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

std::string unreadable(std::string_view reason) {
    return fmt::format("Coffre-fort local illisible ({}) : écriture annulée pour ne pas écraser les clés existantes.",
                       reason);
}

// True only when access fails with ENOENT; a permission error or any other failure leaves it
// false, so vault_read reports the error instead of treating the vault as empty.
bool file_is_missing(const fs::Path& path) { return ::access(path.c_str(), F_OK) != 0 && errno == ENOENT; }

std::expected<VaultMap, std::string> vault_read(const fs::Path& path) {
    auto content = fs::read_file(path);
    if (!content) {
        // Only a vault that truly does not exist counts as empty; any other read failure stops the
        // caller, so no write can start from an empty map and drop existing keys.
        if (file_is_missing(path)) return VaultMap{};
        return std::unexpected(fmt::format(
            "Lecture du coffre-fort impossible ({}) : écriture annulée pour préserver les clés existantes.",
            content.error()));
    }
    if (is_json_blank(*content)) return VaultMap{};

    auto node = json::parse(*content);
    if (!node) return std::unexpected(unreadable(node.error()));
    const json::Reader reader(*content);
    if (node->kind != json::Node::Kind::Object) return std::unexpected(unreadable(reader.invalid_type(*node, "a map")));
    VaultMap map;
    for (std::size_t i = 0; i < node->keys.size(); ++i) {
        json::Node& value = node->items[i];
        if (value.kind != json::Node::Kind::String)
            return std::unexpected(unreadable(reader.invalid_type(value, "a string")));
        // A key written twice in the JSON keeps its last value, since each assignment replaces the
        // earlier one; the string is moved because the parsed node is discarded afterwards.
        map[node->keys[i]] = std::move(value.string);
    }
    return map;
}

std::string serialize_vault(const VaultMap& map) {
    json::Value object = json::Value::object();
    // std::map iterates in key order, so the same entries always serialise to the same text.
    for (const auto& [key, secret] : map) object[key] = secret;
    return json::dump_pretty(object);
}

// Creates the folder and keeps it private; a failure to set the mode is ignored.
std::expected<void, std::string> prepare_vault_folder(const fs::Path& folder) {
    if (auto made = fs::create_dirs(folder); !made)
        return std::unexpected(fmt::format("Coffre-fort indisponible : {}", made.error()));
    ::chmod(folder.c_str(), 0700);
    return {};
}

// An open descriptor, closed when it goes out of scope.
class Descriptor {
public:
    // Takes ownership of the descriptor; a negative value, as returned by a failed open, means
    // there is nothing to close.
    explicit Descriptor(int fd) : m_fd(fd) {}
    // The moved-from object is set to -1 so only one destructor closes the descriptor; this move
    // is what lets vault_lock return it inside std::expected.
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The exclusive flock on vault.lock, held until the returned descriptor closes.
std::expected<Descriptor, std::string> vault_lock(const fs::Path& path) {
    const fs::Path folder = path.parent_path();
    if (folder.empty()) return std::unexpected(std::string("Dossier du coffre-fort introuvable."));
    if (auto ready = prepare_vault_folder(folder); !ready) return std::unexpected(ready.error());
    // O_CLOEXEC keeps the lock descriptor out of programs this process starts, since a child
    // holding a copy would keep the flock alive after this process closes its own.
    Descriptor lock(::open((folder / "vault.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        return std::unexpected(fmt::format("Verrou coffre-fort indisponible : {}", fs::error_text(errno)));
    // Blocks until any other process holding the lock closes its descriptor; a signal interrupting
    // the wait retries it, any other error fails.
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return std::unexpected(std::string("Impossible de verrouiller le coffre-fort."));
    return lock;
}

// The whole text, then forced to stable storage; the error is the system's text alone.
std::expected<void, std::string> write_and_sync(int fd, std::string_view text) {
    while (!text.empty()) {
        // write may store only part of the text: if it returns 4096 of 10000 bytes, the remaining
        // 5904 are sent on the next pass.
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return std::unexpected(fs::error_text(errno));
        // A return of zero would otherwise repeat forever with the same text.
        if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    // The data is synced before vault_write renames the file, so the name never points at a file
    // whose content has not reached the disk.
    while (::fsync(fd) != 0)
        if (errno != EINTR) return std::unexpected(fs::error_text(errno));
    return {};
}

// A private sibling, created exclusively, synced, then renamed over vault.json:
// readers see the old vault or the new one, never a mix.
std::expected<void, std::string> vault_write(const fs::Path& path, const VaultMap& map) {
    const fs::Path folder = path.parent_path();
    if (auto ready = prepare_vault_folder(folder); !ready) return ready;
    // The process id and a random UUID make the name unique across processes and calls; O_EXCL
    // below still refuses a name that exists, and O_NOFOLLOW a link placed there.
    const fs::Path temp = folder / fmt::format("vault.{}.{}.tmp", ::getpid(), uuid::hyphenated(uuid::v4()));
    {
        Descriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0)
            return std::unexpected(fmt::format("Écriture coffre-fort impossible : {}", fs::error_text(errno)));
        ::fchmod(file.get(), 0600);  // exactly 0600, whatever the umask
        if (auto stored = write_and_sync(file.get(), serialize_vault(map)); !stored) {
            ::unlink(temp.c_str());
            return stored;
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // errno is saved first because the unlink below may overwrite it.
        const int error = errno;
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("Validation coffre-fort impossible : {}", fs::error_text(error)));
    }
    // The rename reaches the disk with the folder; the vault is replaced either way.
    if (Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0)
        (void)::fsync(dir.get());
    return {};
}

// Read, change and write under both locks. `change` returns false when the
// vault needs no write.
template <class Change>
std::expected<void, std::string> update_vault(Change&& change) {
    // Declared in this order so that the flock is released before the process lock.
    std::lock_guard process_lock(vault_mutex());
    const fs::Path path = vault_path();
    // The path is computed while holding the process mutex, and the file lock is taken before
    // reading, so no other writer can change the file between this read and the write.
    auto file_lock = vault_lock(path);
    if (!file_lock) return std::unexpected(file_lock.error());
    auto map = vault_read(path);
    if (!map) return std::unexpected(map.error());
    // A change returning false ends here with success and no write, e.g. vault_remove of an absent
    // key leaves the file untouched.
    if (!change(*map)) return {};
    return vault_write(path, *map);
}

// The comparison is exact: an unset variable, "true" or "1 " gives false.
bool env_is(const char* name, std::string_view expected) {
    const char* value = std::getenv(name);
    return value && expected == value;
}

}  // namespace

std::filesystem::path vault_path() { return data_root() / "data" / "relay" / "vault.json"; }

std::string vault_get(std::string_view service, std::string_view account) {
    std::lock_guard process_lock(vault_mutex());
    auto map = vault_read(vault_path());
    // A vault that cannot be read gives "", the same as a missing entry.
    if (!map) return {};
    const auto found = map->find(vault_key(service, account));
    return found == map->end() ? std::string() : trimmed(found->second);
}

std::expected<void, std::string> vault_set(std::string_view service, std::string_view account,
                                           std::string_view secret) {
    const std::string key = vault_key(service, account);
    // The secret is trimmed before any lock is taken; a blank secret is stored as "", which
    // readers treat as no secret.
    std::string value = trimmed(secret);
    return update_vault([&](VaultMap& map) {
        map[key] = std::move(value);
        return true;
    });
}

std::expected<void, std::string> vault_remove(std::string_view service, std::string_view account) {
    const std::string key = vault_key(service, account);
    // erase returns the number of removed entries, so 0 tells update_vault to skip the write.
    return update_vault([&](VaultMap& map) { return map.erase(key) > 0; });
}

std::string read_secret(std::string_view env_name, std::string_view service, std::string_view account) {
    if (!env_name.empty()) {
        // The name is copied into a std::string because getenv needs a null-terminated text; a
        // value that is not valid UTF-8 falls through to the vault.
        if (const char* raw = std::getenv(std::string(env_name).c_str()); raw && text::is_valid_utf8(raw)) {
            std::string value(text::trim(raw));
            // A variable set only to blanks counts as unset, so the vault is consulted.
            if (!value.empty()) return value;
        }
    }
    return vault_get(service, account);
}

std::string read_secret(const SecretEntry& entry) { return read_secret(entry.env, entry.service, entry.account); }

std::string keychain_lookup(std::string_view service, std::string_view account) {
    if (env_is("BRISKEN_USE_VAULT", "1")) return {};
    {
        static std::mutex tried_mutex;
        static std::set<std::string> tried;  // guarded by tried_mutex; never cleared
        std::lock_guard guard(tried_mutex);
        // insert reports false when the key was already tried, so the second and later calls for
        // an entry return "" without asking the keychain again.
        if (!tried.insert(vault_key(service, account)).second) return {};
    }
    std::string found = trimmed(sys::keychain_source()->find_password(service, account));
    // A store failure is ignored: the value found is still returned for this call.
    if (!found.empty()) (void)vault_set(service, account, found);
    return found;
}

std::string openrouter_api_key() {
    // read_secret covers the environment and the vault; the keychain is asked only when both give
    // nothing.
    if (std::string key = read_secret(secrets::openrouter); !key.empty()) return key;
    return keychain_lookup(secrets::openrouter.service, secrets::openrouter.account);
}

std::expected<void, std::string> validate_api_key(std::string_view key) {
    const std::string decoded = text::decode_lossy(key);
    const std::string_view core = text::trim(decoded);
    if (core.empty()) return std::unexpected(std::string("Ajoutez votre clé API OpenRouter dans Réglages."));
    for (std::size_t pos = 0; pos < core.size();) {
        const char32_t c = text::next_code_point(core, pos);
        // Refuses C0 controls, DEL and C1 controls anywhere in the key after trimming; a space is
        // allowed, so "sk abc" passes while "sk\tabc" is refused.
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
            return std::unexpected(std::string("La clé API contient un caractère invalide."));
    }
    return {};
}

}  // namespace brisken
