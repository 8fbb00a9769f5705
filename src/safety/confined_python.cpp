#include "safety/confined_python.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <system_error>
#include <vector>

#include "platform/fs.h"
#include "platform/system/programs.h"
#include "platform/system/sandbox.h"
#include "platform/text.h"
#include "safety/command_vetting.h"
#include "safety/paths.h"
#include "safety/vault.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

const std::string not_available =
    "Le bac à sable Python n’est pas disponible sur ce système. Passez en mode Automatique pour exécuter du Python "
    "sans confinement.";

// Credential stores under the home folder, unreadable even when the project
// is the home folder itself. The relay folder is where the vault lives when
// the data folder is at its macOS default place.
constexpr std::string_view home_credential_paths[] = {
    ".ssh", ".aws", ".gnupg", ".kube", ".docker", ".config/gcloud", "Library/Keychains", "Library/Cookies",
    "Library/Application Support/Brisken OS/data/relay",
    // Their Linux counterparts.
    ".local/share/keyrings", ".password-store", ".config/gh", ".git-credentials",
};

// Programs a script may not start: the desktop opener, notifications and the
// keychain, by their macOS paths and those of their Linux stand-ins.
constexpr std::string_view blocked_programs[] = {
    "/usr/bin/osascript", "/usr/bin/open", "/usr/bin/security", "/usr/bin/xdg-open", "/usr/bin/notify-send",
};

// Texts of refused operations in a script's error output: Python's own, the
// macOS sandbox's, and those of the Linux sandbox (read-only mounts, a network
// namespace without routes).
constexpr std::string_view refusal_markers[] = {
    "PermissionError",       "Operation not permitted", "not permitted",
    "Read-only file system", "Network is unreachable",  "Connection refused",
    "Temporary failure in name resolution",
};

stdfs::path canonical_or_same(const stdfs::path& path) {
    std::error_code ec;
    stdfs::path resolved = stdfs::canonical(path, ec);
    return ec ? path : resolved;
}

std::string temp_unavailable(std::string_view reason) {
    return fmt::format("Dossier temporaire du bac à sable indisponible : {}", reason);
}

std::expected<stdfs::path, std::string> prepare_temp_dir() {
    auto base = fs::user_temp_dir();
    if (!base) return std::unexpected(temp_unavailable(base.error()));
    const stdfs::path temp = *base / python_sandbox_folder_name;
    if (auto made = fs::create_dirs(temp); !made) return std::unexpected(temp_unavailable(made.error()));
    // Under a shared TMPDIR another user could have planted the folder (or a link).
    struct stat st{};
    if (::lstat(temp.c_str(), &st) != 0) return std::unexpected(temp_unavailable(fs::error_text(errno)));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected(temp_unavailable(fmt::format("{} n’appartient pas à l’utilisateur", temp.string())));
    return canonical_or_same(temp);
}

// The vault folder where it really is, created now so that it can be masked
// before the run begins, and at the default places of the data folder.
std::vector<stdfs::path> vault_folders(const stdfs::path& home) {
    const stdfs::path actual = vault_path().parent_path();
    if (fs::create_dirs(actual)) ::chmod(actual.c_str(), 0700);
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const stdfs::path data_home = xdg && *xdg ? stdfs::path(xdg) : home / ".local/share";
    return {actual, data_home / "Brisken OS/data/relay"};
}

// The shared secret-file names, and every ".env" file, templates included:
// a confined script reads none of them.
bool is_masked_file_name(const std::string& name) {
    const std::string lower = text::ascii_lower(name);
    return is_secret_file_name(name) || lower == ".env" || lower.starts_with(".env.");
}

// Secret-bearing files present in the project at launch.
void collect_secret_files(const stdfs::path& project, std::vector<stdfs::path>& out) {
    std::error_code ec;
    stdfs::recursive_directory_iterator it(project, stdfs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        if (!is_masked_file_name(it->path().filename().string())) continue;
        out.push_back(it->path());
        if (it->is_directory(ec)) it.disable_recursion_pending();
    }
}

std::vector<stdfs::path> masked_paths(const stdfs::path& project, const stdfs::path& home) {
    std::vector<stdfs::path> masked;
    for (std::string_view relative : home_credential_paths) masked.push_back(home / relative);
    for (stdfs::path& folder : vault_folders(home)) masked.push_back(std::move(folder));
    for (std::string_view program : blocked_programs) masked.emplace_back(program);
    collect_secret_files(project, masked);
    return masked;
}

std::string python_program() { return sys::program_path("python3", "/usr/bin/python3").string(); }

}  // namespace

PythonMode python_mode_from_text(std::string_view mode) {
    if (mode == "acceptEdits") return PythonMode::AcceptEdits;
    if (mode == "auto") return PythonMode::Auto;
    return PythonMode::Plan;
}

stdfs::path python_home_folder() {
    const char* home = std::getenv("HOME");
    return home ? stdfs::path(home) : stdfs::path("/var/empty");
}

std::expected<proc::Command, std::string> python_command(const stdfs::path& project, const stdfs::path& home,
                                                         std::string_view script, PythonMode mode) {
    proc::Command command;
    if (mode == PythonMode::Auto) {
        command = proc::Command{.program = python_program(), .args = {"-c", std::string(script)}};
    } else {
        if (!sys::sandbox_available()) return std::unexpected(not_available);
        auto temp = prepare_temp_dir();
        if (!temp) return std::unexpected(temp.error());
        const sys::SandboxPolicy policy{
            .project = canonical_or_same(project),
            .home = canonical_or_same(home),
            .temp = *temp,
            .project_writable = mode == PythonMode::AcceptEdits,
            .masked = masked_paths(project, home),
        };
        auto confined = sys::sandboxed_command(policy, python_program(), {"-c", std::string(script)});
        if (!confined) return std::unexpected(temp_unavailable(confined.error()));
        command = std::move(*confined);
        command.env["TMPDIR"] = temp->string();
        command.env["MPLCONFIGDIR"] = temp->string();
        command.env.insert_or_assign("PYTHONDONTWRITEBYTECODE", std::string("1"));
    }
    command.cwd = project;
    scrub_agent_environment(command);
    return command;
}

std::string sandbox_permission_hint(PythonMode mode, std::string_view output) {
    if (mode == PythonMode::Auto) return {};
    const bool refused = std::any_of(std::begin(refusal_markers), std::end(refusal_markers),
                                     [output](std::string_view marker) { return output.find(marker) != std::string_view::npos; });
    if (!refused) return {};
    return fmt::format(
        "\n\nNote : ce script s’exécute dans un bac à sable — pas d’accès réseau, {}, pas de lecture du dossier "
        "personnel hors du projet. Pour enregistrer un résultat, affichez-le puis utilisez `export_deliverable` ; "
        "pour un accès complet, l’utilisateur doit passer en mode Automatique.",
        mode == PythonMode::Plan ? "aucune écriture de fichier (mode Planifier)"
                                 : "écriture limitée au dossier du projet (mode Modifier)");
}

}  // namespace brisken
