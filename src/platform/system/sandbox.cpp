/*
 * Builds bubblewrap (bwrap) command lines that run a program with no network, its own process and
 * IPC namespaces, and a read-only view of the system. bwrap_arguments orders the mounts so that
 * later ones cover earlier ones: hidden folders, then re-exposed ones, then masks.
 * sandbox_available probes a trivial run once per bwrap path. sandboxed_command prepares the deny
 * file, then appends the program and its arguments after "--".
 */
#include "platform/system/sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/fs.h"
#include "platform/system/programs.h"

namespace brisken::sys {
namespace {

namespace stdfs = std::filesystem;

// Home folders where Python finds user-installed packages and fonts: the
// macOS places and their Linux counterparts.
constexpr std::string_view home_library_folders[] = {
    "Library/Python", "Library/Fonts", ".matplotlib", ".local/lib", ".local/share/fonts", ".fonts", ".config/matplotlib",
};

// Folders of the system hidden whole: other users' and programs' temporary
// files, and every daemon socket under /run.
constexpr std::string_view hidden_system_folders[] = {"/tmp", "/var/tmp", "/run"};

struct FileStatus {
    bool exists = false;
    bool is_directory = false;
};

FileStatus status_of(const stdfs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, S_ISDIR(st.st_mode)};
}

// An empty path or "/" is never hidden, since a tmpfs there would cover the whole system.
bool is_root_folder(const stdfs::path& path) { return path.empty() || path == path.root_path(); }

// The test is purely lexical: "/a/b" lies within "/a" and "/ab" does not. The folder itself gives
// ".", which counts as within.
bool lies_within(const stdfs::path& path, const stdfs::path& folder) {
    const stdfs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// An empty file nobody may read, bound over the files to mask. It lives beside
// the writable folder, never in it, so a script cannot change it.
std::expected<stdfs::path, std::string> deny_file(const stdfs::path& temp) {
    stdfs::path path = temp;
    path += ".deny";
    struct stat st{};
    // An existing entry is reused only when it is a regular file of this user, empty and with no
    // permission bits; anything else is removed and created again. O_EXCL with O_NOFOLLOW never
    // opens an existing entry or follows a link. An EEXIST from a creation in between is accepted
    // as it stands.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size == 0 && (st.st_mode & 07777) == 0)
            return path;
        ::unlink(path.c_str());
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0 && errno != EEXIST)
        return std::unexpected(fmt::format("{} : {}", path.string(), fs::error_text(errno)));
    if (fd >= 0) {
        ::fchmod(fd, 0);
        ::close(fd);
    }
    return path;
}

class Arguments {
public:
    void flag(std::string_view name) { m_args.emplace_back(name); }
    void mount(std::string_view how, const stdfs::path& source, const stdfs::path& destination) {
        m_args.emplace_back(how);
        m_args.push_back(source.string());
        m_args.push_back(destination.string());
    }
    void tmpfs(const stdfs::path& destination) {
        m_args.emplace_back("--tmpfs");
        m_args.push_back(destination.string());
    }
    // A tmpfs of mode 0000 in place of the folder: its contents vanish and the empty folder cannot
    // be listed.
    void unreadable_folder(const stdfs::path& destination) {
        m_args.insert(m_args.end(), {"--perms", "0000"});
        tmpfs(destination);
    }
    void hide(const stdfs::path& folder) {
        if (!is_root_folder(folder) && status_of(folder).is_directory) tmpfs(folder);
    }
    // The canonical path puts the mount on the real target of a link, and a path that does not
    // exist is skipped. A folder becomes an unreadable tmpfs; a file is covered by the deny file,
    // bound read-only.
    void mask(const stdfs::path& path, const stdfs::path& deny) {
        std::error_code ec;
        const stdfs::path target = stdfs::canonical(path, ec);
        if (ec) return;
        if (status_of(target).is_directory)
            unreadable_folder(target);
        else
            mount("--ro-bind", deny, target);
    }
    std::vector<std::string> take() { return std::move(m_args); }

private:
    std::vector<std::string> m_args;
};

std::vector<std::string> namespace_flags() {
    std::vector<std::string> flags = {"--die-with-parent", "--new-session", "--unshare-net", "--unshare-pid",
                                      "--unshare-ipc"};
    // Without this root would keep its capabilities and read through every mask.
    if (::geteuid() == 0) flags.insert(flags.end(), {"--cap-drop", "ALL"});
    return flags;
}

std::vector<std::string> bwrap_arguments(const SandboxPolicy& policy, const stdfs::path& deny) {
    Arguments args;
    for (const std::string& flag : namespace_flags()) args.flag(flag);
    args.mount("--ro-bind", "/", "/");
    args.flag("--dev");
    args.flag("/dev");
    args.flag("--proc");
    args.flag("/proc");

    // Hidden first, re-exposed next, masked last: a later mount covers an earlier one.
    for (std::string_view folder : hidden_system_folders) args.hide(folder);
    // Hiding the temp folder's parent hides the other work folders beside it; the temp folder
    // itself is bound back below.
    args.hide(policy.temp.parent_path());
    args.hide(policy.home);
    if (!is_root_folder(policy.home))
        for (std::string_view library : home_library_folders)
            args.mount("--ro-bind-try", policy.home / library, policy.home / library);

    args.mount("--bind", policy.temp, policy.temp);
    args.mount(policy.project_writable ? "--bind" : "--ro-bind", policy.project, policy.project);
    // When the temp folder is inside the project, the project bind covers it, read-only if the
    // project is. Binding it once more puts the writable temp folder back on top.
    if (lies_within(policy.temp, policy.project)) args.mount("--bind", policy.temp, policy.temp);
    if (policy.project_writable) args.mount("--ro-bind-try", policy.project / ".git", policy.project / ".git");

    for (const stdfs::path& path : policy.masked) args.mask(path, deny);

    args.flag("--chdir");
    args.flag(policy.project.string());
    return args.take();
}

}  // namespace

stdfs::path sandbox_program() { return program_path("bwrap", "/usr/bin/bwrap"); }

// Verdicts are cached per program path, so each bwrap that tests put in place gets its own probe.
// The mutex stays held during the probe, so concurrent callers wait for a single trial. A failure
// to run or any nonzero exit marks the sandbox unavailable.
bool sandbox_available() {
    static std::mutex mutex;
    static std::map<std::string, bool> verdicts;  // guarded by mutex; by program path
    const std::string program = sandbox_program().string();
    std::lock_guard guard(mutex);
    if (auto known = verdicts.find(program); known != verdicts.end()) return known->second;

    bool works = false;
    if (::access(program.c_str(), X_OK) == 0) {
        proc::Command trial{.program = program, .args = namespace_flags()};
        trial.args.insert(trial.args.end(), {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs",
                                             "/tmp", "--", "/bin/sh", "-c", ":"});
        const auto ran = proc::run(trial);
        works = ran && proc::exit_code(ran->status) == 0;
    }
    verdicts[program] = works;
    return works;
}

std::expected<proc::Command, std::string> sandboxed_command(const SandboxPolicy& policy, const std::string& program,
                                                            const std::vector<std::string>& args) {
    // The deny file is checked or made on every call before the arguments are built, since masks
    // need its path. If it cannot be created, no command is returned.
    auto deny = deny_file(policy.temp);
    if (!deny) return std::unexpected(deny.error());
    proc::Command command{.program = sandbox_program().string(), .args = bwrap_arguments(policy, *deny)};
    command.args.emplace_back("--");
    command.args.push_back(program);
    command.args.insert(command.args.end(), args.begin(), args.end());
    return command;
}

}  // namespace brisken::sys
