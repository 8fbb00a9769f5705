/*
 * Exercises the deliverable tools through the handler fixture: export_deliverable,
 * create_slides_or_dashboard, publish_site and design_system, each called by mode and tool name
 * with JSON arguments. A successful write answers with a first line "[BACKUP:…|TARGET:…]" and then
 * a readable summary. backup_marker and after_first_line split those two parts so a test can
 * compare the backup with the file's earlier text and check the summary on its own. Only the exact
 * mode text "plan" refuses to overwrite an existing export, while every mode except acceptEdits
 * and auto limits export_deliverable to deliverable types. Some cases install process-wide
 * settings (an image check, the scheduled-run flag, a program path).
 */
#include "tools/deliverable_tools.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "agents/design_systems.h"
#include "handlers_fixture.h"
#include "platform/system/opener.h"
#include "store/backups.h"
#include "tools/path_parts.h"
#include "tools/scheduled_run.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

using test::outcome;

// Mark the tables test expects exactly once in front of .csv and .tsv content, whether or not the
// content already starts with it.
const std::string bom = "\xEF\xBB\xBF";
// Plan-mode answer when the export name already exists; the name appears between the French quotes
// exactly as given.
const std::string overwrite_refusal(std::string_view name) {
    return fmt::format(
        "✗ En mode Lecture (plan), `export_deliverable` ne peut pas écraser le fichier existant « {} ». Choisissez un "
        "nouveau nom de fichier ou passez en mode Modifier.",
        name);
}
// Answer for a type outside the deliverable list, including a name with no extension; .htm and
// .tsv pass although the message does not list them.
const std::string deliverables_only =
    "✗ En mode Plan, `export_deliverable` est réservé aux livrables (.html, .csv, .md, .svg, .json, .txt).";
// Answer in plan for a slides name whose extension is not HTML; .HTM is accepted, so the
// comparison ignores case.
const std::string html_only = "✗ En mode Plan, `create_slides_or_dashboard` ne crée que des pages HTML (.html).";

// "[BACKUP:{}|TARGET:{}]": the backup must hold what the file held before.
struct Marker {
    // Copy made before the write; for a file that did not exist it reads as empty text.
    stdfs::path backup;
    // Absolute path of the written file, compared with at(name) in the tests.
    stdfs::path target;
};

// Only the first line is parsed; EXPECT_TRUE records a failure without stopping the test, and a
// missing prefix or "|TARGET:" gives an empty Marker so later checks fail instead of reading out
// of range.
Marker backup_marker(std::string_view answer) {
    const std::string_view first = answer.substr(0, answer.find('\n'));
    EXPECT_TRUE(first.starts_with("[BACKUP:") && first.ends_with("]")) << answer;
    const std::size_t bar = first.find("|TARGET:");
    if (!first.starts_with("[BACKUP:") || bar == std::string_view::npos) return {};
    // "[BACKUP:" and "|TARGET:" are both 8 characters and the 9 also drops the closing bracket:
    // for "[BACKUP:/b|TARGET:/t]" bar is 10, the backup is substr(8, 2) = "/b" and the target is
    // substr(18, 21 - 10 - 9 = 2) = "/t".
    return {stdfs::path(first.substr(8, bar - 8)), stdfs::path(first.substr(bar + 8, first.size() - bar - 9))};
}

// A one-line answer gives an empty string, so a missing summary shows up as a mismatch.
std::string after_first_line(std::string_view answer) {
    const std::size_t end = answer.find('\n');
    return end == std::string_view::npos ? std::string() : std::string(answer.substr(end + 1));
}

// open_now is only sent when the caller gives it, so the tests also see each tool's own default:
// export stays closed, slides open.
class DeliverableToolsTest : public test::HandlersTest {
protected:
    ToolResult export_file(std::string_view mode, std::string_view name, std::string_view content,
                           std::optional<bool> open_now = std::nullopt) const {
        json::Value args{{"filename", name}, {"content", content}};
        if (open_now) args["open_now"] = *open_now;
        return call(mode, "export_deliverable", args);
    }
    ToolResult slides(std::string_view mode, std::string_view name, std::string_view html,
                      std::optional<bool> open_now = std::nullopt) const {
        // The fixed title is the one the slides summaries quote back as « Bilan 2025 ».
        json::Value args{{"filename", name}, {"title", "Bilan 2025"}, {"html_content", html}};
        if (open_now) args["open_now"] = *open_now;
        return call(mode, "create_slides_or_dashboard", args);
    }
};

// In plan an existing file is refused and keeps its text, while a new file is written with a
// backup and a summary of added lines.
TEST_F(DeliverableToolsTest, a_read_only_mission_writes_new_deliverables_but_never_overwrites_them) {
    write("notes.md", "ancien\n");
    EXPECT_EQ(outcome(export_file("plan", "notes.md", "nouveau\n")), overwrite_refusal("notes.md"));
    EXPECT_EQ(read("notes.md"), "ancien\n");

    auto written = export_file("plan", "rapport.md", "# Rapport\nConclusion\n");
    ASSERT_TRUE(written) << written.error();
    const Marker marker = backup_marker(*written);
    EXPECT_EQ(marker.target, at("rapport.md"));
    // The backup of a file that did not exist is empty, so restoring it would leave an empty file.
    EXPECT_EQ(test::ScratchDir::read_path(marker.backup), "");
    // Each added line is shown with "+ " and the summary carries no trailing newline even though
    // the content does.
    EXPECT_EQ(after_first_line(*written), "Livrable exporté (rapport.md) :\n+ # Rapport\n+ Conclusion");
    EXPECT_EQ(read("rapport.md"), "# Rapport\nConclusion\n");
}

// "Plan" is refused here like "plan", while the overwrite test shows "Plan" may replace a file:
// the type rule covers every mode other than acceptEdits and auto, the overwrite rule only the
// exact "plan". Extensions match without regard to case.
TEST_F(DeliverableToolsTest, only_deliverable_types_are_written_below_the_edit_modes) {
    const std::vector<std::tuple<std::string_view, std::string_view, bool>> cases = {
        // mode, file, written
        {"plan", "tableau.xlsx", false},
        {"plan", "script.py", false},
        {"plan", "LISEZMOI", false},  // no extension is no deliverable
        {"Plan", "tableau.xlsx", false},
        {"acceptEdits", "tableau.xlsx", true},
        {"auto", "script.py", true},
        {"plan", "page.HTM", true},
        {"plan", "donnees.tsv", true},
        {"plan", "schema.json", true},
        {"plan", "dessin.svg", true},
        {"plan", "lisez.txt", true},
    };
    for (const auto& [mode, name, written] : cases) {
        const std::string answer = outcome(export_file(mode, name, "contenu"));
        if (written)
            EXPECT_TRUE(answer.starts_with("✓ [BACKUP:")) << mode << " " << name << ": " << answer;
        else
            EXPECT_EQ(answer, deliverables_only) << mode << " " << name;
        // A refused type must leave no file behind, not just return the refusal text.
        EXPECT_EQ(exists(name), written) << mode << " " << name;
    }
}

// The file is rewritten at the start of each pass, so both modes start from the same old text.
TEST_F(DeliverableToolsTest, outside_plan_an_existing_deliverable_is_replaced_with_a_backup) {
    // Only the exact text "plan" is the read-only mode.
    for (std::string_view mode : {"acceptEdits", "Plan"}) {
        write("notes.md", "garder\nchanger\n");
        auto replaced = export_file(mode, "notes.md", "garder\nchangé\n");
        ASSERT_TRUE(replaced) << mode << ": " << replaced.error();
        EXPECT_EQ(test::ScratchDir::read_path(backup_marker(*replaced).backup), "garder\nchanger\n");
        // Only the changed line appears, as a "-" and "+" pair; the unchanged first line is left
        // out.
        EXPECT_EQ(after_first_line(*replaced), "Livrable exporté (notes.md) :\n- changer\n+ changé");
        EXPECT_EQ(read("notes.md"), "garder\nchangé\n");
        // restore_file_backup takes the marker's backup path and the target and must bring back
        // the pre-write text.
        ASSERT_TRUE(restore_file_backup(backup_marker(*replaced).backup, at("notes.md")));
        EXPECT_EQ(read("notes.md"), "garder\nchanger\n");
    }
}

// .csv and .tsv get the mark in any letter case, content already starting with it is not marked
// twice, empty content becomes the mark alone, and other types such as .txt and .html are written
// byte for byte.
TEST_F(DeliverableToolsTest, tables_carry_one_byte_order_mark) {
    const std::vector<std::tuple<std::string_view, std::string, std::string>> cases = {
        // file, content, bytes on disk
        {"clients.csv", "nom;ville\nÉlodie;Lyon\n", bom + "nom;ville\nÉlodie;Lyon\n"},
        {"EXPORT.CSV", bom + "nom;ville\n", bom + "nom;ville\n"},
        {"mesures.tsv", "a\tb\n", bom + "a\tb\n"},
        {"court.csv", "a", bom + "a"},
        {"vide.csv", "", bom},
        {"notes.txt", "é\n", "é\n"},
        {"page.html", bom + "<p>é</p>", bom + "<p>é</p>"},
    };
    for (const auto& [name, content, bytes] : cases) {
        auto written = export_file("plan", name, content);
        ASSERT_TRUE(written) << name << ": " << written.error();
        EXPECT_EQ(read(name), bytes) << name;
    }
    // Replacing a table compares with the mark already on disk: only the changed row shows.
    auto replaced = export_file("acceptEdits", "clients.csv", "nom;ville\nÉlodie;Nantes\n");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(read("clients.csv"), bom + "nom;ville\nÉlodie;Nantes\n");
    // The mark is not shown as a changed line because the new content is compared after the mark
    // is added.
    EXPECT_EQ(after_first_line(*replaced), "Livrable exporté (clients.csv) :\n- Élodie;Lyon\n+ Élodie;Nantes");
}

// A missing argument and one of the wrong JSON type give the same "Argument manquant" answer.
TEST_F(DeliverableToolsTest, arguments_and_sizes_are_checked_before_anything_is_written) {
    EXPECT_EQ(outcome(call("plan", "export_deliverable", json::Value{{"content", "x"}})),
              "✗ Argument manquant : filename");
    EXPECT_EQ(outcome(call("plan", "export_deliverable", json::Value{{"filename", "a.md"}, {"content", 3}})),
              "✗ Argument manquant : content");
    EXPECT_EQ(outcome(call("plan", "create_slides_or_dashboard", json::Value{{"filename", "a.html"}})),
              "✗ Argument manquant : html_content");

    // One byte over the export limit of 1'000'000; the slides limit is 1'500'000.
    EXPECT_EQ(outcome(export_file("auto", "gros/rapport.md", std::string(1'000'001, 'x'))),
              "✗ Livrable trop volumineux (maximum 1 Mo).");
    EXPECT_EQ(outcome(slides("auto", "gros/deck.html", std::string(1'500'001, 'x'))),
              "✗ Présentation/Dashboard trop volumineux (max 1.5 Mo).");
    // Size refusals come before folder creation, unlike the mode refusal below, so "gros" must not
    // exist.
    EXPECT_FALSE(exists("gros"));
    // Exactly 1'000'000 bytes passes, so the export limit is inclusive.
    EXPECT_TRUE(export_file("auto", "juste.md", std::string(1'000'000, 'x')));

    // The path guard answers for paths that leave the project.
    const std::string escaped = outcome(export_file("auto", "../dehors.md", "x"));
    EXPECT_TRUE(escaped.starts_with("✗ ")) << escaped;
    // The refused escape must also leave nothing one level above the project.
    EXPECT_FALSE(stdfs::exists(project.parent_path() / "dehors.md"));
}

// The type check in plan runs after parent folders are made, and those folders stay after the
// refusal.
TEST_F(DeliverableToolsTest, a_mode_refusal_leaves_the_parent_folders_it_made) {
    EXPECT_EQ(outcome(export_file("plan", "sous/dossier/classeur.xlsx", "x")), deliverables_only);
    EXPECT_TRUE(stdfs::is_directory(at("sous/dossier")));
    EXPECT_FALSE(exists("sous/dossier/classeur.xlsx"));
    auto written = export_file("plan", "autre/dossier/rapport.md", "x");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read("autre/dossier/rapport.md"), "x");
}

// Slides in plan may replace an existing HTML page, keeping a backup of the old one, unlike
// export_deliverable in plan.
TEST_F(DeliverableToolsTest, slides_and_dashboards_are_html_pages_in_plan_and_may_replace_one) {
    write("deck.html", "<h1>Ancien</h1>");
    auto replaced = slides("plan", "deck.html", "<h1>Nouveau</h1>", false);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(test::ScratchDir::read_path(backup_marker(*replaced).backup), "<h1>Ancien</h1>");
    EXPECT_EQ(backup_marker(*replaced).target, at("deck.html"));
    EXPECT_EQ(after_first_line(*replaced), "Présentation / Dashboard « Bilan 2025 » généré (deck.html).");
    EXPECT_EQ(read("deck.html"), "<h1>Nouveau</h1>");

    // Slides in plan need an HTML name; acceptEdits lifts that rule for the same call.
    EXPECT_EQ(outcome(slides("plan", "deck.md", "# slides", false)), html_only);
    EXPECT_TRUE(slides("acceptEdits", "deck.md", "# slides", false));
    EXPECT_TRUE(slides("plan", "tableau.HTM", "<p>kpi</p>", false));

    // A non-string title falls back to the word "Présentation" in the summary.
    auto untitled = call("plan", "create_slides_or_dashboard",
                         json::Value{{"filename", "sans-titre.html"}, {"html_content", "<p/>"}, {"open_now", false},
                                     {"title", 12}});
    ASSERT_TRUE(untitled) << untitled.error();
    EXPECT_EQ(after_first_line(*untitled), "Présentation / Dashboard « Présentation » généré (sans-titre.html).");
}

// RecordingOpener records what the system opener is asked to open; wait_for waits for each
// expected opening rather than checking right after the call, and the count of two means the other
// three writes opened nothing by then.
TEST_F(DeliverableToolsTest, pages_are_opened_only_when_asked_and_openable) {
    test::RecordingOpener opener(scratch);
    ASSERT_TRUE(export_file("plan", "silence.html", "<p/>"));                 // export: closed by default
    ASSERT_TRUE(export_file("plan", "donnees.json", "{}", true));            // not an openable type
    ASSERT_TRUE(slides("plan", "deck.html", "<p/>", false));                  // slides asked to stay closed
    ASSERT_TRUE(export_file("plan", "rapport.md", "# R", true));
    ASSERT_TRUE(slides("plan", "tableau.html", "<p/>"));                      // slides: opened by default
    ASSERT_TRUE(opener.wait_for(at("rapport.md").string()));
    ASSERT_TRUE(opener.wait_for(at("tableau.html").string()));
    EXPECT_EQ(opener.opened().size(), 2u);

    // A failing opener never turns the write into an error.
    sys::ScopedProgramPath missing("xdg-open", scratch / "absent");
    auto written = export_file("plan", "encore.md", "x", true);
    EXPECT_TRUE(written) << written.error();
}

// The "threadsafe" death-test style runs the child as a fresh run of the test binary; the child
// exits 0 only if both writes succeed, the files exist and the opener saw nothing but the manual
// opening, and the empty pattern accepts any output.
TEST_F(DeliverableToolsTest, nothing_is_opened_in_a_scheduled_run) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The scheduled-run mark lasts as long as the process: the case runs in a child of its own.
    EXPECT_EXIT(
        {
            set_scheduled_run_flag();
            test::RecordingOpener opener(scratch);
            const bool exported = export_file("auto", "rapport.md", "# R", true).has_value();
            const bool made = slides("auto", "deck.html", "<p/>").has_value();
            // A later opening by hand shows the opener works and had nothing before it.
            (void)open_with_system("témoin");
            const bool witness = opener.wait_for("témoin");
            const bool alone = opener.opened() == std::vector<std::string>{"témoin"};
            std::exit(exported && made && witness && alone && exists("rapport.md") && exists("deck.html") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The installed check returns an empty string when the page has no "logo.png", so only pages that
// mention it get the report line appended after each tool's summary.
TEST_F(DeliverableToolsTest, written_pages_get_the_image_report) {
    deliverable_tools::set_page_image_check([](const stdfs::path& file, std::string_view text) -> std::string {
        if (text.find("logo.png") == std::string_view::npos) return {};
        return fmt::format("\nImage introuvable dans {} : logo.png", file.filename().string());
    });
    auto exported = export_file("plan", "page.html", "<img src=\"logo.png\">\n");
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(after_first_line(*exported),
              "Livrable exporté (page.html) :\n+ <img src=\"logo.png\">\nImage introuvable dans page.html : logo.png");
    auto made = slides("plan", "deck.html", "<img src=\"logo.png\">", false);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(after_first_line(*made),
              "Présentation / Dashboard « Bilan 2025 » généré (deck.html).\nImage introuvable dans deck.html : "
              "logo.png");
}

// The answer starts with "[PUBLISH:" and the absolute path passed through lossy(), then tells the
// model that publishing waits for the user's click.
TEST_F(DeliverableToolsTest, publish_site_marks_an_existing_html_page_for_the_user) {
    write("site/index.html", "<h1>Accueil</h1>");
    write("notes.md", "x");
    auto ready = call("plan", "publish_site", json::Value{{"target", "site/index.html"}});
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(*ready, fmt::format("[PUBLISH:{}]\nPrête à publier : site/index.html. Le bouton « Publier en ligne » "
                                  "attend le clic de l'utilisateur (la page deviendra accessible publiquement).",
                                  lossy(at("site/index.html"))));
    // A directory is reported as not found like a missing file, and an existing non-HTML file gets
    // its own refusal.
    const std::vector<std::pair<std::string_view, std::string>> refusals = {
        {"site", "✗ Fichier introuvable : site"},
        {"absente.html", "✗ Fichier introuvable : absente.html"},
        {"notes.md", "✗ Seules les pages HTML se publient en ligne."},
    };
    for (const auto& [target, expected] : refusals)
        EXPECT_EQ(outcome(call("plan", "publish_site", json::Value{{"target", target}})), expected) << target;
    EXPECT_EQ(outcome(call("plan", "publish_site", json::Value::object())), "✗ Argument manquant : target");
}

// An empty object, a blank name and a non-string name all return the full catalog as a success.
TEST_F(DeliverableToolsTest, design_system_lists_finds_or_names_the_unknown) {
    const std::string catalog = design_systems_catalog_text();
    for (const json::Value& args : {json::Value::object(), json::Value{{"name", "   "}}, json::Value{{"name", 4}}})
        EXPECT_EQ(outcome(call("plan", "design_system", args)), "✓ " + catalog) << args.dump();
    // The name is trimmed and matched without regard to case, so " Maison " finds the entry that
    // "maison" finds.
    EXPECT_EQ(outcome(call("plan", "design_system", json::Value{{"name", " Maison "}})),
              "✓ " + design_system(*find_design_system("maison")));
    // An unknown name is a result: the model reads the list and picks again.
    EXPECT_EQ(outcome(call("plan", "design_system", json::Value{{"name", "Néon "}})),
              "✓ Design system « Néon  » inconnu.\n\n" + catalog);
}

}  // namespace
}  // namespace brisken
