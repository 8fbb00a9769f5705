/*
 * Runs the built binary with --design-samples and a target folder. It checks that the binary
 * writes one HTML page per design system, exits with status zero and prints nothing, including
 * when the folder cannot be created. Pages are compared against design_sample_page and the
 * rendered head block, so the checks follow the generators rather than a frozen copy.
 */
#include "agents/design_samples.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "platform/proc.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

// A launch failure is recorded as a failed expectation and an empty Output is returned, so the
// caller's checks fail instead of dereferencing a missing value.
proc::Output run_brisken(std::vector<std::string> args) {
    proc::Command command;
    command.program = BRISKEN_BINARY;
    command.args = std::move(args);
    auto output = proc::run(command);
    EXPECT_TRUE(output) << output.error();
    return output ? *output : proc::Output{};
}

TEST(DesignSamplesMode, WritesOnePagePerDesignSystemWithItsHeadBlock) {
    test::ScratchDir scratch;
    const stdfs::path folder = scratch / "echantillons/design";
    // A stale signal.html is written first, and the whole-page comparison below fails unless the
    // run overwrites it.
    scratch.write("echantillons/design/signal.html", "ancienne page");
    const auto output = run_brisken({"--design-samples", folder.string()});
    EXPECT_EQ(proc::exit_code(output.status), 0);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");

    // Counting every entry proves the folder holds exactly one file per system and nothing else.
    std::size_t pages = 0;
    for (const auto& entry : stdfs::directory_iterator(folder)) {
        (void)entry;
        ++pages;
    }
    EXPECT_EQ(pages, DESIGN_SYSTEMS.size());
    for (const DesignSystem& system : DESIGN_SYSTEMS) {
        const std::string page = test::ScratchDir::read_path(folder / (std::string(system.id) + ".html"));
        const std::string head =
            "<!doctype html>\n<html lang=\"fr\">\n<head><meta charset=\"utf-8\"><meta name=\"viewport\" "
            "content=\"width=device-width,initial-scale=1\"><title>" +
            std::string(system.label) + "</title>\n" + render_design_system_sheet(system) + "\n</head>\n";
        EXPECT_TRUE(page.starts_with(head)) << system.id << ":\n" << page.substr(0, 400);
        EXPECT_EQ(page, design_sample_page(system));
        // These fragments of the sample report body must appear on every page, whatever its
        // system.
        for (std::string_view piece :
             {"<main class=\"container\">", "Rapport · Novembre 2026",
              "<h1>La visibilité <em>dans les IA</em> se gagne maintenant</h1>",
              " : où en est le site face à ChatGPT, Perplexity et Claude, et les cinq actions qui feront la "
              "différence ce trimestre.",
              "<div class=\"grid\" style=\"margin:3rem 0\">", "<div class=\"kpi\">86</div>",
              "+38 points après correction", "sur 14 pages indexables", "<h2>Plan d'action prioritaire</h2>",
              "Effort (h)</th>", "<td>Ouvrir robots.txt à GPTBot et ClaudeBot</td><td>Moyen</td>",
              "<p style=\"margin-top:2rem\">« Les assistants citent les sources qu'ils comprennent. » Un site "
              "clair, structuré et ouvert aux robots IA devient une référence que les modèles reprennent mot pour "
              "mot.</p>",
              "</main>\n</body>\n</html>\n"})
            EXPECT_NE(page.find(piece), std::string::npos) << system.id << ": " << piece;
    }
}

TEST(DesignSamplesMode, AFolderThatCannotBeCreatedIsIgnoredSilently) {
    test::ScratchDir scratch;
    // A regular file named fichier makes fichier/pages impossible to create. The run must still
    // succeed silently and leave the file's content unchanged.
    scratch.write("fichier", "pas un dossier");
    const auto output = run_brisken({"--design-samples", (scratch / "fichier/pages").string()});
    EXPECT_EQ(proc::exit_code(output.status), 0);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(scratch.read("fichier"), "pas un dossier");
}

}  // namespace
}  // namespace brisken
