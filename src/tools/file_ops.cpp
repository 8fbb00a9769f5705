/*
 * Carries out the project file tools (create a folder, move, copy, trash) and the filesystem
 * helpers used to undo them. Each tool resolves paths through the project guard, refuses to touch
 * the project folder itself or to overwrite anything, and creates missing parent folders while
 * recording which ones it made. It then performs the change and, on failure, removes only what it
 * created. A success returns the journal marker line followed by a sentence. Copies and
 * cross-volume moves are first measured against the item and byte limits before anything is
 * written, and a cross-volume move removes its source only after the whole copy succeeded.
 */
#include "tools/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "safety/paths.h"
#include "store/backups.h"
#include "tools/case_map.h"
#include "tools/file_journal.h"
#include "tools/path_guard.h"
#include "tools/path_parts.h"

namespace brisken {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view project_itself_refusal =
    "Le dossier du projet lui-même ne peut être ni déplacé, ni copié, ni mis à la corbeille.";
// The placeholder is filled with copy_max_items by count_item.
constexpr std::string_view too_many_items = "Trop d'éléments (plus de {}) : faites cette opération dans le Finder.";
constexpr std::string_view too_large =
    "Volume trop important (plus de 1 Go) : faites cette opération dans le Finder.";

using Result = std::expected<void, std::string>;

// Must be called before any other call can change errno.
std::string system_error() { return fs::error_text(errno); }

// lstat does not follow a final link, so a link is seen as itself. stat_of below follows it.
std::optional<struct stat> lstat_of(const stdfs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

std::optional<struct stat> stat_of(const stdfs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

bool lexists(const stdfs::path& path) { return lstat_of(path).has_value(); }

bool is_folder_followed(const stdfs::path& path) {
    auto info = stat_of(path);
    return info && S_ISDIR(info->st_mode);
}

// Closes the descriptor when it goes out of scope. copy_regular_file takes the descriptor out by
// setting fd to -1 when it wants to close it itself and check the error.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The entry names of a folder in byte order, "." and ".." left out.
std::expected<std::vector<std::string>, std::string> sorted_names(const stdfs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::unexpected(system_error());
    std::vector<std::string> names;
    // errno is cleared before each readdir so that a null return can be told apart. The end of the
    // folder leaves errno at 0, while a read error sets it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    // Saved before closedir can overwrite it.
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return std::unexpected(fs::error_text(error));
    // Byte order makes measure_tree and copy_walk visit the entries in the same order.
    std::ranges::sort(names);
    return names;
}

// Whether the folder lists an entry spelled exactly `name`.
bool folder_lists(const stdfs::path& folder, std::string_view name) {
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened counts as not listing the name.
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (name == entry->d_name) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::string_view last_name(const stdfs::path& path) {
    auto names = path_names(path.native());
    return names.empty() ? std::string_view{} : names.back();
}

stdfs::path parent_of(const stdfs::path& path) {
    auto names = path_names(path.native());
    if (!names.empty()) names.pop_back();
    // The parent is rebuilt from the path's names, and an absolute path starts again from the
    // root.
    return join_names(path.native().starts_with('/') ? stdfs::path("/") : stdfs::path(), names);
}

// Never replaces an existing item: the kernel refuses atomically where the
// volume supports it; elsewhere the check is made just before the rename.
int rename_without_replacing(const stdfs::path& from, const stdfs::path& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only an unsupported flag or call falls through to the checked rename. Any other failure,
    // EEXIST included, is returned as it is.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
#endif
    if (lexists(to)) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

// Fallback for when the kernel copy cannot serve the pair. pread and pwrite use explicit offsets,
// so the descriptors' own file positions never matter.
Result copy_range_plain(int in, int out, off_t start, off_t end) {
    std::array<char, 65536> buffer{};
    while (start < end) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(end - start, buffer.size()));
        const ssize_t got = ::pread(in, buffer.data(), want, start);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(system_error());
        // Stopping here leaves the rest of the range unwritten, and copy_content's final truncate
        // then fixes the length.
        if (got == 0) break;  // the file shrank while it was copied
        // A short write is continued from where it stopped.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(got - done), start + done);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return std::unexpected(system_error());
            done += put;
        }
        start += got;
    }
    return {};
}

Result copy_range(int in, int out, off_t start, off_t end) {
    while (start < end) {
        // copy_file_range advances these local offsets, not the descriptors', so each turn starts
        // again from `start`.
        loff_t in_offset = start;
        loff_t out_offset = start;
        const ssize_t copied =
            ::copy_file_range(in, &in_offset, out, &out_offset, static_cast<std::size_t>(end - start), 0);
        if (copied > 0) {
            start += copied;
            continue;
        }
        // Zero means the source ended early. As with the plain copy, the truncate in copy_content
        // sets the final size.
        if (copied == 0) return {};
        if (errno == EINTR) continue;
        // These errors mean the call cannot serve this pair of files, for example across volumes
        // or on an unsupported file system. The rest of the range is then copied by reads and
        // writes.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)
            return copy_range_plain(in, out, start, end);
        return std::unexpected(system_error());
    }
    return {};
}

// Copies the data segments only, so a sparse file stays sparse.
Result copy_content(int in, int out, off_t size) {
    off_t pos = 0;
    while (pos < size) {
        // A 10 MiB file with data only in its first and last MiB copies two ranges, [0, 1 MiB) and
        // [9 MiB, 10 MiB), and the gap between them is never written.
        off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // only a hole is left
        if (data < 0) {  // the volume cannot tell holes: copy the rest as it reads
            if (auto copied = copy_range(in, out, pos, size); !copied) return copied;
            break;
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        // A hole past `size` (the file grew) or a failed query is clamped to `size`, so nothing
        // beyond the measured size is copied.
        if (hole < 0 || hole > size) hole = size;
        if (auto copied = copy_range(in, out, data, hole); !copied) return copied;
        pos = hole;
    }
    // Sets the final length, so a trailing hole still gives a file of `size` bytes.
    if (::ftruncate(out, size) != 0) return std::unexpected(system_error());
    return {};
}

// Content and permission bits into a new file; a move keeps the times too.
// The source is opened without following a link and without waiting on a
// pipe, and must be a regular file.
Result copy_regular_file(const stdfs::path& source, const stdfs::path& destination, CopyPurpose purpose,
                         bool& created) {
    // O_NONBLOCK keeps the open from waiting on a FIFO. It has no effect on regular-file reads.
    Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (in.fd < 0) return std::unexpected(system_error());
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) return std::unexpected(system_error());
    if (!S_ISREG(info.st_mode)) return std::unexpected(fs::error_text(EINVAL));
    // O_EXCL refuses an existing destination. Mode 0600 keeps the partly written file private
    // until fchmod.
    Fd out{::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (out.fd < 0) return std::unexpected(system_error());
    // Set right after creation, so the caller removes the partial file on any later failure.
    created = true;
    if (auto copied = copy_content(in.fd, out.fd, info.st_size); !copied) return copied;
    // Copies the permission bits, including setuid, setgid and sticky. Ownership is not copied.
    if (::fchmod(out.fd, info.st_mode & 07777) != 0) return std::unexpected(system_error());
    if (purpose == CopyPurpose::Move) {
        // The times are best effort: a failing futimens does not fail the copy.
        const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
        ::futimens(out.fd, times.data());
    }
    // The descriptor is taken out of the guard, so close runs once and its error, which can report
    // a failed write, is returned.
    const int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0) return std::unexpected(system_error());
    return {};
}

// True for pipes, sockets and devices.
bool is_special(mode_t mode) { return !S_ISDIR(mode) && !S_ISLNK(mode) && !S_ISREG(mode); }

std::string special_refusal(const stdfs::path& path) {
    return fmt::format(
        "« {} » est un tube, une socket ou un périphérique : il ne peut pas être déplacé vers un autre volume.",
        path_display_name(path));
}

bool is_special_item(const stdfs::path& path) {
    auto info = lstat_of(path);
    return info && is_special(info->st_mode);
}

Result count_item(CopyCounters& counters) {
    // The counter rises first, so the error comes on item number copy_max_items + 1.
    if (++counters.items > copy_max_items) return std::unexpected(fmt::format(fmt::runtime(too_many_items), copy_max_items));
    return {};
}

// Only regular files add bytes, and the first file that pushes the total past copy_max_bytes
// fails.
Result count_bytes(CopyCounters& counters, std::uint64_t size) {
    counters.bytes += size;
    if (counters.bytes > copy_max_bytes) return std::unexpected(std::string(too_large));
    return {};
}

// The walk of copy_tree without writing anything.
Result measure_tree(const stdfs::path& source, CopyCounters& counters, CopyPurpose purpose) {
    auto info = lstat_of(source);
    if (!info) return std::unexpected(system_error());
    if (auto counted = count_item(counters); !counted) return counted;
    if (S_ISDIR(info->st_mode)) {
        auto names = sorted_names(source);
        if (!names) return std::unexpected(names.error());
        for (const std::string& name : *names)
            if (auto measured = measure_tree(source / name, counters, purpose); !measured) return measured;
        return {};
    }
    if (S_ISREG(info->st_mode)) return count_bytes(counters, static_cast<std::uint64_t>(info->st_size));
    // A special item fails only a move. A copy passes over it.
    if (is_special(info->st_mode) && purpose == CopyPurpose::Move) return std::unexpected(special_refusal(source));
    return {};
}

// `created` tells whether anything now exists at `destination` because of this
// copy, so that a failed copy never removes an item it did not make.
Result copy_walk(const stdfs::path& source, const stdfs::path& destination, CopyCounters& counters,
                 CopyPurpose purpose, bool& created) {
    auto info = lstat_of(source);
    if (!info) return std::unexpected(system_error());
    if (auto counted = count_item(counters); !counted) return counted;

    if (S_ISDIR(info->st_mode)) {
        // mkdir's 0777 is cut by the umask. For a move, the source's own bits are set only after
        // the children are written, so a read-only source folder does not block writing into the
        // copy.
        if (::mkdir(destination.c_str(), 0777) != 0)
            return std::unexpected(
                fmt::format("Création de {} impossible : {}", path_display_name(destination), system_error()));
        created = true;
        auto names = sorted_names(source);
        if (!names) return std::unexpected(names.error());
        for (const std::string& name : *names) {
            // Each child gets its own flag. Once this folder is made, the caller's cleanup removes
            // it with everything inside.
            bool inner = false;
            if (auto copied = copy_walk(source / name, destination / name, counters, purpose, inner); !copied)
                return copied;
        }
        if (purpose == CopyPurpose::Move) {
            ::chmod(destination.c_str(), info->st_mode & 07777);
            const std::array<timespec, 2> times{info->st_atim, info->st_mtim};
            ::utimensat(AT_FDCWD, destination.c_str(), times.data(), 0);
        }
        return {};
    }
    if (S_ISLNK(info->st_mode)) {
        // A copy leaves links out. A move recreates each link with the same target text, without
        // rewriting relative targets.
        if (purpose == CopyPurpose::Copy) return {};
        std::error_code error;
        const stdfs::path target = stdfs::read_symlink(source, error);
        if (error || ::symlink(target.c_str(), destination.c_str()) != 0)
            return std::unexpected(fmt::format("Copie de {} impossible : {}", path_display_name(source),
                                               error ? fs::error_text(error.value()) : system_error()));
        created = true;
        return {};
    }
    if (S_ISREG(info->st_mode)) {
        // Bytes are counted before the file is written, so the limit stops a copy before the file
        // that would exceed it.
        if (auto counted = count_bytes(counters, static_cast<std::uint64_t>(info->st_size)); !counted) return counted;
        if (auto copied = copy_regular_file(source, destination, purpose, created); !copied)
            return std::unexpected(fmt::format("Copie de {} impossible : {}", path_display_name(source), copied.error()));
        return {};
    }
    // A pipe is never opened: reading one waits for a writer forever.
    if (purpose == CopyPurpose::Move) return std::unexpected(special_refusal(source));
    return {};
}

Result copy_tree_tracked(const stdfs::path& source, const stdfs::path& destination, CopyCounters& counters,
                         CopyPurpose purpose, bool& created) {
    // The measurement is thrown away, and copy_walk counts into the caller's counters, so
    // copy_path reports the items actually visited.
    CopyCounters measured;
    if (auto fits = measure_tree(source, measured, purpose); !fits) return fits;
    return copy_walk(source, destination, counters, purpose, created);
}

std::string exists_refusal(std::string_view relative) {
    return fmt::format("« {} » existe déjà : rien n'est écrasé. Choisissez un autre nom ou un autre dossier.", relative);
}

std::string inside_itself_refusal(std::string_view verb) {
    return fmt::format("Impossible de {} un dossier à l'intérieur de lui-même.", verb);
}

// The marker line always comes first, which is where entry_of_line looks for it in tool messages.
std::string answer(const Entry& entry, std::string_view sentence) {
    return fmt::format("{}\n{}", entry_marker(entry), sentence);
}

}  // namespace

// ---------------------------------------------------------------------------

std::uint64_t now_nanos() {
    const auto count =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A clock set before the epoch gives 0.
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// The trash lives under the backups folder, outside the project.
stdfs::path trash_dir() { return backups_dir() / "corbeille"; }

std::string human_size(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = kib * 1024;
    constexpr std::uint64_t gib = mib * 1024;
    auto one_decimal = [](double value, std::string_view unit) {
        std::string number = fmt::format("{:.1f}", value);
        std::ranges::replace(number, '.', ',');
        return fmt::format("{} {}", number, unit);
    };
    // Below 1 KiB the size is in whole bytes. Kilobytes are rounded half up to a whole number, and
    // larger units keep one decimal with a comma. For example, 1536 bytes gives 2 Ko, and 1572864
    // bytes gives 1,5 Mo.
    if (bytes < kib) return fmt::format("{} o", bytes);
    if (bytes < mib) return fmt::format("{} Ko", (bytes + kib / 2) / kib);
    if (bytes < gib) return one_decimal(static_cast<double>(bytes) / static_cast<double>(mib), "Mo");
    return one_decimal(static_cast<double>(bytes) / static_cast<double>(gib), "Go");
}

std::expected<std::string, std::string> sha256_file_hex(const stdfs::path& path) {
    auto failure = [&](std::string reason) {
        return std::unexpected(fmt::format("Lecture de {} impossible : {}", path_display_name(path), reason));
    };
    // Unlike copy_regular_file, this open follows links. O_NONBLOCK lets a FIFO open at once, and
    // the flag is cleared after the regular-file check so the reads below block normally.
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return failure(system_error());
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return failure(system_error());
    if (!S_ISREG(info.st_mode)) return failure("ce n'est pas un fichier ordinaire");
    ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);

    crypto::Sha256 hash;
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failure(system_error());
        if (got == 0) break;
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    return hash.hex_digest();
}

// Compares the items themselves, without following links, by device and inode. So two hard links,
// or two case spellings of one name, match.
bool same_file(const stdfs::path& a, const stdfs::path& b) {
    auto left = lstat_of(a);
    auto right = lstat_of(b);
    return left && right && left->st_dev == right->st_dev && left->st_ino == right->st_ino;
}

// Stricter than same_file: both paths must also sit in the same folder, and the names must either
// match exactly or differ only in case. When they differ in case, that folder must list at most
// one of the two spellings. For example, Rapport and rapport on a case-insensitive volume are one
// entry, and a move between them is a case-only rename. Two hard links with those names on a
// case-sensitive volume are both listed, so they are two entries.
bool same_entry(const stdfs::path& a, const stdfs::path& b) {
    if (!same_file(a, b)) return false;
    const stdfs::path parent_a = parent_of(a);
    const stdfs::path parent_b = parent_of(b);
    auto folder_a = stat_of(parent_a);
    auto folder_b = stat_of(parent_b);
    if (!folder_a || !folder_b || folder_a->st_dev != folder_b->st_dev || folder_a->st_ino != folder_b->st_ino)
        return false;
    const std::string_view name_a = last_name(a);
    const std::string_view name_b = last_name(b);
    if (name_a == name_b) return true;
    if (fold_case(name_a) != fold_case(name_b)) return false;
    // A case-insensitive folder lists one spelling; two listed spellings are two links.
    return !(folder_lists(parent_a, name_a) && folder_lists(parent_a, name_b));
}

// Gives the project-relative text when the path lies under root, and the whole path otherwise.
// Invalid bytes are replaced in both cases.
std::string relative_display(const stdfs::path& root, const stdfs::path& path) {
    if (auto rest = strip_path_prefix(path, root)) return text::decode_lossy(*rest);
    return lossy(path);
}

// Gives the last normal name, or the whole path when the path ends in something else, such as the
// root.
std::string path_display_name(const stdfs::path& path) {
    const auto parts = path_parts(path.native());
    if (!parts.empty() && parts.back().kind == PartKind::Normal) return text::decode_lossy(parts.back().text);
    return lossy(path);
}

std::expected<stdfs::path, std::string> canonical_project_dir(const stdfs::path& project) {
    auto root = real_path(project);
    if (!root) return std::unexpected(fmt::format("Dossier du projet inaccessible : {}", root.error()));
    return root;
}

// The project root is compared after resolution, so any spelling that leads back to the project
// folder itself is refused.
std::expected<stdfs::path, std::string> resolve_existing_target(const stdfs::path& project, std::string_view relative) {
    auto resolved = resolve_project_path(project, relative);
    if (!resolved) return resolved;
    if (!lexists(*resolved)) return std::unexpected(fmt::format("« {} » est introuvable dans le projet.", relative));
    auto root = canonical_project_dir(project);
    if (!root) return root;
    if (same_path(*resolved, *root)) return std::unexpected(std::string(project_itself_refusal));
    return resolved;
}

// Walks the parents from the deepest up and stops at the first one that exists, so the list comes
// out deepest first. For a/b/c.txt with only the root existing, it gives root/a/b and then root/a.
// The last part is never included.
std::vector<stdfs::path> missing_ancestors(const stdfs::path& root, std::string_view relative) {
    const std::vector<PathPart> parts = path_parts(relative);
    std::vector<stdfs::path> missing;
    for (std::size_t count = parts.empty() ? 0 : parts.size() - 1; count > 0; --count) {
        std::string parent;
        for (std::size_t i = 0; i < count; ++i) {
            // A part that already ends in a slash gets no second one.
            if (i > 0 && !parent.ends_with('/')) parent += '/';
            parent += parts[i].text;
        }
        stdfs::path folder = join_text(root, parent);
        if (lexists(folder)) break;
        missing.push_back(std::move(folder));
    }
    return missing;
}

void remove_created_dirs(const std::vector<stdfs::path>& dirs) {
    for (const stdfs::path& dir : dirs) ::rmdir(dir.c_str());
}

std::expected<NewPath, std::string> prepare_new_path(const stdfs::path& project, std::string_view relative) {
    auto root = canonical_project_dir(project);
    if (!root) return std::unexpected(root.error());
    // Taken before the parent folders are prepared, so it lists only folders that did not exist
    // yet.
    std::vector<stdfs::path> created = missing_ancestors(*root, relative);
    std::expected<stdfs::path, std::string> resolved;
    if (auto prepared = prepare_parent_dirs(project, relative); !prepared)
        resolved = std::unexpected(prepared.error());
    else
        resolved = resolve_project_path(project, relative);
    // If preparing the parents or the later guard fails, the folders listed as missing are removed
    // again.
    if (!resolved) {
        remove_created_dirs(created);
        return std::unexpected(resolved.error());
    }
    return NewPath{std::move(*resolved), std::move(created)};
}

std::expected<NewPath, std::string> prepare_destination(const stdfs::path& project, std::string_view relative) {
    auto prepared = prepare_new_path(project, relative);
    if (!prepared) return prepared;
    // Uses lexists, so a dangling link at the destination also counts as occupied.
    if (lexists(prepared->path)) {
        remove_created_dirs(prepared->created_dirs);
        return std::unexpected(exists_refusal(relative));
    }
    return prepared;
}

std::expected<void, std::string> check_not_inside_itself(const stdfs::path& root, const stdfs::path& source,
                                                         std::string_view relative, std::string_view verb) {
    // Checks the destination text as written. Callers repeat the check on the resolved path to
    // catch links into the source. Moving root/a to a/b is refused, while a itself (the same path)
    // passes.
    const stdfs::path candidate = join_text(root, relative);
    if (!same_path(candidate, source) && path_starts_with(candidate, source))
        return std::unexpected(inside_itself_refusal(verb));
    return {};
}

std::expected<void, std::string> rename_or_copy(const stdfs::path& from, const stdfs::path& to) {
    // Only a cross-volume failure falls back to copying.
    if (rename_without_replacing(from, to) == 0) return {};
    const int error = errno;
    if (error != EXDEV)
        return std::unexpected(
            fmt::format("Déplacement de {} impossible : {}", path_display_name(from), fs::error_text(error)));
    CopyCounters counters;
    bool created = false;
    if (auto copied = copy_tree_tracked(from, to, counters, CopyPurpose::Move, created); !copied) {
        // Only a destination this copy made is removed, and the source is left untouched.
        if (created) (void)remove_path(to);
        return copied;
    }
    // The source is removed only after the whole copy succeeded. If that removal fails, both
    // copies remain.
    return remove_path(from);
}

std::expected<void, std::string> relocate_path(const stdfs::path& from, const stdfs::path& to) {
    // A plain move unless the destination exists and is the same entry, that is, a case-only
    // rename.
    if (!lexists(to) || !same_entry(from, to)) return rename_or_copy(from, to);
    if (path_names(from.native()).empty()) return std::unexpected(std::string("Dossier parent introuvable"));
    // A case-only rename goes through a hidden temporary name in the same folder, because the
    // no-replace rename would find the new spelling already taken by the source itself.
    const stdfs::path temporary = parent_of(from) / fmt::format(".brisken-renommage-{}", now_nanos());
    if (auto parked = rename_or_copy(from, temporary); !parked) return parked;
    auto placed = rename_or_copy(temporary, to);
    if (!placed) (void)rename_or_copy(temporary, from);  // never leave the item under the temporary name
    return placed;
}

std::expected<void, std::string> copy_tree(const stdfs::path& source, const stdfs::path& destination,
                                           CopyCounters& counters, CopyPurpose purpose) {
    bool created = false;
    return copy_tree_tracked(source, destination, counters, purpose, created);
}

std::expected<void, std::string> copy_file_exclusive(const stdfs::path& source, const stdfs::path& destination) {
    bool created = false;
    // The Move purpose keeps the times. A partial file is unlinked only if this call created it.
    auto copied = copy_regular_file(source, destination, CopyPurpose::Move, created);
    if (!copied && created) ::unlink(destination.c_str());
    return copied;
}

std::expected<void, std::string> rename_no_replace(const stdfs::path& from, const stdfs::path& to) {
    if (rename_without_replacing(from, to) != 0) return std::unexpected(system_error());
    return {};
}

std::expected<void, std::string> remove_path(const stdfs::path& path) {
    auto info = lstat_of(path);
    // A path that does not exist counts as removed.
    if (!info) return {};
    if (S_ISDIR(info->st_mode)) {
        std::error_code error;
        // remove_all removes links found inside the folder without following them.
        stdfs::remove_all(path, error);
        if (error) return std::unexpected(fs::error_text(error.value()));
        return {};
    }
    if (::unlink(path.c_str()) != 0) return std::unexpected(system_error());
    return {};
}

std::expected<stdfs::path, std::string> move_to_trash(const stdfs::path& path, std::uint64_t stamp) {
    const stdfs::path trash = trash_dir();
    if (auto made = fs::create_dirs(trash); !made)
        return std::unexpected(fmt::format("Corbeille d'Tormune inaccessible : {}", made.error()));
    // The stamp prefix keeps two trashed items with the same name apart.
    stdfs::path destination = trash / fmt::format("{}-{}", stamp, path_display_name(path));
    if (auto moved = rename_or_copy(path, destination); !moved) return std::unexpected(moved.error());
    return destination;
}

// Puts the item found at `current` back at `former`, recreating former's parent folders if needed.
std::expected<void, std::string> restore_move(const stdfs::path& current, const stdfs::path& former) {
    if (!lexists(current))
        return std::unexpected(fmt::format("« {} » est introuvable : impossible de le remettre en place.",
                                           path_display_name(current)));
    // `former` may be occupied only by the same entry, as when a case-only rename is undone.
    if (lexists(former) && !same_entry(current, former))
        return std::unexpected(
            fmt::format("L'emplacement « {} » est de nouveau occupé : rien n'est écrasé.", lossy(former)));
    const stdfs::path parent = parent_of(former);
    if (!parent.empty())
        if (auto made = fs::create_dirs(parent); !made) return std::unexpected(made.error());
    return relocate_path(current, former);
}

// ---------------------------------------------------------------------------

std::expected<std::string, std::string> create_folder(const stdfs::path& project, std::string_view relative) {
    auto prepared = prepare_new_path(project, relative);
    if (!prepared) return std::unexpected(prepared.error());
    const stdfs::path& target = prepared->path;
    // An existing folder, including one reached through a link, is a success without a marker. Any
    // other existing item is an error.
    if (lexists(target)) {
        if (is_folder_followed(target))
            return fmt::format("Le dossier « {} » existe déjà : rien à faire.", relative);
        return std::unexpected(fmt::format("Un fichier s'appelle déjà « {} ».", relative));
    }
    if (::mkdir(target.c_str(), 0777) != 0) {
        const std::string error = system_error();
        remove_created_dirs(prepared->created_dirs);
        return std::unexpected(fmt::format("Création du dossier impossible : {}", error));
    }
    // from and to are both the new folder, and created_dirs holds the ancestors made for it.
    const Entry entry{EntryOp::Mkdir, target, target, prepared->created_dirs, now_nanos(), 0};
    return answer(entry, fmt::format("Dossier créé : {}", relative));
}

std::expected<std::string, std::string> move_path(const stdfs::path& project, std::string_view from,
                                                  std::string_view to) {
    auto root = canonical_project_dir(project);
    if (!root) return std::unexpected(root.error());
    auto source = resolve_existing_target(project, from);
    if (!source) return std::unexpected(source.error());

    NewPath destination;
    const stdfs::path candidate = join_text(*root, to);
    // The destination names the source itself: either with the same spelling (nothing to do) or
    // with another case spelling.
    if (lexists(candidate) && same_entry(*source, candidate)) {
        // Still goes through the guard, so a destination outside the project is refused.
        if (auto guarded = resolve_project_path(project, to); !guarded) return std::unexpected(guarded.error());
        if (last_name(*source) == last_name(candidate))
            return fmt::format("« {} » porte déjà ce nom : rien à faire.", to);
        // No folders are created here, since the parent is the source's own.
        destination.path = candidate;
    } else {
        if (auto inside = check_not_inside_itself(*root, *source, to, "déplacer"); !inside)
            return std::unexpected(inside.error());
        auto prepared = prepare_destination(project, to);
        if (!prepared) return std::unexpected(prepared.error());
        destination = std::move(*prepared);
        // A destination reached through a link into the source is inside it too.
        if (path_starts_with(destination.path, *source)) {
            remove_created_dirs(destination.created_dirs);
            return std::unexpected(inside_itself_refusal("déplacer"));
        }
    }
    // On failure, the folders made for the destination are removed again.
    if (auto moved = relocate_path(*source, destination.path); !moved) {
        remove_created_dirs(destination.created_dirs);
        return std::unexpected(moved.error());
    }
    const Entry entry{EntryOp::Move, *source, destination.path, destination.created_dirs, now_nanos(), 0};
    return answer(entry, fmt::format("Déplacé : {} → {}", relative_display(*root, *source),
                                     relative_display(*root, destination.path)));
}

std::expected<std::string, std::string> copy_path(const stdfs::path& project, std::string_view from,
                                                  std::string_view to) {
    auto root = canonical_project_dir(project);
    if (!root) return std::unexpected(root.error());
    auto source = resolve_existing_target(project, from);
    if (!source) return std::unexpected(source.error());
    // A special item is refused up front when it is the source itself. Special items nested in a
    // folder are skipped during the walk.
    if (is_special_item(*source))
        return std::unexpected(fmt::format("« {} » est un tube, une socket ou un périphérique : rien n'est copié.",
                                           relative_display(*root, *source)));
    if (auto inside = check_not_inside_itself(*root, *source, to, "copier"); !inside)
        return std::unexpected(inside.error());
    auto destination = prepare_destination(project, to);
    if (!destination) return std::unexpected(destination.error());
    if (path_starts_with(destination->path, *source)) {
        remove_created_dirs(destination->created_dirs);
        return std::unexpected(inside_itself_refusal("copier"));
    }

    CopyCounters counters;
    bool created = false;
    if (auto copied = copy_tree_tracked(*source, destination->path, counters, CopyPurpose::Copy, created); !copied) {
        // The destination goes first, then the folders made for it, deepest first, so each one is
        // empty when it is reached.
        if (created) (void)remove_path(destination->path);
        remove_created_dirs(destination->created_dirs);
        return std::unexpected(copied.error());
    }
    const Entry entry{EntryOp::Copy, *source, destination->path, destination->created_dirs, now_nanos(), 0};
    // The item count includes folders as well as files.
    return answer(entry, fmt::format("Copié : {} → {} ({} élément(s))", relative_display(*root, *source),
                                     relative_display(*root, destination->path), counters.items));
}

std::expected<std::string, std::string> trash_path(const stdfs::path& project, std::string_view relative) {
    auto root = canonical_project_dir(project);
    if (!root) return std::unexpected(root.error());
    auto source = resolve_existing_target(project, relative);
    if (!source) return std::unexpected(source.error());
    // One stamp serves both the trash name and the journal entry, so the entry's stamp appears in
    // the trashed name.
    const std::uint64_t stamp = now_nanos();
    auto trashed = move_to_trash(*source, stamp);
    if (!trashed) return std::unexpected(trashed.error());
    // `to` is where the item now sits in the trash. No folders were created in the project.
    const Entry entry{EntryOp::Trash, *source, *trashed, {}, stamp, 0};
    return answer(entry, fmt::format("Mis à la corbeille d'Tormune : {} (restaurable depuis l'onglet Modifications).",
                                     relative_display(*root, *source)));
}

}  // namespace brisken
