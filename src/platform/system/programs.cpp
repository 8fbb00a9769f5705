/*
 * Resolves the paths of outside programs and runs them to completion. A name-to-path map guarded
 * by a mutex and filled by ScopedProgramPath takes precedence over every lookup. program_path
 * otherwise falls back to a fixed path, and first_installed and find_system_program to a search of
 * candidate files. run_program spawns with piped output, drains both pipes at once under their
 * caps, then reaps the child.
 */
#include "platform/system/programs.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/text.h"

namespace brisken::sys {
namespace {

std::mutex overrides_mutex;
// std::less<> lets find take a string_view without building a std::string.
std::map<std::string, std::filesystem::path, std::less<>> overrides;  // guarded by overrides_mutex

std::optional<std::filesystem::path> override_for(std::string_view name) {
    std::lock_guard lock(overrides_mutex);
    auto it = overrides.find(name);
    if (it == overrides.end()) return std::nullopt;
    return it->second;
}

bool is_regular(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Empty entries, as in "a::b" or a trailing colon, are skipped rather than meaning the current
// folder. A PATH that is not valid UTF-8 contributes no entries.
std::vector<std::filesystem::path> search_path_entries() {
    std::vector<std::filesystem::path> entries;
    const char* path = std::getenv("PATH");
    if (!path || !text::is_valid_utf8(path)) return entries;
    std::string_view rest(path);
    while (!rest.empty()) {
        std::size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) entries.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return entries;
}

}  // namespace

// Overrides of one name nest: each saves the path it replaces, and its destructor puts that back
// or erases the entry. Nested scopes must therefore end in reverse order.
ScopedProgramPath::ScopedProgramPath(std::string name, std::filesystem::path path) : m_name(std::move(name)) {
    std::lock_guard lock(overrides_mutex);
    if (auto it = overrides.find(m_name); it != overrides.end()) m_previous = it->second;
    overrides[m_name] = std::move(path);
}

ScopedProgramPath::~ScopedProgramPath() {
    std::lock_guard lock(overrides_mutex);
    if (m_previous)
        overrides[m_name] = *m_previous;
    else
        overrides.erase(m_name);
}

std::filesystem::path program_path(std::string_view name, const std::filesystem::path& fixed) {
    return override_for(name).value_or(fixed);
}

std::optional<std::filesystem::path> first_installed(std::string_view name,
                                                     std::span<const std::filesystem::path> candidates) {
    // An override is final: when its path is not a regular file, the program counts as missing and
    // the candidates are never searched.
    if (auto forced = override_for(name)) {
        if (is_regular(*forced)) return forced;
        return std::nullopt;
    }
    for (const auto& candidate : candidates)
        if (is_regular(candidate)) return candidate;
    return std::nullopt;
}

std::optional<std::filesystem::path> find_system_program(std::string_view name) {
    std::vector<std::filesystem::path> candidates;
    // The fixed folders come before PATH, so /usr/bin/tesseract wins over a tesseract in a PATH
    // folder such as ~/bin.
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"})
        candidates.push_back(std::filesystem::path(folder) / name);
    for (const auto& entry : search_path_entries()) candidates.push_back(entry / name);
    return first_installed(name, candidates);
}

std::expected<ProgramOutput, std::string> run_program(proc::Command command, std::size_t out_cap,
                                                      std::size_t err_cap) {
    command.in = proc::Stdio::Null;
    command.out = proc::Stdio::Pipe;
    command.err = proc::Stdio::Pipe;
    auto child = proc::spawn(command);
    if (!child) return std::unexpected(child.error());

    ProgramOutput output;
    std::string failure;
    try {
        // stderr is drained on a second thread while this one drains stdout. Reading them one
        // after the other could stall for good once the child fills the pipe nobody reads. The
        // jthread joins when the try block ends.
        std::jthread error_reader([&] { output.err = proc::read_all(child->err, err_cap); });
        output.out = proc::read_all(child->out, out_cap);
    } catch (const std::system_error& error) {
        // No second reader: the child may block on a full pipe, so it cannot be kept.
        failure = error.what();
        ::kill(child->pid, SIGKILL);
    }
    ::close(child->out);
    ::close(child->err);
    // The wait also runs after a failed read, so the killed child is reaped there too.
    auto status = proc::wait(child->pid);
    if (!failure.empty()) return std::unexpected(failure);
    if (!status) return std::unexpected(status.error());
    output.status = *status;
    return output;
}

// Only a relative path can start with "-": "-report.pdf" becomes "./-report.pdf", while "/tmp/-x"
// is unchanged.
std::string path_argument(const std::filesystem::path& path) {
    std::string text = path.string();
    if (text.starts_with('-')) text.insert(0, "./");
    return text;
}

bool exited_cleanly(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

}  // namespace brisken::sys
