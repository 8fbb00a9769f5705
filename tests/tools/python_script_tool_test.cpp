/*
 * Tests the run_python handler in the three modes. plan and acceptEdits run the script in a
 * bubblewrap sandbox; auto runs it unconfined. A success shows stdout only. A finished failure
 * shows STDOUT and STDERR, and some confined failures append a note naming the mode's limits.
 * Output is capped per stream, start failures become errors, and the tests are skipped where
 * namespaces cannot be created.
 */
#include "tools/python_script_tool.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "handlers_fixture.h"
#include "platform/system/programs.h"
#include "platform/system/sandbox.h"

namespace brisken {
namespace {

using test::outcome;

// The note differs between modes only by the write restriction inserted in the middle.
std::string sandbox_note(std::string_view restriction) {
    return fmt::format(
        "\n\nNote : ce script s’exécute dans un bac à sable — pas d’accès réseau, {}, pas de lecture du dossier "
        "personnel hors du projet. Pour enregistrer un résultat, affichez-le puis utilisez `export_deliverable` ; "
        "pour un accès complet, l’utilisateur doit passer en mode Automatique.",
        restriction);
}

const std::string plan_note = sandbox_note("aucune écriture de fichier (mode Planifier)");
const std::string edit_note = sandbox_note("écriture limitée au dossier du projet (mode Modifier)");

class PythonScriptToolTest : public test::HandlersTest {
protected:
    // Skipping in SetUp means no test body runs where bubblewrap cannot create namespaces.
    void SetUp() override {
        HandlersTest::SetUp();
        if (!sys::sandbox_available()) GTEST_SKIP() << "bubblewrap cannot create namespaces here";
    }
    std::string python(std::string_view mode, std::string_view script) const {
        return outcome(call(mode, "run_python", json::Value{{"script", script}}));
    }
};

// A script whose stdout is blank gets a fixed notice instead of an empty block, in every mode.
TEST_F(PythonScriptToolTest, reports_success_with_the_output_or_a_stand_in) {
    for (std::string_view mode : {"plan", "acceptEdits", "auto"}) {
        EXPECT_EQ(python(mode, "print('total', 6 * 7)"), "✓ Python 3 exécuté avec succès (exit status: 0):\ntotal 42\n")
            << mode;
        EXPECT_EQ(python(mode, "x = 1\n  \n"), "✓ Python 3 exécuté avec succès (exit status: 0):\n(aucune sortie "
                                               "stdout — script terminé)")
            << mode;
    }
    // Error output is not shown after a success.
    EXPECT_EQ(python("auto", "import sys\nsys.stderr.write('avertissement')\nprint('ok')"),
              "✓ Python 3 exécuté avec succès (exit status: 0):\nok\n");
}

TEST_F(PythonScriptToolTest, a_blank_or_missing_script_is_an_error) {
    EXPECT_EQ(python("auto", " \n\t\n"), "✗ Le script Python ne peut pas être vide.");
    EXPECT_EQ(outcome(call("auto", "run_python", json::Value::object())), "✗ Argument manquant : script");
}

// A non-zero exit is still a ✓ result carrying both streams; a signal death is named by number and
// name.
TEST_F(PythonScriptToolTest, a_failing_script_is_a_result_with_its_traceback) {
    const std::string failed = python("auto", "print('avant')\nraise ValueError('chiffre absent')");
    EXPECT_TRUE(failed.starts_with("✓ Python 3 a terminé avec le code exit status: 1 :\nSTDOUT:\navant\n\nSTDERR:\n"
                                   "Traceback (most recent call last):\n"))
        << failed;
    EXPECT_TRUE(failed.ends_with("ValueError: chiffre absent\n")) << failed;

    const std::string killed = python("auto", "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)");
    EXPECT_EQ(killed, "✓ Python 3 a terminé avec le code signal: 9 (SIGKILL) :\nSTDOUT:\n\nSTDERR:\n");
}

// In plan mode the write fails with exit 1, the plan note is appended and no file appears.
// acceptEdits allows writes inside the project but not under /usr.
TEST_F(PythonScriptToolTest, confined_writes_fail_with_the_note_of_the_mode) {
    const std::string write_here = "open('resultat.csv', 'w').write('a;b')";
    const std::string plan = python("plan", write_here);
    EXPECT_TRUE(plan.starts_with("✓ Python 3 a terminé avec le code exit status: 1 :")) << plan;
    EXPECT_TRUE(plan.ends_with(plan_note)) << plan;
    EXPECT_FALSE(exists("resultat.csv"));

    EXPECT_EQ(python("acceptEdits", write_here), "✓ Python 3 exécuté avec succès (exit status: 0):\n(aucune sortie "
                                                 "stdout — script terminé)");
    EXPECT_EQ(read("resultat.csv"), "a;b");
    const std::string outside = python("acceptEdits", "open('/usr/brisken-essai.txt', 'w').write('x')");
    EXPECT_TRUE(outside.ends_with(edit_note)) << outside;

    // The same refusal unconfined carries no note.
    const std::string unconfined = python("auto", "raise PermissionError('refusé')");
    EXPECT_TRUE(unconfined.ends_with("PermissionError: refusé\n")) << unconfined;
}

// Stdout is kept to 25,000 bytes and stderr to 8,000, but both pipes are read to the end. That
// keeps a script writing 100,000 bytes from stalling on a full pipe, so it reaches the line that
// writes fini.txt.
TEST_F(PythonScriptToolTest, talkative_scripts_are_drained_past_the_caps) {
    const std::string chatter =
        "import sys\nsys.stdout.write('a' * 100000)\nsys.stderr.write('b' * 50000)\nsys.stdout.flush()\n"
        "sys.stderr.flush()\n";
    EXPECT_EQ(python("auto", chatter + "open('fini.txt', 'w').write('ok')"),
              "✓ Python 3 exécuté avec succès (exit status: 0):\n" + std::string(25'000, 'a'));
    EXPECT_EQ(read("fini.txt"), "ok");

    // Confined, and failing at the end: both outputs keep their first bytes only.
    EXPECT_EQ(python("plan", chatter + "sys.exit(4)"),
              fmt::format("✓ Python 3 a terminé avec le code exit status: 4 :\nSTDOUT:\n{}\nSTDERR:\n{}",
                          std::string(25'000, 'a'), std::string(8'000, 'b')));
}

// ScopedProgramPath points a program name at a missing file only until the end of its scope.
// Without bwrap, confined modes refuse to run while auto still works. A missing python3 gives a
// non-empty reason that does not include the inner "Impossible de lancer" wording.
TEST_F(PythonScriptToolTest, start_failures_are_errors) {
    {
        sys::ScopedProgramPath no_sandbox("bwrap", scratch / "absent-bwrap");
        EXPECT_EQ(python("plan", "print(1)"),
                  "✗ Le bac à sable Python n’est pas disponible sur ce système. Passez en mode Automatique pour "
                  "exécuter du Python sans confinement.");
        EXPECT_EQ(python("auto", "print(1)"), "✓ Python 3 exécuté avec succès (exit status: 0):\n1\n");
    }
    sys::ScopedProgramPath no_python("python3", scratch / "absent-python3");
    const std::string answer = python("auto", "print(1)");
    EXPECT_TRUE(answer.starts_with("✗ Impossible d’exécuter Python 3 : ")) << answer;
    EXPECT_EQ(answer.find("Impossible de lancer"), std::string::npos) << answer;
    EXPECT_GT(answer.size(), std::string_view("✗ Impossible d’exécuter Python 3 : ").size());
}

// A missing status is reported as "statut inconnu". timed_out takes precedence over status 9 and
// reports the limit in seconds. No note is added to the timed-out report, although its stderr
// mentions PermissionError.
TEST(PythonRunReport, names_the_status_or_its_absence) {
    const CommandOutput lost{.stdout = "sortie", .stderr = "PermissionError", .status = std::nullopt};
    EXPECT_EQ(python_run_report(lost, 30, PythonMode::AcceptEdits),
              "Python 3 a terminé avec le code statut inconnu :\nSTDOUT:\nsortie\nSTDERR:\nPermissionError" +
                  edit_note);
    const CommandOutput late{.stdout = "début\n", .stderr = "PermissionError", .status = 9, .timed_out = true};
    EXPECT_EQ(python_run_report(late, 5, PythonMode::Plan),
              "Script Python interrompu après 5 s (délai maximal atteint).\nSTDOUT:\ndébut\n\nSTDERR:\nPermissionError");
}

}  // namespace
}  // namespace brisken
