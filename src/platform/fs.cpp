/*
 * POSIX file helpers that return std::expected with an error text built from errno. Descriptors
 * are held by a small RAII holder, reads and writes retry on EINTR, and writes loop until every
 * byte is out. An atomic replace writes a unique temporary sibling, can fsync it, renames it over
 * the target and then fsyncs the folder. Locks use flock on a descriptor kept open. Temporary
 * folders go under TMPDIR, or under a per-user folder whose ownership and permissions are checked.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

namespace brisken::fs {
namespace {

// Closes on scope exit, so every early return releases the descriptor; -1 means there is nothing
// to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// write may take fewer bytes than asked; the loop drops what was written and sends the rest. EINTR
// retries; any other error returns with errno's text.
std::expected<void, std::string> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::string> sync_dir(const Path& dir) {
    // An empty parent, as for a bare file name, means the current folder. A read-only open is
    // enough to fsync a folder.
    Fd d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd < 0 || ::fsync(d.fd) != 0) return std::unexpected(error_text(errno));
    return {};
}

}  // namespace

std::string error_text(int errno_value) {
    // Example: errno 2 gives the system's message followed by "(os error 2)".
    return fmt::format("{} (os error {})", std::strerror(errno_value), errno_value);
}

std::expected<std::string, std::string> read_file(const Path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return std::unexpected(error_text(errno));
    struct stat st{};
    std::string out;
    // The stat size only reserves memory; the loop reads until EOF, so a file that grows or
    // reports size 0 is still read whole.
    if (::fstat(f.fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error_text(errno));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<std::string, std::string> read_regular_file(const Path& path, std::size_t max_bytes) {
    // O_NONBLOCK so that opening a FIFO cannot wait for a writer.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return std::unexpected(error_text(errno));
    struct stat st{};
    if (::fstat(f.fd, &st) != 0) return std::unexpected(error_text(errno));
    // A directory, FIFO or device fails here as EINVAL.
    if (!S_ISREG(st.st_mode)) return std::unexpected(error_text(EINVAL));
    // A file that is already too large is rejected before any byte is read.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(error_text(EFBIG));
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error_text(errno));
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return std::unexpected(error_text(EFBIG));
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<void, std::string> write_file(const Path& path, std::string_view data) {
    // O_NONBLOCK: a FIFO in the file's place fails at once instead of waiting
    // for a reader; on a regular file the flag changes nothing.
    Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666)};
    if (f.fd < 0) return std::unexpected(error_text(errno));
    return write_all(f.fd, data);
}

std::expected<void, std::string> create_dirs(const Path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(error_text(ec.value()));
    return {};
}

std::expected<void, std::string> write_file_atomic(const Path& path, std::string_view data, Durability durability,
                                                   unsigned mode) {
    // A unique sibling per writer: two threads replacing the same file never
    // write into one temporary file.
    static std::atomic<unsigned> counter{0};
    Path temp = path;
    // The pid keeps processes apart and the counter keeps calls within one process apart, for
    // example "conf.json.1234.2.tmp".
    temp += fmt::format(".{}.{}.tmp", ::getpid(), counter++);
    {
        // O_EXCL refuses a file that already has this name instead of writing into it.
        Fd f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
        if (f.fd < 0) return std::unexpected(error_text(errno));
        // The creation mode is cut by the umask; secrets want exactly `mode`.
        ::fchmod(f.fd, mode);
        auto written = write_all(f.fd, data);
        // The fsync is done only in Synced mode, and only after a successful write.
        if (written && durability == Durability::Synced && ::fsync(f.fd) != 0)
            written = std::unexpected(error_text(errno));
        // On failure the partial temporary file is removed and the target is left as it was.
        if (!written) {
            ::unlink(temp.c_str());
            return written;
        }
    }
    // The temporary file sits in the target's folder, so the rename replaces the target in one
    // step: readers see the old content or the new, never a mix.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // errno is saved before unlink can overwrite it.
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(error_text(err));
    }
    // Syncing the folder makes the rename itself durable; its error is returned even though the
    // file has already been replaced.
    if (durability == Durability::Synced) return sync_dir(path.parent_path());
    return {};
}

std::expected<CreateOutcome, std::string> create_new_file(const Path& path, std::string_view data) {
    Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (f.fd < 0) {
        // An existing file is an outcome, not an error, and its content is not touched.
        if (errno == EEXIST) return CreateOutcome::AlreadyExists;
        return std::unexpected(error_text(errno));
    }
    if (auto written = write_all(f.fd, data); !written) return std::unexpected(written.error());
    return CreateOutcome::Created;
}

std::expected<FileLock, std::string> FileLock::acquire(const Path& lock_path, Mode mode, Wait wait,
                                                       unsigned create_mode) {
    // The lock file is created if missing; the lock lasts as long as this descriptor stays open.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, create_mode);
    if (fd < 0) return std::unexpected(error_text(errno));
    int operation = mode == Mode::Exclusive ? LOCK_EX : LOCK_SH;
    // With DontBlock, a lock held elsewhere fails at once with EWOULDBLOCK, which is returned as
    // the busy text.
    if (wait == Wait::DontBlock) operation |= LOCK_NB;
    while (::flock(fd, operation) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::unexpected(std::string(busy));
        return std::unexpected(error_text(err));
    }
    return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

// Moving onto itself does nothing; otherwise any lock this object holds is released before it
// takes the other's descriptor.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing the descriptor releases the flock
}

// Forgets the descriptor without closing it, so the descriptor stays open and the lock stays held,
// since nothing here closes it any more.
void FileLock::leak() && { m_fd = -1; }

std::expected<Path, std::string> user_temp_dir() {
    // A non-empty TMPDIR is used as given, without the ownership checks below.
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) return Path(tmpdir);
    const Path dir = fmt::format("/tmp/brisken-{}", ::getuid());
    // EEXIST is accepted because the folder may remain from an earlier run; the lstat check
    // decides whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(error_text(errno));
    struct stat st{};
    // lstat, not stat, so a symbolic link in the folder's place is seen as a link and rejected.
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(error_text(errno));
    // Someone else may have planted the folder (or a link) under our name.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return std::unexpected(fmt::format("Le dossier temporaire {} n’appartient pas à l’utilisateur.", dir.string()));
    return dir;
}

std::expected<Path, std::string> make_temp_dir(std::string_view prefix) {
    auto base = user_temp_dir();
    if (!base) return std::unexpected(base.error());
    // mkdtemp replaces the six X with a unique suffix and creates the folder with mode 0700.
    std::string pattern = (*base / fmt::format("{}-XXXXXX", prefix)).string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(error_text(errno));
    return Path(pattern);
}

std::expected<TempDir, std::string> TempDir::create(std::string_view prefix) {
    auto path = make_temp_dir(prefix);
    if (!path) return std::unexpected(path.error());
    return TempDir(std::move(*path));
}

// Removes the folder and everything in it, ignoring errors; an empty path removes nothing.
TempDir::~TempDir() {
    if (m_path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace brisken::fs
