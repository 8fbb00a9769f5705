/*
 * Drives execute_tool, which takes a project, a mode string, a tool name and parsed JSON
 * arguments. Every tool family is answered by an echo handler, so a "✓" result shows that a call
 * got past the executor's own gates. The cases fix exact-byte matching of modes and names, the
 * argument checks made before any handler runs, the path confinement of read_file, and the refusal
 * of presence-only tools in a scheduled run. set_tool_handlers is keyed by family and not by
 * fixture, so SetUp installs handlers and TearDown clears them. Scheduled runs go through a
 * separate driver process because their mark lasts for the whole process.
 */
#include "tools/executor.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/proc.h"
#include "tools_fixture.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

// The families SetUp and TearDown walk; a family missing from this list gets no echo handler in
// these tests.
constexpr std::array<ToolFamily, 11> all_families = {
    ToolFamily::Deliverables, ToolFamily::Review, ToolFamily::Duel,     ToolFamily::Mail,
    ToolFamily::Agents,       ToolFamily::Skills, ToolFamily::Web,      ToolFamily::MemoryPlan,
    ToolFamily::Commands,     ToolFamily::GitHub, ToolFamily::Desktop,
};

// Answers every call of a family with the tool's name and the mode it ran in.
class EchoHandlers final : public ToolHandlers {
public:
    // Puts tool and call.mode in verbatim, so a "✓" case also proves the mode reached the handler
    // unchanged; an empty mode gives "delete_agent exécuté en ".
    ToolResult run(std::string_view tool, const ToolCall& call) override {
        return fmt::format("{} exécuté en {}", tool, call.mode);
    }
};

// What a call ends in: "✓ " and the result, or "✗ " and the error.
std::string outcome(const ToolResult& result) { return result ? "✓ " + *result : "✗ " + result.error(); }

class ExecutorTest : public test::ProjectTest {
protected:
    void SetUp() override {
        for (ToolFamily family : all_families) set_tool_handlers(family, std::make_shared<EchoHandlers>());
    }
    // Resets every family to nullptr so no echo handler is left behind for later tests.
    void TearDown() override {
        for (ToolFamily family : all_families) set_tool_handlers(family, nullptr);
    }

    // Parses arguments from JSON text, so a case can pass a non-object such as an array.
    std::string run(std::string_view mode, std::string_view tool, std::string_view arguments = "{}") const {
        return outcome(execute_tool(project, mode, tool, json::Value::parse(arguments)));
    }
};

// The executor's answer both for a mode refusal and for a name it does not hand to any handler.
constexpr std::string_view not_allowed = "✗ Outil non autorisé dans ce mode.";

// Only the exact "acceptEdits" and "auto" pass the edit gate, so "Plan", "AUTO" and "auto " are
// refused. An allowed edit with {} then fails on its missing path, which shows the mode is checked
// before arguments are read.
TEST_F(ExecutorTest, applies_each_mode_gate_before_reading_arguments) {
    const std::string mcp_refusal =
        "✗ L’autorisation ou la révocation d’un outil MCP est une décision humaine exclusive : elle se gère dans "
        "Intégrations › Skills & MCP, jamais par l’assistant.";
    const std::string missing_path = "✗ Argument manquant : path";
    const std::vector<std::tuple<std::string_view, std::string_view, std::string>> cases = {
        // Project changes: exactly "acceptEdits" or "auto".
        {"plan", "write_file", std::string(not_allowed)},
        {"Plan", "write_file", std::string(not_allowed)},
        {"", "edit_file", std::string(not_allowed)},
        {"AUTO", "create_folder", std::string(not_allowed)},
        {"auto ", "move_path", std::string(not_allowed)},
        {"accept_edits", "copy_path", std::string(not_allowed)},
        {"plan", "trash_path", std::string(not_allowed)},
        {"plan", "organize_files", std::string(not_allowed)},
        {"acceptEdits", "write_file", missing_path},
        {"auto", "trash_path", missing_path},
        // Shell commands and desktop actions: exactly "auto".
        {"acceptEdits", "run_command", std::string(not_allowed)},
        {"auto", "run_command", "✓ run_command exécuté en auto"},
        {"plan", "desktop_act", "✗ Piloter une application demande le mode Automatique."},
        {"acceptEdits", "desktop_act", "✗ Piloter une application demande le mode Automatique."},
        {"auto", "desktop_act", "✓ desktop_act exécuté en auto"},
        {"Plan", "github_prepare_pr", "✗ github_prepare_pr requiert le mode Modifier ou Automatique."},
        {"acceptEdits", "github_prepare_pr", "✓ github_prepare_pr exécuté en acceptEdits"},
        // Library, skills and mail sorting: anything but the exact "plan".
        {"plan", "create_agent",
         "✗ La création d'agent enregistre un fichier dans la bibliothèque : sélectionne le mode Modifier ou "
         "Automatique."},
        {"Plan", "create_agent", "✓ create_agent exécuté en Plan"},
        {"", "delete_agent", "✓ delete_agent exécuté en "},
        {"plan", "create_skill",
         "✗ La création d'un skill enregistre un fichier : sélectionne le mode Modifier ou Automatique."},
        {"plan", "delete_agent",
         "✗ La suppression d'agent modifie la bibliothèque : sélectionne le mode Modifier ou Automatique."},
        {"plan", "mail_organize", "✗ Le tri des e-mails demande le mode Modifier ou Automatique."},
        {"auto", "mail_organize", "✓ mail_organize exécuté en auto"},
        // Approving MCP tools is the user's alone.
        {"auto", "approve_mcp_tool", mcp_refusal},
        {"auto", "revoke_mcp_tool", mcp_refusal},
        // Every other tool runs in every mode; argument-dependent gates are the handlers'.
        {"plan", "read_file", missing_path},
        {"plan", "export_deliverable", "✓ export_deliverable exécuté en plan"},
        {"plan", "mail_draft", "✓ mail_draft exécuté en plan"},
        {"plan", "http_request", "✓ http_request exécuté en plan"},
        {"plan", "update_plan", "✓ update_plan exécuté en plan"},
        // Names are exact bytes; the dispatch's own tools have no handler here.
        {"auto", "Read_file", std::string(not_allowed)},
        {"auto", "read_file ", std::string(not_allowed)},
        {"auto", "", std::string(not_allowed)},
        {"auto", "mission_state", std::string(not_allowed)},
        {"auto", "call_mcp_tool", std::string(not_allowed)},
        {"auto", "ask_agent", std::string(not_allowed)},
    };
    // Mode and tool are streamed on failure so the failing row can be found in the table.
    for (const auto& [mode, tool, expected] : cases) EXPECT_EQ(run(mode, tool), expected) << mode << " / " << tool;
}

// A non-string path and an array body give the same error as an absent member. move_path reports
// the member it lacks, here "to".
TEST_F(ExecutorTest, reads_missing_and_mistyped_arguments_alike) {
    EXPECT_EQ(run("plan", "read_file", R"({"path":3})"), "✗ Argument manquant : path");
    EXPECT_EQ(run("plan", "read_file", R"(["notes.md"])"), "✗ Argument manquant : path");
    EXPECT_EQ(run("auto", "move_path", R"({"from":"a.md"})"), "✗ Argument manquant : to");
}

// The set drops duplicates, so 52 means 52 distinct names. Each name must reach a handler under
// "auto", the mode the table shows to be the least restricted.
TEST_F(ExecutorTest, hands_every_handled_name_to_a_handler) {
    EXPECT_EQ(std::set<std::string_view>(executor_tools.begin(), executor_tools.end()).size(), 52u);
    for (std::string_view tool : executor_tools) EXPECT_NE(run("auto", tool), not_allowed) << tool;
}

// A family with no handler answers its tools as unavailable rather than refused.
TEST_F(ExecutorTest, answers_that_a_family_nobody_registered_is_unavailable) {
    set_tool_handlers(ToolFamily::Web, nullptr);
    EXPECT_EQ(run("plan", "fetch_url", R"({"url":"https://exemple.fr"})"),
              "✗ L’outil `fetch_url` n’est pas disponible dans cette version.");
}

// outside sits in the scratch directory beside the project. The symlinks give a link out of the
// project, a dangling link, a link to a file inside, a link to "/" and a link to the project
// itself.
TEST_F(ExecutorTest, confines_paths_to_the_project) {
    write("notes.md", "bonjour");
    write("docs/notes.md", "dans docs");
    write("sub/.env", "SECRET=1");
    const stdfs::path outside = scratch.path() / "dehors";
    stdfs::create_directories(outside);
    std::ofstream(outside / "a.txt") << "hors projet";
    stdfs::create_directory_symlink(outside, project / "shared");
    stdfs::create_symlink(project / "disparu.txt", project / "old.txt");
    stdfs::create_symlink("notes.md", project / "alias.md");
    stdfs::create_directory_symlink("/", project / "racine");
    stdfs::create_directory_symlink(project, project / "ici");

    // The shape refusal quotes the project root twice through {0}.
    const std::string shape = fmt::format(
        "✗ Utilisez un chemin relatif à la racine du projet {0} : par exemple rapport.md pour {0}/rapport.md.",
        project.string());
    const std::string sensitive = "✗ Ce fichier sensible n’est pas accessible à l’assistant.";
    const std::string outside_refusal = "✗ Accès hors du projet refusé.";
    // These rows pin down the path rules. Empty paths, "./" and ".." prefixes, and absolute paths
    // (even inside the project) all get the shape refusal. "docs/./notes.md" and doubled or
    // trailing slashes pass. Sensitive names match whatever their case. A link is followed while
    // it stays inside the project and refused when it leaves it or dangles.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", shape},
        {"../notes.md", shape},
        {"/etc/hosts", shape},
        {(project / "notes.md").string(), shape},
        {"./notes.md", shape},
        {"docs/../notes.md", shape},
        {"sub/.env", sensitive},
        {"Config/.ENV.local", sensitive},
        {"keys/server.PEM", sensitive},
        {".git/config", sensitive},
        {"deploy/.ssh", sensitive},
        {".env.example", sensitive},
        {"shared/a.txt", outside_refusal},
        {"shared/absent.txt", outside_refusal},
        {"racine/etc/hostname", outside_refusal},
        {"old.txt", "✗ Lien symbolique refusé."},
        {"alias.md", "✓ bonjour"},
        {"ici/notes.md", "✓ bonjour"},
        {"docs/./notes.md", "✓ dans docs"},
        {"docs//notes.md/", "✓ dans docs"},
    };
    // json::Value builds the arguments so each path is escaped as a JSON string.
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(run("plan", "read_file", json::Value({{"path", path}}).dump()), expected) << path;
}

// The scheduled-run mark lasts as long as the process: each case runs in a
// process of its own through the test driver.
struct DriverRun {
    // -1 when the driver could not be launched or left no exit code.
    int status = -1;
    std::string output;
};

// Runs the BRISKEN_TOOL_CALL_DRIVER program and waits for it. A launch failure comes back as
// status -1 with the error text as output.
DriverRun run_driver(std::vector<std::string> args) {
    proc::Command command;
    command.program = BRISKEN_TOOL_CALL_DRIVER;
    command.args = std::move(args);
    auto output = proc::run(std::move(command));
    if (!output) return {-1, output.error()};
    return {proc::exit_code(output->status).value_or(-1), output->out};
}

// The driver prints "erreur" or "résultat", a line feed, then the text; a refusal exits 3. Each
// call gets a valid path so no refusal can come from a missing argument, and notes.md surviving
// shows no trash_path call ran.
TEST_F(ExecutorTest, refuses_presence_only_tools_in_a_scheduled_run_whatever_the_mode) {
    write("notes.md", "bonjour");
    const std::string project_text = project.string();
    auto scheduled = [&](std::string mode, std::string tool, std::string arguments) {
        return run_driver({"--scheduled", project_text, std::move(mode), std::move(tool), std::move(arguments)});
    };
    auto refusal = [](std::string_view tool) {
        return fmt::format(
            "erreur\n`{}` est réservé à une utilisation en présence de l'utilisateur : impossible depuis une tâche "
            "planifiée. Note-le dans le rapport comme action à faire.",
            tool);
    };
    for (const char* tool : {"trash_path", "desktop_act", "run_command", "create_agent", "delete_agent",
                             "mail_organize", "open_in_browser", "approve_mcp_tool"}) {
        const DriverRun run = scheduled("auto", tool, R"({"path":"notes.md"})");
        EXPECT_EQ(run.output, refusal(tool));
        EXPECT_EQ(run.status, 3) << tool;
    }
    // Before the mode gate, even in a mode that refuses the tool anyway.
    EXPECT_EQ(scheduled("plan", "trash_path", R"({"path":"notes.md"})").output, refusal("trash_path"));
    // revoke_mcp_tool is not among the presence-only tools, so even a scheduled run gets the
    // executor's MCP refusal.
    EXPECT_EQ(scheduled("auto", "revoke_mcp_tool", "{}").output,
              "erreur\nL’autorisation ou la révocation d’un outil MCP est une décision humaine exclusive : elle se "
              "gère dans Intégrations › Skills & MCP, jamais par l’assistant.");
    // Tools outside the presence-only list still run in a scheduled run, with exit 0.
    const DriverRun read = scheduled("plan", "read_file", R"({"path":"notes.md"})");
    EXPECT_EQ(read.output, "résultat\nbonjour");
    EXPECT_EQ(read.status, 0);
    EXPECT_TRUE(exists("notes.md"));

    // Without the mark the same call reaches the trash.
    const DriverRun unscheduled = run_driver({project_text, "auto", "trash_path", R"({"path":"notes.md"})"});
    // The same call without "--scheduled" exits 0 and removes notes.md, so the refusals above came
    // from the mark alone.
    EXPECT_EQ(unscheduled.status, 0) << unscheduled.output;
    EXPECT_FALSE(exists("notes.md"));
}

}  // namespace
}  // namespace brisken
