#pragma once
// Where the Linux stand-ins find the outside programs they run, and how they
// run the ones that have no time limit. Every program path of the document
// readers, the OCR chain and the page captures comes from here, so a test can
// put a fake program in the place of one (or make one missing).
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/proc.h"

namespace brisken::sys {

// While alive, `name` is found at `path` and nowhere else. A path that is not
// a regular file makes the program missing for the lookups, and impossible to
// start for the fixed-path programs.
class ScopedProgramPath {
public:
    ScopedProgramPath(std::string name, std::filesystem::path path);
    ~ScopedProgramPath();
    ScopedProgramPath(const ScopedProgramPath&) = delete;
    ScopedProgramPath& operator=(const ScopedProgramPath&) = delete;

private:
    std::string m_name;
    std::optional<std::filesystem::path> m_previous;
};

// A program the system runs from one known place ("/usr/bin/python3").
std::filesystem::path program_path(std::string_view name, const std::filesystem::path& fixed);

// The first candidate whose status, following links, is a regular file (the
// execute bit is not examined).
std::optional<std::filesystem::path> first_installed(std::string_view name,
                                                     std::span<const std::filesystem::path> candidates);

// An optional tool: `name` in /opt/homebrew/bin, /usr/local/bin, /usr/bin, then
// each non-empty entry of PATH, the first that is a regular file.
std::optional<std::filesystem::path> find_system_program(std::string_view name);

struct ProgramOutput {
    std::string out;  // raw bytes, at most the cap given
    std::string err;  // raw bytes, at most the cap given
    int status = 0;   // raw wait status
};

// Runs a child with standard input closed until it ends, with no time limit.
// Both pipes are drained concurrently; bytes past a cap are read and dropped.
// The error text, when it cannot be started: the operating system's message.
std::expected<ProgramOutput, std::string> run_program(proc::Command command, std::size_t out_cap,
                                                      std::size_t err_cap);

// A path as a program argument: a relative one that starts with "-" gets "./"
// in front, so that no program reads it as an option.
std::string path_argument(const std::filesystem::path& path);

// True for a normal exit with status 0.
bool exited_cleanly(int wait_status);

}  // namespace brisken::sys
