/*
 * Builds one fixed French demonstration page per design system and writes each into a folder as
 * "<id>.html". design_sample_page puts static lines, the key-figure cards and the action table
 * into a document whose <head> is the block from render_design_system_sheet, so only the styling
 * differs between files. write_design_samples walks DESIGN_SYSTEMS in table order, and
 * run_design_samples_mode is the command-line entry that calls it.
 */
#include "agents/design_samples.h"

#include <fmt/format.h>

#include "platform/fs.h"

namespace brisken {
namespace {

// The one demonstration page, the same for every design system.
constexpr std::string_view sample_domain = "atelier-lumiere.fr";

struct KeyFigure {
    std::string_view label;
    int value;
    std::string_view note;
};

struct ActionRow {
    std::string_view action;
    std::string_view impact;
    int effort_hours;
};

// Three cards spanning 4 columns each fill the sheet's 12-column .grid exactly (3 × 4 = 12). On
// screens up to 720px the sheet's media rule resets them to one full-width column, and its
// !important beats these inline styles.
constexpr KeyFigure key_figures[] = {
    {"Score GEO", 86, "+38 points après correction"},
    {"Score SEO", 91, "Balises, canonique, sitemap"},
    {"Pages citées", 12, "sur 14 pages indexables"},
};

constexpr ActionRow action_rows[] = {
    {"Publier un llms.txt résumant l'offre", "Élevé", 2},
    {"Ajouter le JSON-LD Organization et FAQ", "Élevé", 4},
    {"Ouvrir robots.txt à GPTBot et ClaudeBot", "Moyen", 1},
};

std::string key_figure_cards() {
    std::string cards;
    for (const KeyFigure& figure : key_figures)
        cards += fmt::format(
            R"(<div class="card" style="grid-column:span 4"><span class="eyebrow">{}</span><div class="kpi">{}</div><p class="muted">{}</p></div>)",
            figure.label, figure.value, figure.note);
    return cards;
}

// Effort cells and their header carry class num, so the sheet's .num rule gives them tabular
// figures. The inline right alignment applies under every design system, not only under those
// whose extra CSS aligns td.num.
std::string action_table() {
    std::string rows;
    for (const ActionRow& row : action_rows)
        rows += fmt::format(R"(<tr><td>{}</td><td>{}</td><td class="num" style="text-align:right">{}</td></tr>)",
                            row.action, row.impact, row.effort_hours);
    return fmt::format(
        R"(<table><thead><tr><th>Action</th><th>Impact</th><th class="num" style="text-align:right">Effort (h)</th></tr></thead><tbody>{}</tbody></table>)",
        rows);
}

}  // namespace

std::string design_sample_page(const DesignSystem& system) {
    const std::string body_lines[] = {
        R"(<span class="eyebrow">Rapport · Novembre 2026</span>)",
        "<h1>La visibilité <em>dans les IA</em> se gagne maintenant</h1>",
        fmt::format(R"(<p class="lede">Audit de {} : où en est le site face à ChatGPT, Perplexity et Claude, et les )"
                    "cinq actions qui feront la différence ce trimestre.</p>",
                    sample_domain),
        fmt::format(R"(<div class="grid" style="margin:3rem 0">{}</div>)", key_figure_cards()),
        "<h2>Plan d'action prioritaire</h2>",
        action_table(),
        R"(<p style="margin-top:2rem">« Les assistants citent les sources qu'ils comprennent. » Un site clair, )"
        "structuré et ouvert aux robots IA devient une référence que les modèles reprennent mot pour mot.</p>",
    };
    return fmt::format(
        "<!doctype html>\n<html lang=\"fr\">\n<head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"><title>{}</title>\n{}\n</head>\n<body>\n"
        "<main class=\"container\">\n{}\n</main>\n</body>\n</html>\n",
        system.label, render_design_system_sheet(system), fmt::join(body_lines, "\n"));
}

// The results of both file calls are discarded, so a folder that cannot be created or a failed
// write leaves that file missing without stopping the loop.
void write_design_samples(const std::filesystem::path& folder) {
    (void)fs::create_dirs(folder);
    for (const DesignSystem& system : DESIGN_SYSTEMS)
        (void)fs::write_file_atomic(folder / fmt::format("{}.html", system.id), design_sample_page(system));
}

// Returns 0 whatever happened on disk, since write_design_samples reports nothing.
int run_design_samples_mode(const std::filesystem::path& folder) {
    write_design_samples(folder);
    return 0;
}

}  // namespace brisken
