#include "store/data_root.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/proc.h"
#include "platform/text.h"

namespace brisken {

namespace fsys = std::filesystem;

namespace {

// Files of a running system that must not be carried to another root: a copied
// lock or status would describe a process that does not exist there.
constexpr std::array<std::string_view, 4> runtime_file_names = {"status.json", "service.lock", "workspace.tmp",
                                                                 "schedules.lock"};

std::optional<std::string> non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// The account's home folder from the user database, for when HOME is missing.
std::optional<fsys::path> account_home() {
    std::vector<char> buffer(16 * 1024);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    if (!found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
    return fsys::path(found->pw_dir);
}

// On Linux the temporary folder is per user ($TMPDIR, else /tmp/brisken-<uid>):
// a fixed shared name in /tmp could be planted by another user and would then
// hold our data. When that folder is refused as not ours, the account's home
// is the safe place left.
fsys::path temporary_root() {
    if (auto dir = fs::user_temp_dir()) return *dir / "brisken-os";
    if (auto home = account_home()) return *home / ".local/share/Brisken OS";
    // No safe shared place is left: a fresh private folder (0700) of this process.
    std::string pattern = "/tmp/brisken-os-XXXXXX";
    if (::mkdtemp(pattern.data())) return fsys::path(pattern);
    return fsys::path("/nonexistent/brisken-os");  // every write then fails with the system's text
}

fsys::path choose_root() {
    if (auto dir = non_empty_env("BRISKEN_DATA_DIR")) return fsys::path(*dir);
    // A relative XDG_DATA_HOME is invalid by the XDG rules and would make the
    // root depend on the current folder (children start in the project).
    if (auto xdg = non_empty_env("XDG_DATA_HOME"); xdg && xdg->front() == '/')
        return fsys::path(*xdg) / "Brisken OS";
    if (auto home = non_empty_env("HOME")) return fsys::path(*home) / ".local/share/Brisken OS";
    return temporary_root();
}

// A path's components: the root, a leading ".", "..", and plain names; empty
// pieces and any later "." are none.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.starts_with('/')) parts.emplace_back("/");
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = std::min(path.find('/', start), path.size());
        std::string_view piece = path.substr(start, end - start);
        bool leading_dot = start == 0 && piece == ".";
        if (!piece.empty() && (piece != "." || leading_dot)) parts.push_back(piece);
        start = end + 1;
    }
    return parts;
}

bool is_regular_file_following_links(const fsys::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_folder_following_links(const fsys::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const fsys::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// Creates the copy exclusively (a file, or a dangling link, already at the
// destination is never written through) and removes a partial copy, so an
// interrupted migration is completed by a later start.
void copy_file_without_overwrite(const fsys::path& source, const fsys::path& destination) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) return;
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return;
    }
    int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return;
    }
    bool ok = true;
    std::array<char, 64 * 1024> buffer{};
    while (ok) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = proc::write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    ok = ok && ::fchmod(out, info.st_mode & 0777) == 0;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) ::unlink(destination.c_str());
}

void copy_tree(const fsys::path& source, const fsys::path& destination, const std::optional<FileIdentity>& top) {
    std::error_code error;
    fsys::directory_iterator listing(source, error);
    if (error) return;
    if (!fs::create_dirs(destination)) return;
    // The first level fixes which folder is the destination, so a destination
    // inside the source is not copied into itself without end.
    std::optional<FileIdentity> destination_root = top ? top : identity_of(destination);
    for (auto end = fsys::directory_iterator(); listing != end; listing.increment(error)) {
        if (error) break;
        const fsys::directory_entry& entry = *listing;
        std::string name = text::decode_lossy(entry.path().filename().native());
        bool runtime_file = false;
        for (std::string_view skipped : runtime_file_names) runtime_file = runtime_file || name == skipped;
        if (runtime_file) continue;
        std::error_code type_error;
        fsys::file_status status = entry.symlink_status(type_error);
        if (type_error) continue;
        fsys::path target = destination / name;
        if (status.type() == fsys::file_type::regular) {
            copy_file_without_overwrite(entry.path(), target);
        } else if (status.type() == fsys::file_type::directory) {
            if (destination_root && identity_of(entry.path()) == destination_root) continue;
            copy_tree(entry.path(), target, destination_root);
        }
    }
}

void migrate_older_data(const fsys::path& root) {
    fsys::path destination = root / "data";
    if (is_regular_file_following_links(destination / "workspace.json")) return;
    const char* from = std::getenv("BRISKEN_MIGRATE_FROM");
    if (!from) return;
    fsys::path source = fsys::path(from) / "data";
    if (!is_folder_following_links(source)) return;
    if (components(source.native()) == components(destination.native())) return;
    copy_dir_recursive(source, destination);
}

fsys::path& root_slot() {
    static fsys::path root;
    return root;
}

void init_data_root() {
    fsys::path root = choose_root();
    migrate_older_data(root);
    root_slot() = std::move(root);
}

}  // namespace

fsys::path data_root() {
    static std::once_flag once;
    std::call_once(once, init_data_root);
    return root_slot();
}

fsys::path data_dir() { return data_root() / "data"; }

fsys::path default_workspace_dir() {
    fsys::path dir = data_root() / "espace";
    (void)fs::create_dirs(dir);
    return dir;
}

void copy_dir_recursive(const fsys::path& source, const fsys::path& destination) {
    copy_tree(source, destination, std::nullopt);
}

std::string normalize_path_text(const fsys::path& path) {
    std::vector<std::string_view> parts = components(path.native());
    bool rooted = !parts.empty() && parts.front() == "/";
    std::string joined(rooted ? "/" : "");
    for (std::size_t i = rooted ? 1 : 0; i < parts.size(); ++i) {
        if (i > (rooted ? 1u : 0u)) joined += '/';
        joined += parts[i];
    }
    return text::decode_lossy(joined);
}

}  // namespace brisken
