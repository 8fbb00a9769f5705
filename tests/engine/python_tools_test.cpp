/*
 * Runs Python scripts through run_python_with_tools and checks the exact text reported back: a
 * head naming the exit status, the script's stdout (and stderr on failure), then a grouped list of
 * the tool calls the script made, sometimes followed by an appendix. The fixture installs a fake
 * tool dispatcher for each test's lifetime. Each call that reaches it is recorded with its tool,
 * arguments, mode, project and context, and is answered by handlers registered with on(). The
 * remaining tests check the pure helpers for the time limit, tool refusal, call summaries and the
 * per-run sentinel directly.
 */
#include "engine/python_tools.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>

#include "engine/fake_tool_dispatcher.h"
#include "platform/system/programs.h"
#include "platform/system/sandbox.h"
#include "safety/confined_python.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

using namespace std::chrono_literals;

// Exact head printed for exit status 0; most tests prepend it and compare the whole output.
constexpr std::string_view success_head = "Python 3 exécuté avec succès (exit status: 0):\n";

// The number shown counts only calls that reached a tool. Refused calls still get a line in the
// list below it, so the first test shows six lines under a header of 5.
std::string calls_header(std::uint32_t executed) {
    return fmt::format("\n\n--- Appels groupés Programmatic Tool Calling ({}) ---\n", executed);
}

// Builds runs of multibyte characters such as "é", which std::string(count, char) cannot produce.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class PythonTools : public ::testing::Test {
protected:
    // Always passes 60 as the limit. The default mode is "auto", and std::nullopt means no agent
    // tool list, so every PTC tool is allowed.
    std::expected<PtcOutcome, std::string> run(std::string_view script, std::string_view mode = "auto",
                                               const AllowedTools& allowed = std::nullopt) {
        return run_python_with_tools(m_context, m_project.path(), mode, script, 60, allowed);
    }

    // A failed run records a non-fatal failure and yields an empty string, so the test goes on and
    // its own comparison reports the mismatch.
    std::string run_output(std::string_view script, std::string_view mode = "auto",
                           const AllowedTools& allowed = std::nullopt) {
        auto outcome = run(script, mode, allowed);
        EXPECT_TRUE(outcome) << outcome.error();
        return outcome ? outcome->output : std::string();
    }

    // Only the tools the fake dispatcher actually received, in call order; refused calls never
    // appear here.
    std::vector<std::string> called_tools() const {
        std::vector<std::string> tools;
        for (const auto& call : m_tools->calls()) tools.push_back(call.tool);
        return tools;
    }

    test::ScratchDir m_project;
    std::shared_ptr<test::FakeToolDispatcher> m_tools = std::make_shared<test::FakeToolDispatcher>();
    // Declared after m_tools, so it is built from the already-made dispatcher and keeps it
    // registered for the whole test.
    ScopedToolDispatcher m_registered{m_tools};
    // Each recorded call must carry this member's address, which the first test checks.
    ToolContext m_context;
};

TEST_F(PythonTools, a_script_calls_tools_and_gets_results_and_refusals) {
    // Fails only for "absent.md", so the script sees both a plain result and a RuntimeError raised
    // by call().
    m_tools->on("read_file", [](const json::Value& args) -> std::expected<std::string, std::string> {
        const std::string path = args.value("path", "");
        if (path == "absent.md") return std::unexpected("Fichier introuvable : absent.md");
        return "contenu de " + path;
    });
    auto outcome = run(R"PY(
import brisken
print("avant")
print("lu :", brisken.call("read_file", {"path": "notes/a.md"}))
refus = brisken.try_call("run_command", {"command": "ls"})
print("refus :", refus["ok"], refus["error"])
try:
    brisken.call("read_file", {"path": "absent.md"})
except RuntimeError as erreur:
    print("erreur :", erreur)
print(brisken.batch([{"tool": "search_files", "args": {"query": "devis"}}, ["list_files"]]))
print(brisken.mcp("vorbex", "render", {"page": 1}))
)PY");
    ASSERT_TRUE(outcome) << outcome.error();
    // run_command is refused before dispatch: try_call returns ok False with the PTC refusal, and
    // its list line has no argument. batch returns one ok/result/error dict per entry, in order.
    EXPECT_EQ(outcome->output,
              std::string(success_head) +
                  "avant\n"
                  "lu : contenu de notes/a.md\n"
                  "refus : False Outil `run_command` non autorisé depuis un script Python (PTC). Appelez-le "
                  "directement si le mode le permet.\n"
                  "erreur : Fichier introuvable : absent.md\n"
                  "[{'ok': True, 'result': 'résultat de search_files', 'error': ''}, "
                  "{'ok': True, 'result': 'résultat de list_files', 'error': ''}]\n"
                  "résultat de call_mcp_tool\n" +
                  calls_header(5) +
                  "- [OK] `read_file(notes/a.md)`\n"
                  "- [ÉCHEC] `run_command`\n"
                  "- [ÉCHEC] `read_file(absent.md)`\n"
                  "- [OK] `search_files(devis)`\n"
                  "- [OK] `list_files`\n"
                  "- [OK] `call_mcp_tool(vorbex/render)`\n");
    EXPECT_EQ(outcome->tool_calls, 5u);
    // Neither flag is set, because no mission check or deliverable check ran.
    EXPECT_FALSE(outcome->verification_passed);
    EXPECT_FALSE(outcome->verification_failed);

    const auto calls = m_tools->calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(called_tools(),
              (std::vector<std::string>{"read_file", "read_file", "search_files", "list_files", "call_mcp_tool"}));
    // brisken.mcp(server, tool, args) is sent as call_mcp_tool with the three values nested under
    // "server", "tool" and "arguments".
    EXPECT_EQ(calls[4].arguments,
              json::Value::parse(R"({"server": "vorbex", "tool": "render", "arguments": {"page": 1}})"));
    // A batch entry given as a bare ["list_files"] is dispatched with an empty object as its
    // arguments.
    EXPECT_EQ(calls[3].arguments, json::Value::object());
    for (const auto& call : calls) {
        EXPECT_EQ(call.mode, "auto");
        EXPECT_EQ(call.project, m_project.path());
        EXPECT_EQ(call.context, &m_context);
    }
}

TEST_F(PythonTools, results_and_reasons_reach_the_script_masked) {
    // Masking is applied both to a tool's result and to its refusal reason before either reaches
    // the script.
    const std::string secret = "sk-or-v1-" + std::string(48, 'a');
    m_tools
        ->on("read_file", [&](const json::Value&) { return std::expected<std::string, std::string>("clé " + secret); })
        .on("fetch_url", [&](const json::Value&) {
            return std::expected<std::string, std::string>(std::unexpected("refus pour " + secret));
        });
    const std::string output = run_output(R"PY(
import brisken
print(brisken.call("read_file", {"path": "k"}))
print(brisken.try_call("fetch_url", {"url": "https://x.fr"})["error"])
)PY");
    // Searched over the whole output, including the call list, not only the printed lines.
    EXPECT_EQ(output.find(secret), std::string::npos) << output;
    EXPECT_NE(output.find("clé [SECRET MASQUÉ]\nrefus pour [SECRET MASQUÉ]\n"), std::string::npos) << output;
}

TEST_F(PythonTools, the_call_beyond_thirty_is_refused_and_refusals_do_not_count) {
    // The first try_call is refused and does not count toward the cap. Of the 32 reads, the first
    // 30 run and the 31st and 32nd get the cap message without being dispatched.
    auto outcome = run(R"PY(
import brisken
brisken.try_call("run_command", {})
results = [brisken.try_call("read_file", {"path": f"f{i}.md"}) for i in range(32)]
print(sum(r["ok"] for r in results))
print(results[30]["error"])
print(results[31]["error"])
)PY");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->tool_calls, 30u);
    EXPECT_EQ(m_tools->calls().size(), 30u);

    const std::string limit = "Plafond PTC atteint (30 appels d'outils maximum par script).";
    // The list shows 20 entries (the refusal plus reads f0 to f18). The 33 attempts minus those 20
    // leave the 13 counted in the closing line.
    std::string expected = std::string(success_head) + "30\n" + limit + "\n" + limit + "\n" + calls_header(30) +
                           "- [ÉCHEC] `run_command`\n";
    for (int i = 0; i < 19; ++i) expected += fmt::format("- [OK] `read_file(f{}.md)`\n", i);
    expected += "- … +13 appel(s) supplémentaire(s)\n";
    EXPECT_EQ(outcome->output, expected);
}

TEST_F(PythonTools, an_agent_tool_list_filters_the_listing_and_the_calls) {
    // run_command is on this agent list, yet PTC still refuses it; tools() returns only entries
    // that are both PTC tools and on the list.
    const AllowedTools allowed = std::vector<std::string>{"run_command", "write_file", "mail_list", "list_files"};
    auto outcome = run(R"PY(
import brisken
print(brisken.tools())
print(brisken.try_call("read_file", {"path": "a.md"})["error"])
print(brisken.try_call("run_command", {"command": "ls"})["error"])
print(brisken.call("write_file", {"path": "a.md", "content": "x"}))
)PY",
                       "auto", allowed);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->output,
              std::string(success_head) +
                  "['list_files', 'write_file', 'mail_list']\n"
                  "Outil `read_file` non autorisé pour cet agent métier.\n"
                  "Outil `run_command` non autorisé depuis un script Python (PTC). Appelez-le directement si le mode "
                  "le permet.\n"
                  "résultat de write_file\n" +
                  calls_header(1) +
                  "- [ÉCHEC] `read_file(a.md)`\n"
                  "- [ÉCHEC] `run_command`\n"
                  "- [OK] `write_file(a.md)`\n");
    EXPECT_EQ(called_tools(), std::vector<std::string>{"write_file"});

    // Without an agent list, tools() returns every entry of ptc_tools, in order.
    std::string every_tool;
    for (std::string_view tool : ptc_tools)
        every_tool += std::string(every_tool.empty() ? "" : ",") + std::string(tool);
    EXPECT_EQ(run_output("import brisken\nprint(','.join(brisken.tools()))\n"),
              std::string(success_head) + every_tool + "\n");
}

TEST_F(PythonTools, output_and_results_are_clipped_in_characters) {
    // The result is 24,000 characters up to "yyy", then 5,000 "z" and a backup marker. Printing
    // len(r), r[:3] and r[-3:] shows it was cut at exactly 24,000 characters before the script saw
    // it.
    const std::string result =
        "abc" + std::string(23'994, 'x') + "yyy" + std::string(5'000, 'z') + "\n[BACKUP:text|TARGET:long.md]";
    m_tools->on("read_file", [&](const json::Value&) { return std::expected<std::string, std::string>(result); });
    const std::string output = run_output(R"PY(
import brisken
r = brisken.call("read_file", {"path": "long.md"})
print(len(r), r[:3], r[-3:])
for i in range(300):
    print("é" * 99)
)PY");
    // 25,000 characters kept: the first line, 249 whole lines, 86 characters of the next.
    const std::string line = repeat("é", 99) + "\n";
    // Each "é" counts as one character though it is two bytes: 14 + 249 × 100 + 86 = 25,000.
    const std::string kept = "24000 abc yyy\n" + repeat(line, 249) + repeat("é", 86);
    // The backup marker was found in the whole result, but the text is already
    // over 42,000 bytes, so the appendix holds nothing after its line feed.
    EXPECT_EQ(output, std::string(success_head) + kept + calls_header(1) + "- [OK] `read_file(long.md)`\n\n");
}

TEST_F(PythonTools, backup_markers_and_deliverable_checks_come_from_whole_results) {
    m_tools
        ->on("write_file",
             [](const json::Value&) {
                 // The marker sits after 30,000 characters, well past the clip, and is followed by
                 // "\r\n", which becomes a plain line feed in the appendix.
                 return std::expected<std::string, std::string>(std::string(30'000, 'w') +
                                                                "\n[BACKUP:text|TARGET:a.md]\r\nÉcrit : a.md");
             })
        .on("mission_state",
            [](const json::Value& args) {
                // The "get" action answers neutrally, while "verify" returns a conforming global
                // check, which sets verification_passed.
                if (args.value("action", "") == "get") return std::expected<std::string, std::string>("Rien.");
                return std::expected<std::string, std::string>("Vérification globale : tout est conforme.");
            })
        .on("verify_office_deliverable", [](const json::Value& args) {
            if (args.value("path", "") == "ok.docx")
                return std::expected<std::string, std::string>("Rapport ok.docx : conforme");
            return std::expected<std::string, std::string>("Rapport ko.docx : NON CONFORME (2 montants absents)");
        });

    auto first = run(R"PY(
import brisken
brisken.call("write_file", {"path": "a.md", "content": "x"})
brisken.call("mission_state", {"action": "get"})
brisken.call("mission_state", {"action": "verify"})
brisken.call("verify_office_deliverable", {"path": "ko.docx"})
)PY");
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->verification_passed);
    // Both flags can be set by one run: a passed mission check and a non-conforming deliverable
    // report.
    EXPECT_TRUE(first->verification_failed);
    // The appendix holds only the marker line and the non-conforming report, not the conforming
    // mission text or the lines after the marker.
    const std::string appendix = "\n[BACKUP:text|TARGET:a.md]\nRapport ko.docx : NON CONFORME (2 montants absents)\n";
    EXPECT_TRUE(first->output.ends_with("- [OK] `verify_office_deliverable(ko.docx)`\n" + appendix)) << first->output;

    // A fresh run: ko.docx then ok.docx ends passed and not failed, unlike the first run, where
    // the non-conforming check came last.
    auto second = run(R"PY(
import brisken
brisken.call("verify_office_deliverable", {"path": "ko.docx"})
brisken.call("verify_office_deliverable", {"path": "ok.docx"})
)PY");
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->verification_passed);
    EXPECT_FALSE(second->verification_failed);
}

TEST_F(PythonTools, request_lines_are_read_strictly_by_the_host) {
    // The script swaps the JSON writer the bridge shares with it, to send
    // request lines the bridge itself would never write.
    auto outcome = run(R"PY(
import json, brisken
real_dumps = json.dumps
def send(text):
    json.dumps = lambda *args, **kwargs: text
    try:
        reply = brisken.try_call("list_files")
    finally:
        json.dumps = real_dumps
    print(reply["ok"], reply["result"] or reply["error"][:28])
send("{pas du json")
send('{"id": 9, "tool": "  read_file ", "args": [1]}')
send('{"tool": 5}')
send('[1, 2]')
print("fin")
)PY");
    // Four sends give three list lines, because invalid JSON gets none. "  read_file " is trimmed
    // and runs with its array arguments replaced by an empty object. A non-string tool or a
    // non-object line becomes an empty tool name, which is refused.
    ASSERT_TRUE(outcome) << outcome.error();
    const std::string refusal = "Outil `` non autorisé depuis";
    EXPECT_EQ(outcome->output, std::string(success_head) +
                                   "False Requête RPC JSON invalide : \n"
                                   "True résultat de read_file\n"
                                   "False " +
                                   refusal +
                                   "\n"
                                   "False " +
                                   refusal +
                                   "\n"
                                   "fin\n" +
                                   calls_header(1) +
                                   "- [OK] `read_file`\n"
                                   "- [ÉCHEC] ``\n"
                                   "- [ÉCHEC] ``\n");
    ASSERT_EQ(m_tools->calls().size(), 1u);
    // The single dispatched call got an empty object, not the [1] array sent.
    EXPECT_EQ(m_tools->calls()[0].arguments, json::Value::object());
}

TEST_F(PythonTools, lines_that_are_not_utf8_are_read_on_and_a_chatty_stderr_is_drained) {
    // Invalid bytes each become U+FFFD. The million bytes of stderr must be drained while the
    // script runs, and only 8,000 of them are reported.
    auto outcome = run(R"PY(
import sys, brisken
sys.stdout.buffer.write(b"avant \xff\xfe fin\n")
sys.stdout.flush()
print(brisken.call("list_files"))
sys.stderr.write("E" * 1_000_000)
sys.stderr.flush()
print("fin")
sys.exit(3)
)PY");
    ASSERT_TRUE(outcome) << outcome.error();
    // A non-zero exit changes the head and splits the output into STDOUT and STDERR sections, with
    // the call list still appended.
    EXPECT_EQ(outcome->output,
              "Python 3 a terminé avec le code exit status: 3 :\nSTDOUT:\n"
              "avant \uFFFD\uFFFD fin\nrésultat de list_files\nfin\n\nSTDERR:\n" +
                  std::string(8'000, 'E') + calls_header(1) + "- [OK] `list_files`\n");
}

TEST_F(PythonTools, a_failing_script_reports_its_traceback_with_its_own_lines) {
    const std::string output = run_output("import brisken\nx = 1\nraise ValueError('boum')\n");
    EXPECT_TRUE(output.starts_with("Python 3 a terminé avec le code exit status: 1 :\nSTDOUT:\n\nSTDERR:\nTraceback"))
        << output;
    EXPECT_NE(output.find("File \"<brisken_script>\", line 3, in <module>\n    raise ValueError('boum')"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("ValueError: boum\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("--- Appels groupés"), std::string::npos);
}

TEST_F(PythonTools, a_script_without_output_says_so) {
    // Output made only of whitespace counts as no output.
    for (std::string_view script : {"x = 1", "print('   ')"})
        EXPECT_EQ(run_output(script), std::string(success_head) + "(aucune sortie stdout — script terminé)");
}

TEST_F(PythonTools, a_blank_script_starts_nothing) {
    const std::filesystem::path marker = m_project / "python-started";
    // The wrapper touches the marker, then runs the real interpreter. Once ScopedProgramPath
    // points python3 at it, the marker shows whether a process was started.
    const std::filesystem::path recorder = m_project.write(
        "fake-python3", fmt::format("#!/bin/sh\ntouch '{}'\nexec /usr/bin/python3 \"$@\"\n", marker.string()));
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    const sys::ScopedProgramPath python("python3", recorder);

    auto blank = run("  \n\t\n ");
    // A whitespace-only script is rejected before any process starts.
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "Le script Python ne peut pas être vide.");
    EXPECT_FALSE(std::filesystem::exists(marker));

    EXPECT_EQ(run_output("print('x')"), std::string(success_head) + "x\n");
    // Proves the wrapper really was used, so the missing marker above is meaningful.
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(PythonTools, a_large_script_with_any_characters_reaches_python_whole) {
    // Well beyond what one command-line argument may hold.
    const std::string script =
        "# " + std::string(300'000, 'x') + "\nprint('grand 😀 \\u00e9', len('''" + repeat("ü", 150'000) + "'''))\n";
    // len() counts 150,000 characters, and the emoji and escape come back intact, so no byte was
    // lost or re-encoded on the way in.
    EXPECT_EQ(run_output(script), std::string(success_head) + "grand 😀 é 150000\n");
}

TEST_F(PythonTools, a_descendant_left_holding_the_output_does_not_hold_the_run) {
    const auto started = std::chrono::steady_clock::now();
    // The sleeping child inherits the script's stdout, yet the run must return within 5 seconds
    // instead of waiting for that pipe to close.
    const std::string output = run_output(R"PY(
import subprocess
print(subprocess.Popen(["sleep", "30"]).pid)
)PY");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_TRUE(output.starts_with(success_head)) << output;
    const int leftover = std::stoi(output.substr(success_head.size()));
    // Keeps the kill below away from 0 and 1, since kill(0, …) signals this process's own group.
    ASSERT_GT(leftover, 1);
    ::kill(leftover, SIGKILL);
}

TEST_F(PythonTools, a_confined_run_reads_through_tools_but_writes_nothing_in_plan_mode) {
    // Confined runs need bubblewrap, so the test is skipped where it cannot start.
    if (!sys::sandbox_available()) GTEST_SKIP() << "bubblewrap cannot start here: confined runs are not tested";
    const std::string script = R"PY(
import brisken
print(brisken.call("read_file", {"path": "a.md"}))
open("sortie.txt", "w").write("écrit")
print("écrit")
)PY";
    // In plan mode, the tool read still works, but writing in the project fails with a read-only
    // file system and exit status 1. The mode's permission hint comes right before the call list.
    const std::string refused = run_output(script, "plan");
    EXPECT_TRUE(
        refused.starts_with("Python 3 a terminé avec le code exit status: 1 :\nSTDOUT:\nrésultat de read_file\n"))
        << refused;
    EXPECT_NE(refused.find("Read-only file system"), std::string::npos) << refused;
    EXPECT_NE(refused.find(sandbox_permission_hint(PythonMode::Plan, "Read-only file system") + calls_header(1)),
              std::string::npos)
        << refused;
    EXPECT_FALSE(std::filesystem::exists(m_project / "sortie.txt"));

    // acceptEdits lets the same script write sortie.txt into the project.
    EXPECT_EQ(run_output(script, "acceptEdits"), std::string(success_head) + "résultat de read_file\nécrit\n" +
                                                     calls_header(1) + "- [OK] `read_file(a.md)`\n");
    EXPECT_EQ(m_project.read("sortie.txt"), "écrit");
    // The mode of each run is passed on to every dispatched call.
    for (const auto& call : m_tools->calls()) EXPECT_TRUE(call.mode == "plan" || call.mode == "acceptEdits");
}

TEST(PythonTimeLimit, takes_a_non_negative_integer_within_bounds) {
    struct Case {
        std::string_view args;
        std::uint64_t seconds;
    };
    // 0 becomes 1 and values above 900 become 900. Negatives, fractions (even 30.0), strings,
    // null, a missing key or a non-object all fall back to 180.
    const Case cases[] = {
        {R"({"timeout_seconds": 0})", 1},
        {R"({"timeout_seconds": 1})", 1},
        {R"({"timeout_seconds": 240})", 240},
        {R"({"timeout_seconds": 900})", 900},
        {R"({"timeout_seconds": 5000})", 900},
        {R"({"timeout_seconds": -5})", 180},
        {R"({"timeout_seconds": 2.5})", 180},
        {R"({"timeout_seconds": 30.0})", 180},
        {R"({"timeout_seconds": "60"})", 180},
        {R"({"timeout_seconds": null})", 180},
        {R"({})", 180},
        {R"([60])", 180},
    };
    for (const Case& c : cases) EXPECT_EQ(python_time_limit(json::Value::parse(c.args)), c.seconds) << c.args;
}

TEST(CheckPtcTool, refuses_tools_outside_the_list_then_outside_the_agent_list) {
    const AllowedTools agent = std::vector<std::string>{"read_file", "run_command"};
    EXPECT_EQ(check_ptc_tool("read_file", std::nullopt), std::nullopt);
    EXPECT_EQ(check_ptc_tool("read_file", agent), std::nullopt);
    EXPECT_EQ(check_ptc_tool("design_system", agent), "Outil `design_system` non autorisé pour cet agent métier.");
    // The PTC list is checked before the agent list: run_command is refused with the PTC message
    // though the agent allows it. Matching is case-sensitive, and an empty name is refused the
    // same way.
    for (std::string_view tool : {"run_command", "run_python", "duel", "Read_File", ""})
        EXPECT_EQ(check_ptc_tool(tool, agent),
                  fmt::format("Outil `{}` non autorisé depuis un script Python (PTC). Appelez-le directement si le "
                              "mode le permet.",
                              tool));
}

TEST(SummarizePtcCalls, names_the_most_telling_argument) {
    struct Case {
        std::string_view tool;
        std::string_view args;
        bool ok;
        std::string_view line;
    };
    // call_mcp_tool shows server/tool, falling back to "mcp" and "tool" when they are missing or
    // not strings. mission_state shows its action, defaulting to "get". fetch_url prefers filename
    // over url and skips a non-string query. An empty path or non-object arguments leave the bare
    // tool name.
    const Case cases[] = {
        {"call_mcp_tool", R"({"server": "vorbex", "tool": "render"})", true, "[OK] `call_mcp_tool(vorbex/render)`"},
        {"call_mcp_tool", R"({"tool": 3})", false, "[ÉCHEC] `call_mcp_tool(mcp/tool)`"},
        {"mission_state", R"({"path": "x"})", true, "[OK] `mission_state(get)`"},
        {"mission_state", R"({"action": "verify"})", true, "[OK] `mission_state(verify)`"},
        {"fetch_url", R"({"query": 1, "url": "https://a.fr", "filename": "f"})", true, "[OK] `fetch_url(f)`"},
        {"web_search", R"({"query": "prix"})", false, "[ÉCHEC] `web_search(prix)`"},
        {"mail_accounts", "{}", true, "[OK] `mail_accounts`"},
        {"read_file", R"({"path": ""})", true, "[OK] `read_file`"},
        {"read_file", "[]", true, "[OK] `read_file`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(summarize_ptc_calls(c.tool, json::Value::parse(c.args), c.ok), c.line) << c.tool << c.args;

    const json::Value long_path = {{"path", repeat("é", 80)}};
    // The shown argument is cut to 60 characters, not bytes, so a two-byte "é" is never split.
    EXPECT_EQ(summarize_ptc_calls("read_file", long_path, true), "[OK] `read_file(" + repeat("é", 60) + ")`");
}

TEST(PtcSentinel, is_a_marked_32_digit_token_that_changes_from_run_to_run) {
    const std::string sentinel = ptc_sentinel(0x1234, 1, 42);
    // Starts with the 0x1e byte and has 32 hex digits. Here the first 16 are zero, and the last 16
    // are the first argument XORed with a fixed constant and the third argument shifted left by
    // 32.
    EXPECT_EQ(sentinel, "\x1e__BRISKEN_PTC_RPC_0000000000000000" +
                            fmt::format("{:016x}", 0x1234ULL ^ 0x9E3779B97F4A7C15ULL ^ (42ULL << 32)) + "__:");
    // The high 64 bits become the first 16 digits. With the second and third arguments zero, the
    // low 64 bits appear unchanged as the next 16.
    const UnixNanos late = (static_cast<UnixNanos>(0xABCULL) << 64) | 7;
    EXPECT_TRUE(ptc_sentinel(late, 0, 0).starts_with("\x1e__BRISKEN_PTC_RPC_0000000000000abc0000000000000007"));
    // Two runs that differ only in the second argument get different tokens.
    EXPECT_NE(ptc_sentinel(0x1234, 1, 42), ptc_sentinel(0x1234, 2, 42));
}

}  // namespace
}  // namespace brisken
