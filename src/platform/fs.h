#pragma once
// File primitives with the error handling the system wants: every failure is
// the operating system's message, never an exception.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace brisken::fs {

using Path = std::filesystem::path;

// The operating system's text for an errno value.
std::string error_text(int errno_value);

std::expected<std::string, std::string> read_file(const Path& path);

// Reads a regular file of at most `max_bytes` (symbolic links followed). A
// pipe, device or socket planted under the name is refused without blocking,
// and a larger file is refused without being read whole.
std::expected<std::string, std::string> read_regular_file(const Path& path, std::size_t max_bytes);

// Creates or truncates `path` and writes `data` in place (no rename).
std::expected<void, std::string> write_file(const Path& path, std::string_view data);

// Creates `path` with its parents, mode 0777 less the umask.
std::expected<void, std::string> create_dirs(const Path& path);

enum class Durability { Plain, Synced };

// Replaces `path` through a temporary sibling and a rename, so readers see the
// old or the new content, never a mix. `Synced` flushes the file and its
// folder before and after the rename (secrets). `mode` applies to the new file.
std::expected<void, std::string> write_file_atomic(const Path& path, std::string_view data,
                                                   Durability durability = Durability::Plain,
                                                   unsigned mode = 0644);

// Creates a file that did not exist (O_EXCL) and writes `data` into it.
// Returns false-with-EEXIST as the error "exists" so callers can pick another name.
enum class CreateOutcome { Created, AlreadyExists };
std::expected<CreateOutcome, std::string> create_new_file(const Path& path, std::string_view data);

// An advisory flock on a lock file beside shared data; released on destruction.
class FileLock {
public:
    enum class Mode { Shared, Exclusive };
    enum class Wait { Block, DontBlock };

    // Opens (creating, mode 0600 unless given) `lock_path` and locks it.
    // With DontBlock a held lock gives the error "busy".
    static std::expected<FileLock, std::string> acquire(const Path& lock_path, Mode mode = Mode::Exclusive,
                                                        Wait wait = Wait::Block, unsigned create_mode = 0600);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Leaves the descriptor open (and the lock held) for the life of the process.
    void leak() &&;

    static constexpr std::string_view busy = "busy";

private:
    explicit FileLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// The per-user temporary folder: $TMPDIR when set, otherwise /tmp/brisken-<uid>,
// created 0700 and checked to belong to us (a folder planted by another user is refused).
std::expected<Path, std::string> user_temp_dir();

// A fresh private folder (0700) inside user_temp_dir(), removed by the owner.
std::expected<Path, std::string> make_temp_dir(std::string_view prefix);

// A temporary folder removed with its content when the object dies.
class TempDir {
public:
    static std::expected<TempDir, std::string> create(std::string_view prefix);
    TempDir(TempDir&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    TempDir& operator=(TempDir&&) = delete;
    TempDir(const TempDir&) = delete;
    ~TempDir();
    const Path& path() const { return m_path; }

private:
    explicit TempDir(Path path) : m_path(std::move(path)) {}
    Path m_path;
};

}  // namespace brisken::fs
