/*
 * Decides, from path text and the file system, which names and paths are sensitive and where a
 * path lies relative to a project. Name checks lowercase or uppercase the text and match it
 * against the fixed fragment tables below. Path comparisons go through dot_resolved, which turns a
 * path into a root flag and a name list; classify_command_path sorts shell-style path words into
 * project root, inside, temporary or outside without touching the disk, while real_path and
 * canonicalize_lenient follow links through walk_path. is_internal_data_path combines both,
 * resolving the data root and the candidate before comparing their names.
 */
#include "safety/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/text.h"
#include "store/data_root.h"

namespace brisken {

namespace fsys = std::filesystem;

namespace {

// Exact base names, compared after lowercasing; each is at least four characters long, the minimum
// is_secret_file_name accepts.
constexpr std::array<std::string_view, 8> secret_file_names = {
    ".env", ".netrc", ".npmrc", ".pypirc", ".htpasswd", "secrets.yml", "secrets.yaml", "secrets.json"};
// A name starting with ".env." is secret unless it is exactly one of these.
constexpr std::array<std::string_view, 6> env_templates = {".env.dist",    ".env.sample",   ".env.schema",
                                                           ".env.example", ".env.template", ".env.defaults"};
// Lowercase base-name endings that mark a secret file, e.g. "deploy.key" or "github_token.txt".
constexpr std::array<std::string_view, 7> secret_file_endings = {"_token.txt", ".pem",      ".key", ".p12",
                                                                 ".pfx",       ".keystore", ".jks"};

// Matched anywhere in an uppercased variable name, so "DB_PASSWORD_FILE" and "MYAPIKEY" both
// count.
constexpr std::array<std::string_view, 7> secret_env_fragments = {"TOKEN",      "SECRET", "PASSWORD",   "PASSWD",
                                                                  "CREDENTIAL", "APIKEY", "PRIVATE_KEY"};

// Matched anywhere in a lowercased tool path; the leading '/' in most keeps "my.ssh" from matching
// while "/home/u/.ssh/id" does.
constexpr std::array<std::string_view, 7> sensitive_path_fragments = {"vault.json", "data/relay", "/.ssh", "/.aws",
                                                                      "/.gnupg",    "/.kube",     "/.git/"};
// Endings that catch the folder or file itself, such as "repo/.git", which the "/.git/" fragment
// misses without a trailing slash.
constexpr std::array<std::string_view, 6> sensitive_path_endings = {"/.git", "/.env", ".pem", ".key", ".p12", ".pfx"};

// Folders whose contents count as temporary; the folder itself does not.
constexpr std::array<std::string_view, 4> fixed_temporary_folders = {"/tmp", "/private/tmp", "/var/folders",
                                                                     "/private/var/folders"};

// Beyond this many links in one path the walk gives up, as the system does (ELOOP).
constexpr int max_link_hops = 40;

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& fragments) {
    return std::ranges::any_of(fragments,
                               [text](std::string_view f) { return text.find(f) != std::string_view::npos; });
}

template <std::size_t N>
bool ends_with_any(std::string_view text, const std::array<std::string_view, N>& endings) {
    return std::ranges::any_of(endings, [text](std::string_view e) { return text.ends_with(e); });
}

// Exact match only, so callers lowercase the text first.
template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& names) {
    return std::ranges::find(names, text) != names.end();
}

// Uppercases only a to z; every other byte, including UTF-8 sequences, passes through unchanged.
std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// An unset variable and one set to the empty string are treated alike.
std::optional<std::string> non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// A path text as its root flag and its names, "." dropped and ".." applied.
struct DotResolved {
    bool absolute = false;
    // Views into the text passed to dot_resolved, so that text must outlive this value.
    std::vector<std::string_view> names;

    bool operator==(const DotResolved&) const = default;
};

// Example: "/a/./b/../c/" gives absolute with [a, c]; "a/../../b" gives relative with [.., b],
// since a leading ".." in a relative path has nothing to cancel and is kept.
DotResolved dot_resolved(std::string_view path) {
    DotResolved out{path.starts_with('/'), {}};
    std::size_t start = 0;
    // The <= bound runs one last pass for the text after the final '/', which is empty on a
    // trailing slash and then skipped.
    while (start <= path.size()) {
        std::size_t end = std::min(path.find('/', start), path.size());
        std::string_view name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // Only a real name is cancelled; after an earlier kept "..", another ".." stacks
            // instead.
            if (!out.names.empty() && out.names.back() != "..") {
                out.names.pop_back();
                continue;
            }
            if (out.absolute) continue;  // "/.." is "/"
        }
        out.names.push_back(name);
    }
    return out;
}

// Name-wise prefix test, so "/ab" is not within "/a"; a path equal to the folder passes, and an
// absolute path never matches a relative one.
bool starts_with_names(const DotResolved& path, const DotResolved& folder) {
    return path.absolute == folder.absolute && path.names.size() >= folder.names.size() &&
           std::equal(folder.names.begin(), folder.names.end(), path.names.begin());
}

// Inside the folder and not the folder itself.
bool strictly_within(const DotResolved& path, const DotResolved& folder) {
    return path.names.size() > folder.names.size() && starts_with_names(path, folder);
}

// Owns one file descriptor and closes it on destruction; move-only, with the moved-from side
// holding -1.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    // Swapping rather than closing hands the old descriptor to the source, which closes it when
    // destroyed, as the temporaries in walk_path are.
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

#ifdef O_PATH
// O_PATH opens the folder only as a location for the *at calls, needing no read permission on it.
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// readlinkat does not report truncation, so a result that fills the buffer is retried at twice the
// size until it fits; a 300-byte target fails at 256 and fits at 512. On failure errno is left as
// the call set it.
std::optional<std::string> read_link_at(int folder, const std::string& name) {
    std::string target(256, '\0');
    for (;;) {
        ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Components go to the front in their own order, so they are walked before what was already
// queued; "a//b" on [c] gives [a, b, c], empty names dropped.
void push_front_components(std::deque<std::string>& queue, std::string_view path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    queue.insert(queue.begin(), names.begin(), names.end());
}

enum class WhenMissing { Fail, KeepText };

// Walks the path from the root one component at a time through folder
// descriptors, so links are followed exactly as the system would and a path
// longer than the system's limit is still resolved. Error: an errno value.
std::expected<std::string, int> walk_path(const fsys::path& input, WhenMissing when_missing) {
    // For a relative input the working folder's components are pushed last and so end up first,
    // making the walk start from there.
    std::deque<std::string> queue;
    if (!input.native().starts_with('/')) {
        std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
        if (!cwd) return std::unexpected(errno);
        push_front_components(queue, input.native());
        push_front_components(queue, cwd.get());
    } else {
        push_front_components(queue, input.native());
    }

    Descriptor folder(::open("/", directory_flags));
    if (folder.get() < 0) return std::unexpected(errno);
    std::vector<std::string> names;
    std::size_t on_disk = 0;  // names[0, on_disk) are real folders and `folder` is the last of them
    int hops = 0;

    while (!queue.empty()) {
        std::string name = std::move(queue.front());
        queue.pop_front();
        if (name == ".") continue;
        // Once a name past on_disk exists, a missing name or a file was met; in Fail mode only a
        // file can get here, so any later component fails with ENOTDIR.
        const bool beyond_disk = names.size() > on_disk;
        if (beyond_disk && when_missing == WhenMissing::Fail) return std::unexpected(ENOTDIR);
        // ".." above the root is ignored; past the disk part it only drops a name, while on disk
        // it also moves the descriptor to the parent so later lookups start there.
        if (name == "..") {
            if (names.empty()) continue;
            names.pop_back();
            if (beyond_disk) continue;
            --on_disk;
            Descriptor parent(::openat(folder.get(), "..", directory_flags));
            if (parent.get() < 0) return std::unexpected(errno);
            folder = std::move(parent);
            continue;
        }
        if (beyond_disk) {
            names.push_back(std::move(name));
            continue;
        }
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW lets a link be seen as a link and resolved here rather than by the
        // system.
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // In KeepText mode a missing name is kept as text and every later name becomes textual
            // too.
            if (when_missing == WhenMissing::Fail) return std::unexpected(errno);
            names.push_back(std::move(name));
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            // Counted over the whole walk, not per link, so a chain of 41 links fails even without
            // a cycle.
            if (++hops > max_link_hops) return std::unexpected(ELOOP);
            auto target = read_link_at(folder.get(), name);
            if (!target) return std::unexpected(errno);
            // An absolute target restarts from the root; a relative one is expanded in place,
            // relative to the folder holding the link.
            if (target->starts_with('/')) {
                Descriptor root(::open("/", directory_flags));
                if (root.get() < 0) return std::unexpected(errno);
                folder = std::move(root);
                names.clear();
                on_disk = 0;
            }
            push_front_components(queue, *target);
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW makes the open fail if the name was replaced by a link after fstatat
            // looked at it.
            Descriptor child(::openat(folder.get(), name.c_str(), directory_flags | O_NOFOLLOW));
            if (child.get() < 0) return std::unexpected(errno);
            folder = std::move(child);
            ++on_disk;
        }
        // A file is a real name, but nothing can lie below it.
        names.push_back(std::move(name));
    }

    std::string out;
    for (const std::string& name : names) out.append("/").append(name);
    // No names left means the root.
    return out.empty() ? std::string("/") : out;
}

std::string normalized_text(const fsys::path& path) {
    std::string out = resolve_dot_segments(path.native());
    if (path.native().starts_with('/') && out.empty()) return "/";
    return out;
}

// The folder that "$TMPDIR" names in the child, which inherits our environment.
std::optional<std::string> tmpdir_variable() { return non_empty_env("TMPDIR"); }

// rest is what follows "$TMPDIR", empty or starting with '/'. Only an entry below the folder
// counts: the folder itself, any ".." (even inside a name) or any further '$' gives Outside.
PathClass classify_tmpdir_relative(std::string_view rest) {
    if (!tmpdir_variable()) return PathClass::Outside;  // "$TMPDIR/x" would be "/x"
    std::string_view inside = rest.substr(std::min(rest.find_first_not_of('/'), rest.size()));
    if (inside.empty()) return PathClass::Outside;
    if (inside.find("..") != std::string_view::npos || inside.find('$') != std::string_view::npos)
        return PathClass::Outside;
    return PathClass::Temporary;
}

// "$TMPDIR" or "${TMPDIR}" followed by nothing or "/": the rest; a longer
// name such as "$TMPDIRX" is another variable.
std::optional<std::string_view> after_tmpdir_variable(std::string_view text) {
    // "${TMPDIR}" is tried first; a text starting with one prefix cannot start with the other, so
    // returning inside the loop is final.
    for (std::string_view prefix : {std::string_view("${TMPDIR}"), std::string_view("$TMPDIR")}) {
        if (!text.starts_with(prefix)) continue;
        std::string_view rest = text.substr(prefix.size());
        if (rest.empty() || rest.starts_with('/')) return rest;
        return std::nullopt;
    }
    return std::nullopt;
}

// Textual after dot resolution; links are not followed. With project "/w/p": "/w/p/./" is
// ProjectRoot, "/w/p/src" Inside, "/tmp/x" Temporary, "/tmp" itself Outside.
PathClass classify_absolute(std::string_view text, const fsys::path& project) {
    const DotResolved path = dot_resolved(text);
    const DotResolved root = dot_resolved(project.native());
    if (path == root) return PathClass::ProjectRoot;
    if (starts_with_names(path, root)) return PathClass::Inside;
    for (std::string_view folder : fixed_temporary_folders)
        if (strictly_within(path, dot_resolved(folder))) return PathClass::Temporary;
    // A relative TMPDIR value is ignored here.
    if (auto tmpdir = tmpdir_variable(); tmpdir && tmpdir->starts_with('/'))
        if (strictly_within(path, dot_resolved(*tmpdir))) return PathClass::Temporary;
    return PathClass::Outside;
}

// Relative to the project root: ".", "" and "a/.." are the root itself; a first "*" or ".*" covers
// the root's entries and counts as the root; "a/../.." resolves to a leading ".." and is Outside.
PathClass classify_relative(std::string_view text) {
    const DotResolved path = dot_resolved(text);
    if (path.names.empty()) return PathClass::ProjectRoot;
    if (path.names.front() == "..") return PathClass::Outside;
    if (path.names.front() == "*" || path.names.front() == ".*") return PathClass::ProjectRoot;
    return PathClass::Inside;
}

}  // namespace

// Example: "user@host:/srv/.env.local" reduces to ".env.local", which is secret, while
// ".env.example" is not. Names under four characters are never secret.
bool is_secret_file_name(std::string_view path) {
    std::string_view name = path;
    if (std::size_t at = name.rfind('@'); at != std::string_view::npos) name = name.substr(at + 1);
    if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    const std::string lower = text::ascii_lower(name);
    if (lower.size() < 4) return false;
    if (is_one_of(lower, secret_file_names)) return true;
    if (lower.starts_with(".env.")) return !is_one_of(lower, env_templates);
    return ends_with_any(lower, secret_file_endings);
}

// KEY counts only as a whole underscore-separated word, so "API_KEY" and "KEY_ID" match but
// "MONKEY" and "KEYBOARD" do not.
bool is_secret_env_name(std::string_view name) {
    const std::string upper = ascii_upper(name);
    return contains_any(upper, secret_env_fragments) || upper == "KEY" || upper.ends_with("_KEY") ||
           upper.starts_with("KEY_") || upper.find("_KEY_") != std::string::npos;
}

// Works on the whole lowercased text, not only the base name; "/home/u/.aws/config" and "Cert.PEM"
// both match.
bool is_sensitive_tool_path(std::string_view path) {
    if (path.size() < 4) return false;
    const std::string lower = text::ascii_lower(path);
    return contains_any(lower, sensitive_path_fragments) || lower == ".env" ||
           ends_with_any(lower, sensitive_path_endings);
}

// Text form of dot_resolved: "/a/../b/" gives "/b", "/.." gives "/", and "a/.." gives an empty
// string.
std::string resolve_dot_segments(std::string_view path) {
    const DotResolved resolved = dot_resolved(path);
    std::string out;
    for (std::string_view name : resolved.names) {
        if (resolved.absolute || !out.empty()) out.push_back('/');
        out.append(name);
    }
    if (resolved.absolute && out.empty()) out = "/";
    return out;
}

// Every component must exist and only the last may be a file; the errno from the walk becomes
// message text.
std::expected<fsys::path, std::string> real_path(const fsys::path& path) {
    auto walked = walk_path(path, WhenMissing::Fail);
    if (!walked) return std::unexpected(fs::error_text(walked.error()));
    return fsys::path(std::move(*walked));
}

// Resolves the existing prefix through links and keeps the missing rest as text; on a failure such
// as a link loop the input comes back unchanged.
fsys::path canonicalize_lenient(const fsys::path& path) {
    auto walked = walk_path(path, WhenMissing::KeepText);
    if (!walked) return path;
    return fsys::path(std::move(*walked));
}

// Textual and inclusive: a folder is within itself, and neither side is resolved through links.
bool is_path_within(const fsys::path& path, const fsys::path& folder) {
    return starts_with_names(dot_resolved(path.native()), dot_resolved(folder.native()));
}

// The data root is resolved when it exists and otherwise only dot-normalized. True for the root
// itself or anything under root/data, that folder included; other entries of the root do not
// match.
bool is_internal_data_path(const fsys::path& path) {
    const fsys::path written = data_root();
    const fsys::path root = real_path(written).value_or(fsys::path(normalized_text(written)));
    const fsys::path resolved = canonicalize_lenient(path);
    return dot_resolved(resolved.native()) == dot_resolved(root.native()) || is_path_within(resolved, root / "data");
}

PathClass classify_command_path(std::string_view text, const fsys::path& project) {
    // "$PWD/" and "${PWD}/" are dropped so the rest is classified as a relative path; a bare
    // "$PWD" keeps its '$' and is Outside.
    if (text.starts_with("$PWD/")) text.remove_prefix(5);
    if (text.starts_with("${PWD}/")) text.remove_prefix(7);
    if (auto rest = after_tmpdir_variable(text)) return classify_tmpdir_relative(*rest);
    // Any other expansion or command substitution cannot be known from the text, so it is Outside.
    if (text.find_first_of("$`") != std::string_view::npos) return PathClass::Outside;

    std::string expanded;
    // "~" and "~/x" expand from HOME; without HOME the target is unknown and is Outside.
    if (text == "~" || text.starts_with("~/")) {
        auto home = non_empty_env("HOME");
        if (!home) return PathClass::Outside;
        expanded = *home + std::string(text.substr(1));
        text = expanded;
    } else if (text.starts_with('~')) {
        return PathClass::Outside;  // another account's home folder
    }
    return text.starts_with('/') ? classify_absolute(text, project) : classify_relative(text);
}

}  // namespace brisken
