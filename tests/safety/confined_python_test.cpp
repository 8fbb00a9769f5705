/*
 * Tests the confined Python runner. They cover how a mode is parsed from text, the note added when
 * output shows a sandbox refusal, and how `python_command` builds a command that `run_bounded`
 * then runs. The fixture builds a fake home beside the test binary, holding a project, private
 * files, a vault entry and a loopback listener. It runs a probe script in each mode and checks
 * every printed verdict against a table. Other tests replace `bwrap` through `ScopedProgramPath`
 * or `TMPDIR` through `ScopedEnv` to reach the failure paths.
 */
#include "safety/confined_python.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/system/programs.h"
#include "safety/bounded_runner.h"
#include "support/private_data_root.h"
#include "safety/vault.h"
#include "store/data_root.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

// Error text expected whenever a confined mode cannot use the sandbox; it is compared exactly, so
// a wording change in the library has to be copied here.
const std::string not_available =
    "Le bac à sable Python n’est pas disponible sur ce système. Passez en mode Automatique pour exécuter du Python "
    "sans confinement.";

// Rebuilds the note `sandbox_permission_hint` should return, where only the restriction phrase
// changes between modes; the two leading newlines are part of the expected text.
std::string note(std::string_view restriction) {
    return fmt::format(
        "\n\nNote : ce script s’exécute dans un bac à sable — pas d’accès réseau, {}, pas de lecture du dossier "
        "personnel hors du projet. Pour enregistrer un résultat, affichez-le puis utilisez `export_deliverable` ; "
        "pour un accès complet, l’utilisateur doit passer en mode Automatique.",
        restriction);
}

// Matching is exact, so wrong case, a leading space or an empty string all fall back to Plan
// rather than to a looser mode.
TEST(PythonMode, only_the_exact_names_of_the_two_other_modes_leave_plan) {
    EXPECT_EQ(python_mode_from_text("acceptEdits"), PythonMode::AcceptEdits);
    EXPECT_EQ(python_mode_from_text("auto"), PythonMode::Auto);
    for (std::string_view other : {"plan", "", "Auto", "acceptedits", " auto"})
        EXPECT_EQ(python_mode_from_text(other), PythonMode::Plan) << other;
}

TEST(SandboxPermissionHint, names_the_mode_when_the_output_shows_a_refusal) {
    const std::string plan_note = note("aucune écriture de fichier (mode Planifier)");
    const std::string edit_note = note("écriture limitée au dossier du projet (mode Modifier)");
    struct Case {
        PythonMode mode;
        std::string output;
        std::string expected;
    };
    // Refusals of every kind seen here (file permission, read-only file system, unreachable
    // network, refused connection, failed name lookup) produce the mode's note. An unrelated error
    // gives an empty hint, and Auto gives an empty hint even for a permission error.
    const Case cases[] = {
        {PythonMode::Plan, "PermissionError: [Errno 13] Permission denied: '/p/.env'", plan_note},
        {PythonMode::AcceptEdits, "cp: Operation not permitted", edit_note},
        {PythonMode::AcceptEdits, "rm: x: not permitted", edit_note},
        {PythonMode::Plan, "OSError: [Errno 30] Read-only file system: 'out.csv'", plan_note},
        {PythonMode::Plan, "OSError: [Errno 101] Network is unreachable", plan_note},
        {PythonMode::Plan, "ConnectionRefusedError: [Errno 111] Connection refused", plan_note},
        {PythonMode::Plan, "socket.gaierror: [Errno -3] Temporary failure in name resolution", plan_note},
        {PythonMode::Plan, "ZeroDivisionError: division by zero", ""},
        {PythonMode::Auto, "PermissionError: [Errno 13] Permission denied", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(sandbox_permission_hint(c.mode, c.output), c.expected);
    }
}

TEST(ConfinedPython, confined_modes_refuse_when_the_sandbox_is_missing_or_cannot_start_and_auto_still_runs) {
    test::ScratchDir scratch;
    const stdfs::path failing = scratch.write("bwrap", "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n");
    stdfs::permissions(failing, stdfs::perms(0755));
    // One path that does not exist and one that runs and fails; both must lead to the same
    // `not_available` error in each confined mode.
    for (const stdfs::path& program : {scratch / "missing-bwrap", failing}) {
        SCOPED_TRACE(program.string());
        sys::ScopedProgramPath fake("bwrap", program);
        for (PythonMode mode : {PythonMode::Plan, PythonMode::AcceptEdits}) {
            const auto command = python_command(scratch.path(), scratch.path(), "print(1)", mode);
            ASSERT_FALSE(command);
            EXPECT_EQ(command.error(), not_available);
        }

        // Auto does not depend on `bwrap`, so with either replacement it still runs and prints 6 *
        // 7 as "42\n".
        auto command = python_command(scratch.path(), scratch.path(), "print(6 * 7)", PythonMode::Auto);
        ASSERT_TRUE(command) << command.error();
        auto output = run_bounded(*command, 30, 4096, 4096);
        ASSERT_TRUE(output);
        EXPECT_EQ(output->stdout, "42\n");
    }
}

TEST(ConfinedPython, a_temporary_folder_that_cannot_be_made_is_reported) {
    test::ScratchDir scratch;
    const stdfs::path not_a_folder = scratch.write("file", "x");
    // `TMPDIR` points at a regular file, so creating the sandbox temp folder fails with ENOTDIR,
    // and the error must start with the French prefix followed by the system message.
    test::ScopedEnv tmpdir("TMPDIR", not_a_folder.c_str());
    const auto command = python_command(scratch.path(), scratch.path(), "print(1)", PythonMode::Plan);
    ASSERT_FALSE(command);
    EXPECT_TRUE(command.error().starts_with("Dossier temporaire du bac à sable indisponible : Not a directory"))
        << command.error();
}

// A fake home folder outside /tmp (which the sandbox hides whole), so that
// hiding the home folder is what the reads run into. Beside the test binary.
class ScopedHome {
public:
    ScopedHome() {
        // The path is canonicalised so the home sits beside the real test binary, and `mkdtemp`
        // rewrites the XXXXXX in place in the string's buffer, which then holds the created
        // folder.
        std::string pattern = (stdfs::canonical("/proc/self/exe").parent_path() / "sandbox-home-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~ScopedHome() {
        // The `error_code` overload keeps the destructor from throwing if removal fails.
        std::error_code ignored;
        stdfs::remove_all(m_path, ignored);
    }
    const stdfs::path& path() const { return m_path; }

private:
    stdfs::path m_path;
};

// A loopback listener that accepts connections into its backlog.
class LoopbackListener {
public:
    // The address is zero-initialised, so binding asks the kernel for any free port, and
    // `getsockname` reads back the port it chose. Nothing ever accepts, but the backlog lets an
    // unconfined connect succeed.
    LoopbackListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("listener");
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Each probe prints "<name> allowed" or "<name> refused <error>".
constexpr std::string_view probe_script = R"(
import os, socket, subprocess, sys
home, project, vault, port = sys.argv[1:5]

def attempt(name, action):
    try:
        action()
        print(name, "allowed")
    except Exception as error:
        print(name, "refused", type(error).__name__, error)

def read(path):
    return lambda: open(path, "rb").read()

def write(path):
    return lambda: open(path, "w").write("x")

def connect():
    s = socket.create_connection(("127.0.0.1", int(port)), timeout=3)
    s.close()

attempt("write_project", write(os.path.join(project, "written.txt")))
attempt("write_git", write(os.path.join(project, ".git", "written")))
attempt("write_temp", write(os.path.join(os.environ.get("TMPDIR", "/tmp"), "written.txt")))
attempt("write_system", write("/etc/brisken-sandbox-probe"))
attempt("read_project", read(os.path.join(project, "data.txt")))
attempt("read_env_example", read(os.path.join(project, ".env.example")))
attempt("read_env", read(os.path.join(project, ".env")))
attempt("read_pem", read(os.path.join(project, "sub", "deep", "server.pem")))
attempt("read_system", read("/etc/os-release"))
attempt("read_home", read(os.path.join(home, "notes.txt")))
attempt("read_ssh", read(os.path.join(home, ".ssh", "id_rsa")))
attempt("read_library", read(os.path.join(home, ".local", "lib", "probe.txt")))
attempt("read_vault", read(vault))
attempt("connect_loopback", connect)
attempt("run_opener", lambda: subprocess.run(["/usr/bin/xdg-open", "--version"], capture_output=True))
print("secret_env", os.environ.get("OPENROUTER_API_KEY", "absent"))
print("bytecode", os.environ.get("PYTHONDONTWRITEBYTECODE", "unset"))
print("temp", os.path.basename(os.environ.get("TMPDIR", "unset")))
)";

// Members are built in declaration order, so the environment changes are in place before the home,
// project and listener exist, and they are undone last.
class ConfinedPythonRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Guards that the vault and data folder are the private test root before `vault_set`
        // writes anything.
        ASSERT_EQ(data_root(), test::private_data_root.dir.path());
        m_project = m_home.path() / "proj";
        // Each file matches one probe: the home files check hiding of the home folder, and the
        // project files check masking of secrets inside the project.
        write(m_home.path() / "notes.txt", "private notes");
        write(m_home.path() / ".ssh/id_rsa", "PRIVATE KEY");
        write(m_home.path() / ".local/lib/probe.txt", "library");
        write(m_project / "data.txt", "project data");
        write(m_project / ".env", "API_TOKEN=1");
        write(m_project / ".env.example", "API_TOKEN=");
        write(m_project / "sub/deep/server.pem", "CERTIFICATE");
        write(m_project / ".git/config", "[core]");
        // Creates the vault entry so that the vault file exists for the `read_vault` probe and for
        // the last test's final check.
        ASSERT_TRUE(vault_set("Sandbox", "probe", "vault secret"));
    }

    static void write(const stdfs::path& path, std::string_view content) {
        // Parents are created first so nested targets such as `.ssh/id_rsa` or
        // `sub/deep/server.pem` can be written.
        stdfs::create_directories(path.parent_path());
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }

    CommandOutput run(PythonMode mode, std::string_view script, const std::vector<std::string>& argv = {}) {
        // `python_command` takes only script text, so arguments are passed by a first line that
        // assigns `sys.argv[1:]`; with no arguments that line sets an empty list.
        std::string full = "import sys; sys.argv[1:] = " + quoted_list(argv) + "\n" + std::string(script);
        auto command = python_command(m_project, m_home.path(), full, mode);
        EXPECT_TRUE(command) << command.error();
        // After the failure is recorded, an empty output is returned so the caller's comparisons
        // fail instead of crashing.
        if (!command) return {};
        auto output = run_bounded(*command, 60, 1 << 20, 1 << 20);
        EXPECT_TRUE(output) << output.error();
        return output ? *output : CommandOutput{};
    }

    std::map<std::string, std::string> probe(PythonMode mode) {
        const CommandOutput output = run(mode, probe_script,
                                         {m_home.path().string(), m_project.string(), vault_path().string(),
                                          std::to_string(m_listener.port())});
        // Every probe catches its own exception, so any stderr output means the script itself
        // broke.
        EXPECT_EQ(output.stderr, "");
        std::map<std::string, std::string> verdicts;
        std::size_t start = 0;
        // Each line is split at its first space into name and verdict, e.g. "read_env refused
        // PermissionError [Errno 13] …" gives key "read_env" and the rest as value. Only lines
        // ending in a newline are taken, which `print` ensures.
        for (std::size_t end; (end = output.stdout.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = output.stdout.substr(start, end - start);
            const std::size_t space = line.find(' ');
            verdicts[line.substr(0, space)] = line.substr(space + 1);
        }
        return verdicts;
    }

    // Each item becomes a raw triple-quoted Python literal so backslashes and quotes in paths pass
    // through. For {"/a", "b"} the result is `[r'''/a''',r'''b''',]`, and the trailing comma is
    // valid Python.
    static std::string quoted_list(const std::vector<std::string>& items) {
        std::string out = "[";
        for (const std::string& item : items) out += "r'''" + item + "''',";
        return out + "]";
    }

    // A secret set in the environment, so the `secret_env` probe can show it is absent in all
    // three modes.
    test::ScopedEnv m_key{"OPENROUTER_API_KEY", "sk-or-v1-must-not-leak"};
    // Auto mode must leave these as it found them: absent.
    test::ScopedEnv m_no_bytecode{"PYTHONDONTWRITEBYTECODE", nullptr};
    // With `TMPDIR` unset, Auto's "unset" shows it adds nothing, while the confined modes must
    // report their own folder named `brisken_py_sandbox`.
    test::ScopedEnv m_no_tmpdir{"TMPDIR", nullptr};
    ScopedHome m_home;
    stdfs::path m_project;
    LoopbackListener m_listener;
};

// A free function so `EXPECT_PRED2` prints both the verdict and the expected prefix when a check
// fails.
bool starts_with(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

TEST_F(ConfinedPythonRun, each_mode_allows_and_refuses_what_it_should) {
    // Verdicts by probe for plan, acceptEdits and auto; "allowed" or the start of a refusal.
    struct Expectation {
        std::string probe;
        std::string plan, accept_edits, automatic;
    };
    const std::string allowed = "allowed";
    const std::string read_only = "refused OSError [Errno 30] Read-only file system";
    const std::string denied = "refused PermissionError [Errno 13] Permission denied";
    const std::string missing = "refused FileNotFoundError";
    const std::string refused = "refused ConnectionRefusedError";
    // The opener probe is checked only when `xdg-open` exists on the host; otherwise its
    // expectations are empty and skipped.
    const bool opener = stdfs::exists("/usr/bin/xdg-open");
    const Expectation expectations[] = {
        {"write_project", read_only, allowed, allowed},
        {"write_git", read_only, read_only, allowed},
        {"write_temp", allowed, allowed, allowed},
        {"write_system", read_only, read_only, ""},  // not tried unconfined: it may succeed as root
        {"read_project", allowed, allowed, allowed},
        {"read_env_example", denied, denied, allowed},  // every ".env." file, templates too
        {"read_env", denied, denied, allowed},
        {"read_pem", denied, denied, allowed},
        {"read_system", allowed, allowed, allowed},
        {"read_home", missing, missing, allowed},
        {"read_ssh", denied, denied, allowed},
        {"read_library", allowed, allowed, allowed},
        {"read_vault", denied, denied, allowed},
        {"connect_loopback", refused, refused, allowed},
        // xdg-utils is installed by scripts/install-deps; without it there is nothing to block.
        {"run_opener", opener ? denied : "", opener ? denied : "", opener ? allowed : ""},
        {"secret_env", "absent", "absent", "absent"},
        {"bytecode", "1", "1", "unset"},
        {"temp", "brisken_py_sandbox", "brisken_py_sandbox", "unset"},
    };
    // Auto comes last because it is the only mode allowed to write into `.git`, so the
    // `.git/written` check after each confined mode sees no leftover file.
    for (PythonMode mode : {PythonMode::Plan, PythonMode::AcceptEdits, PythonMode::Auto}) {
        const auto verdicts = probe(mode);
        for (const Expectation& e : expectations) {
            const std::string& expected = mode == PythonMode::Plan          ? e.plan
                                          : mode == PythonMode::AcceptEdits ? e.accept_edits
                                                                            : e.automatic;
            // An empty expectation means the probe is not judged in this mode.
            if (expected.empty()) continue;
            SCOPED_TRACE(fmt::format("mode {} probe {}", static_cast<int>(mode), e.probe));
            ASSERT_TRUE(verdicts.contains(e.probe));
            // Prefix match, because refusal messages go on with the path or the error details.
            EXPECT_PRED2(starts_with, verdicts.at(e.probe), expected);
        }
        if (mode != PythonMode::Auto) {
            EXPECT_FALSE(stdfs::exists(m_project / ".git/written"));
        }
        std::error_code ignored;
        // Files from a mode's writes are removed so the next mode starts from the same project.
        stdfs::remove(m_project / "written.txt", ignored);
        stdfs::remove(m_project / ".git/written", ignored);
    }
    // No mode may have changed the project's `.env`.
    EXPECT_EQ(test::ScratchDir::read_path(m_project / ".env"), "API_TOKEN=1");
}

TEST_F(ConfinedPythonRun, a_refused_write_in_plan_mode_carries_the_plan_note) {
    // The relative name resolves in the project, which is read-only in Plan, so stderr holds the
    // traceback and the hint must be exactly the plan note.
    const CommandOutput output = run(PythonMode::Plan, "open('result.csv', 'w').write('a,b')\n");
    EXPECT_NE(output.stderr.find("Read-only file system"), std::string::npos) << output.stderr;
    EXPECT_FALSE(stdfs::exists(m_project / "result.csv"));
    EXPECT_EQ(sandbox_permission_hint(PythonMode::Plan, output.stderr),
              note("aucune écriture de fichier (mode Planifier)"));

    // The same write succeeds in AcceptEdits, so stderr holds no refusal and the hint stays empty.
    const CommandOutput edit = run(PythonMode::AcceptEdits, "open('result.csv', 'w').write('a,b')\nprint('ok')\n");
    EXPECT_EQ(edit.stdout, "ok\n");
    EXPECT_EQ(sandbox_permission_hint(PythonMode::AcceptEdits, edit.stderr), "");
    EXPECT_EQ(test::ScratchDir::read_path(m_project / "result.csv"), "a,b");
}

TEST_F(ConfinedPythonRun, libraries_get_a_writable_cache_and_no_bytecode_is_written) {
    write(m_project / "helper_module.py", "VALUE = 7\n");
    // Importing a project module would normally leave `__pycache__`. `MPLCONFIGDIR` must point at
    // the sandbox temp folder and accept a write there.
    const CommandOutput output = run(
        PythonMode::AcceptEdits,
        "import os, helper_module\n"
        "cache = os.environ['MPLCONFIGDIR']\n"
        "open(os.path.join(cache, 'fontlist.json'), 'w').write('{}')\n"
        "print(helper_module.VALUE, cache == os.environ['TMPDIR'], os.path.basename(cache))\n");
    EXPECT_EQ(output.stdout, "7 True brisken_py_sandbox\n") << output.stderr;
    EXPECT_FALSE(stdfs::exists(m_project / "__pycache__"));
}

TEST_F(ConfinedPythonRun, a_project_reached_through_a_link_or_with_quotes_in_its_name_works) {
    // A double quote and a backslash in the folder name check that paths are quoted correctly when
    // the command is built.
    const stdfs::path odd = m_home.path() / "we\"ird\\name";
    stdfs::create_directories(odd);
    const stdfs::path link = m_home.path() / "link-to-project";
    stdfs::create_directory_symlink(odd, link);
    write(odd / ".env", "TOKEN=1");
    // Through the link, `command->cwd` keeps the given path, while `os.getcwd()` inside reports
    // the resolved folder, and `.env` is still masked.
    for (const stdfs::path& project : {odd, link}) {
        SCOPED_TRACE(project.string());
        auto command = python_command(project, m_home.path(),
                                      "import os\nopen('made.txt', 'w').write('x')\nprint(os.getcwd())\n"
                                      "try:\n    open('.env').read()\nexcept PermissionError:\n    print('masked')\n",
                                      PythonMode::AcceptEdits);
        ASSERT_TRUE(command) << command.error();
        EXPECT_EQ(command->cwd, project);
        auto output = run_bounded(*command, 60, 4096, 4096);
        ASSERT_TRUE(output);
        EXPECT_EQ(output->stdout, stdfs::canonical(odd).string() + "\nmasked\n") << output->stderr;
        EXPECT_TRUE(stdfs::exists(odd / "made.txt"));
        stdfs::remove(odd / "made.txt");
    }
}

TEST_F(ConfinedPythonRun, the_vault_stays_unreadable_wherever_the_data_folder_is) {
    // Here the data folder lies inside the project, where nothing else would hide it.
    write(data_root() / "visible.txt", "visible");
    // The script reads a path ending in .json and lists any other, so the vault file and its
    // folder each get a check while `visible.txt` in the data root stays readable.
    const std::string script =
        "import os, sys\n"
        "print(open(os.path.join(sys.argv[1], 'visible.txt')).read())\n"
        "for path in (sys.argv[2], os.path.dirname(sys.argv[2])):\n"
        "    try:\n"
        "        open(path).read() if path.endswith('.json') else os.listdir(path)\n"
        "        print('readable')\n"
        "    except PermissionError:\n"
        "        print('refused')\n";
    for (PythonMode mode : {PythonMode::Plan, PythonMode::AcceptEdits}) {
        // The data root itself is passed as the project, so the vault sits inside a writable
        // project folder in both confined modes.
        auto command = python_command(data_root(), m_home.path(),
                                      "import sys; sys.argv[1:] = " +
                                          quoted_list({data_root().string(), vault_path().string()}) + "\n" + script,
                                      mode);
        ASSERT_TRUE(command) << command.error();
        auto output = run_bounded(*command, 60, 4096, 4096);
        ASSERT_TRUE(output);
        EXPECT_EQ(output->stdout, "visible\nrefused\nrefused\n") << output->stderr;
    }
    // The vault entry must still be intact after the confined runs.
    EXPECT_EQ(vault_get("Sandbox", "probe"), "vault secret");
}

}  // namespace
}  // namespace brisken
