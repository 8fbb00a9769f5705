#pragma once
// Linux stand-in for sandbox-exec: bubblewrap (bwrap) around one program.
//
// Covers: no network at all (a network namespace of its own, so the machine's
// loopback is out of reach too); a read-only view of the system; the home
// folder, /tmp, /var/tmp, the per-user temporary folder and /run (the sockets
// of the session bus, agents and daemons) hidden; the project visible
// read-only or writable, the Python library and font folders of the home
// folder visible read-only; one writable temporary folder; the listed files
// and folders unreadable; other processes invisible (a pid namespace); no
// capabilities, even for root.
//
// Does not cover: files created after the launch, which are judged at launch
// only (the Seatbelt profile judged names at every access). A program is kept
// from starting by masking its file, so a copy elsewhere would still start
// (it would find neither the session bus nor a display).
//
// Differs: a hidden path reads as missing (ENOENT, its metadata gone too);
// writes refused by a read-only mount fail with "Read-only file system";
// masked paths, and masked programs, fail with "Permission denied"; a connection to the loopback is
// refused ("Connection refused") and any other is unreachable.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/proc.h"

namespace brisken::sys {

struct SandboxPolicy {
    std::filesystem::path project;  // canonical
    std::filesystem::path home;     // canonical; hidden except the library folders
    std::filesystem::path temp;     // canonical; the one writable folder besides the project
    bool project_writable = false;  // its ".git" stays read-only
    // Files and folders made unreadable; missing ones are skipped and a link
    // masks its target.
    std::vector<std::filesystem::path> masked;
};

// "/usr/bin/bwrap", unless a test put another program in its place
// (ScopedProgramPath "bwrap").
std::filesystem::path sandbox_program();

// Whether the sandbox program exists and can start here (namespaces allowed);
// tried once per process for each program path.
bool sandbox_available();

// `program` with `args` inside the sandbox. The caller sets the working
// folder and the environment of the returned command. The error names a
// masking file that could not be prepared.
std::expected<proc::Command, std::string> sandboxed_command(const SandboxPolicy& policy, const std::string& program,
                                                            const std::vector<std::string>& args);

}  // namespace brisken::sys
