/*
 * Tests the design-system table and the text built from it: accent folding for matching, lookup by
 * name, choice by subject keywords, the CSS head block, the per-system tool sheet, the catalogue
 * and the prompt note. The head block from render_design_system_sheet is the shared piece, since
 * the tool sheet and the prompt note both end with it. The tests therefore rebuild it rather than
 * hard-coding it. Expectations compare exact text, so any change of wording in the generators must
 * be made here too.
 */
#include "agents/design_systems.h"

#include <gtest/gtest.h>

#include <set>

namespace brisken {
namespace {

// Splits on every newline and keeps empty pieces, so "a\n" gives {"a", ""}. When find fails, end -
// start wraps around and substr clamps it to the rest of the text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// Searches linearly by exact id. An unknown id throws out_of_range carrying the id, so a typo
// fails the test loudly instead of yielding a bad reference.
const DesignSystem& by_id(std::string_view id) {
    for (const DesignSystem& system : DESIGN_SYSTEMS)
        if (system.id == id) return system;
    throw std::out_of_range(std::string(id));
}

TEST(DesignSystemTable, HoldsTheEightSystemsInOrder) {
    std::vector<std::string_view> ids;
    for (const DesignSystem& system : DESIGN_SYSTEMS) {
        ids.push_back(system.id);
        // Every system must have at least one keyword, one rule and one font family.
        EXPECT_FALSE(system.keywords.empty() || system.rules.empty() || system.font_families.empty()) << system.id;
    }
    EXPECT_EQ(ids, (std::vector<std::string_view>{"editorial", "suisse", "maison", "signal", "institution", "affiche",
                                                  "terroir", "presse"}));
    const DesignSystem& signal = by_id("signal");
    EXPECT_EQ(signal.label, "Signal · Tech");
    EXPECT_EQ(signal.keywords[3], "ia ");
    EXPECT_EQ(signal.heading_weight, 600);
    EXPECT_EQ(signal.accent, "#D4FF3A");
    EXPECT_EQ(by_id("terroir").rules.size(), 4u);
    EXPECT_EQ(by_id("suisse").rules.size(), 5u);
}

// Folding lowercases first, so uppercase accented letters such as À become a. It then strips only
// the listed French accents and turns the curly apostrophe into a straight one. Other accented
// letters and surrounding spaces stay as they are.
TEST(FoldForMatching, LowerCasesThenDropsFrenchAccentsOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Éditorial · Brisken", "editorial · brisken"},
        {"àáâä ç èéêë íîï óôö ùúûü ’", "aaaa c eeee iii ooo uuuu '"},
        {"ã å ì ò õ ñ ÿ", "ã å ì ò õ ñ ÿ"},
        {"ÀÇÙ", "acu"},
        {"  SUISSE  ", "  suisse  "},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(fold_for_matching(input), expected) << input;
    // On its own, fold_accents leaves case alone and only folds lowercase letters, so ÉTÉ survives
    // while été becomes ete.
    EXPECT_EQ(fold_accents("ÉTÉ été"), "ÉTÉ ete");
}

// Lookup ignores case, accents and surrounding spaces. The empty name and the lone separator both
// land on editorial, the first system, while suisse-x finds nothing.
TEST(FindDesignSystem, MatchesIdsAndPiecesOfLabels) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Suisse", "suisse"},     {"SUISSE ", "suisse"},          {"international", "suisse"},
        {"luxe", "maison"},       {"Tech", "signal"},             {"institutionnel", "institution"},
        {"Organique", "terroir"}, {"éditorial", "editorial"},     {"", "editorial"},
        {"brutal", "affiche"},    {"  presse ", "presse"},        {"·", "editorial"},
    };
    for (const auto& [name, id] : cases) {
        auto found = find_design_system(name);
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(found->id, id) << name;
    }
    EXPECT_FALSE(find_design_system("xyz"));
    EXPECT_FALSE(find_design_system("suisse-x"));
}

// A subject with no keyword at all gives editorial, so ties won by later systems only arise among
// systems that score. Adding "article et blog" moves an audit report from editorial to presse.
TEST(ChooseDesignSystem, PicksTheBestKeywordScoreLaterWinningTies) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Facture de mars", "institution"},
        {"Une app IA", "signal"},
        {"Tableau de bord KPI", "suisse"},
        {"Bonjour", "editorial"},
        {"", "editorial"},
        {"Plan média pour le trimestre", "signal"},  // "média " holds "ia "
        {"Rapport d'audit : article et blog", "presse"},
        {"Rapport d'audit", "editorial"},
        {"Menu du RESTAURANT, carte des vins", "terroir"},
        {"Soirée de lancement", "affiche"},
        {"Étude de marché", "editorial"},
        {"Villa de prestige", "maison"},
    };
    for (const auto& [subject, id] : cases) EXPECT_EQ(choose_design_system(subject).id, id) << subject;
}

// Expected layout: two font link lines, then <style>, then a comment naming the label. The :root
// variables span lines[4] and lines[5], followed by the base rules and the print rules in
// lines[29]. Editorial's extra CSS fills lines[30] and lines[31] before </style>.
TEST(RenderDesignSystemSheet, FillsTheBaseStylesWithTheSystemsValues) {
    const std::string sheet = render_design_system_sheet(by_id("editorial"));
    const auto lines = lines_of(sheet);
    ASSERT_EQ(lines.size(), 33u);  // 32 lines, the extra CSS of editorial holding two
    EXPECT_EQ(lines[0],
              R"(<link rel="preconnect" href="https://fonts.googleapis.com"><link rel="preconnect" href="https://fonts.gstatic.com" crossorigin>)");
    EXPECT_EQ(lines[1],
              R"(<link href="https://fonts.googleapis.com/css2?family=Instrument+Serif:ital@0;1&family=Inter+Tight:wght@400;500;600&family=JetBrains+Mono:wght@400;500&display=swap" rel="stylesheet">)");
    EXPECT_EQ(lines[2], "<style>");
    EXPECT_EQ(lines[3], "/* Design system : Éditorial · Brisken */");
    EXPECT_EQ(lines[4],
              ":root{--bg:#FAF9F5;--surface:#FFFFFF;--ink:#141413;--muted:#6B6A63;--line:#E5E2D9;--accent:#C96442;"
              "--accent-ink:#FFFFFF;");
    EXPECT_EQ(lines[5],
              "--font-display:'Instrument Serif', 'Iowan Old Style', Georgia, serif;--font-text:'Inter Tight', "
              "'Helvetica Neue', Arial, sans-serif;--font-mono:'JetBrains Mono', ui-monospace, "
              "monospace;--radius:14px;--measure:68ch;");
    EXPECT_EQ(lines[9],
              R"(body{margin:0;background:var(--bg);color:var(--ink);font-family:var(--font-text);font-size:var(--step-0);line-height:1.6;font-kerning:normal;font-feature-settings:"kern","liga","calt"})");
    // The heading weight comes from the system, 400 here. The heading letter-spacing of -0.02em is
    // reused, scaled by .55 for h2, .3 for h3 and .6 for .kpi.
    EXPECT_EQ(lines[10],
              "h1,h2,h3,.display{font-family:var(--font-display);font-weight:400;line-height:1.02;text-wrap:balance;"
              "margin:0 0 .45em}");
    EXPECT_EQ(lines[11],
              "h1,.display{font-size:var(--step-5);letter-spacing:-0.02em} h2{font-size:var(--step-3);"
              "letter-spacing:calc(-0.02em * .55)} h3{font-size:var(--step-2);line-height:1.15;"
              "letter-spacing:calc(-0.02em * .3)}");
    EXPECT_EQ(lines[19],
              ".kpi{font-family:var(--font-display);font-weight:400;letter-spacing:calc(-0.02em * .6);"
              "font-size:var(--step-4);line-height:1;font-variant-numeric:tabular-nums lining-nums}");
    EXPECT_EQ(lines[29],
              "@media print{body{font-size:11pt} .container{padding:0;max-width:none} .card,tr,figure{"
              "break-inside:avoid} h2,h3{break-after:avoid} a{color:inherit;text-decoration:none}}");
    EXPECT_EQ(lines[30], "h1 em,h2 em{font-style:italic;color:var(--accent)}");
    EXPECT_EQ(lines[31], ".section-no{font-family:var(--font-mono);font-size:12px;color:var(--accent)}");
    EXPECT_EQ(lines[32], "</style>");

    // Only the filled values differ between systems.
    std::set<std::string> shared_lines;
    // Joining lines[6], [12], [27] and [28] of each system's sheet must give a single distinct
    // string across all eight systems.
    for (const DesignSystem& system : DESIGN_SYSTEMS) {
        const auto other = lines_of(render_design_system_sheet(system));
        EXPECT_EQ(other.back(), "</style>");
        shared_lines.insert(other[6] + other[12] + other[27] + other[28]);
    }
    EXPECT_EQ(shared_lines.size(), 1u);
}

// The tool sheet names only the first family of each font stack, Fraunces rather than its
// fallbacks. It lists the heading weight and letter-spacing, then the six colours, then each rule
// as a dash bullet.
TEST(DesignSystemToolSheet, NamesFirstFamiliesAndEndsWithTheHeadBlock) {
    const DesignSystem& terroir = by_id("terroir");
    const std::string sheet = design_system(terroir);
    EXPECT_TRUE(sheet.starts_with(
        "## Design system : Organique · Terroir (`terroir`)\n"
        "Chaleureux et artisanal : serif à ames douces, crème, olive et argile.\n"
        "Usages : restaurants, artisans, bien-être, alimentation, bio, nature, tourisme local.\n\n"
        "Typographie : titres 'Fraunces' (graisse 500, interlettrage -0.02em), texte 'DM Sans', mono ui-monospace.\n"
        "Couleurs : fond #F6F1E7, surface #FFFBF4, encre #2B2A22, secondaire #6F6A5C, filets #E3DACA, accent #B5643C."
        "\n\nRègles :\n"
        "- Fraunces en grande taille avec l'axe optique (opsz) élevé ; italiques pour les mots sensoriels.\n"
        "- Formes arrondies généreuses, textures douces, illustrations ou photos de matière.\n"
        "- Palette crème, olive (#3F4A2E) et argile ; jamais de noir pur.\n"
        "- Menus et tarifs en colonnes avec points de conduite (leaders) entre le plat et le prix.\n\n"
        "Classes fournies : .container, .eyebrow, .lede, .card, .grid (12 colonnes), .kpi, .num, .muted, .mono, "
        "tableaux stylés, impression A4.\n\n"
        "Bloc à copier tel quel dans <head> :\n```html\n"))
        << sheet;
    // The head block sits between an opening html fence and a closing fence, with a newline before
    // the closing one.
    EXPECT_TRUE(sheet.ends_with("```html\n" + render_design_system_sheet(terroir) + "\n```"));
}

TEST(DesignSystemsCatalog, ListsEverySystemThenTheToolHint) {
    const std::string catalog = design_systems_catalog_text();
    const auto lines = lines_of(catalog);
    // One title line, one line per system for the eight systems, a blank line and the tool hint
    // make 11 lines. Institution is the fifth system, so it sits at lines[5] after the title.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "Design systems disponibles pour les livrables :");
    EXPECT_EQ(lines[5],
              "- `institution` — Institutionnel : Document officiel sobre et lisible : serif de texte, bleu nuit, "
              "rigueur administrative. Usages : factures, devis, contrats, juridique, finance, comptabilité, "
              "administratif.");
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10], "Appelle `design_system` avec `name` pour obtenir la fiche et le bloc <head> à copier.");
}

// Rebuilds the whole note: the label with the wording in parentheses, then four numbered
// instructions with the rule lines under the second, then the head block and a final newline.
std::string expected_note(const DesignSystem& system, std::string_view wording, std::string_view rule_lines) {
    return "DESIGN SYSTEM DES LIVRABLES HTML & SLIDES (`export_deliverable`, `create_slides_or_dashboard`, "
           "`write_file` de pages) : « " +
           std::string(system.label) + " » (" + std::string(wording) +
           ").\n1. Copie EXACTEMENT ce bloc dans <head> (polices, variables CSS, styles de base, impression A4), puis "
           "construis avec ses variables (var(--accent), var(--font-display)…) et ses classes (.container, .eyebrow, "
           ".lede, .card, .grid, .kpi, .num). Tailwind est permis en complément, mais les polices et couleurs "
           "viennent uniquement du design system.\n2. Règles du système :\n" +
           std::string(rule_lines) +
           "\n3. Exigences typographiques communes : hiérarchie nette (un seul h1, contraste d'échelle fort entre "
           "titres et texte), 60 à 75 caractères par ligne, chiffres tabulaires dans les tableaux, guillemets « » et "
           "espaces insécables françaises, pas plus de 2 familles de polices, jamais de dégradé violet/cyan "
           "générique ni d'emoji en guise d'icônes.\n4. Vraies visualisations en <svg> intégré aux couleurs du "
           "système ; vérifie le rendu avec `screenshot_page`.\nBloc <head> :\n" +
           render_design_system_sheet(system) + "\n";
}

TEST(DesignSystemPromptNote, ImposedOrChosenFromTheSubject) {
    const std::string automatic =
        "choisi automatiquement pour ce sujet ; si un autre convient nettement mieux (editorial, suisse, maison, "
        "signal, institution, affiche, terroir, presse), appelle `design_system` et utilise-le";
    const std::string imposed = "imposé par l'utilisateur : ne le remplace pas";
    // Each rule is indented with three spaces and a dash, one per line, with no trailing newline
    // because the note itself adds the newline before item 3.
    const std::string institution_rules =
        "   - Pensé pour l'impression A4 : marges 16 mm, aucun fond coloré pleine page, tout tient sans débordement.\n"
        "   - En-tête émetteur / destinataire en deux colonnes, références (n°, date, échéance) en mono.\n"
        "   - Tableaux à filets fins, montants alignés à droite en chiffres tabulaires, total mis en valeur par un "
        "filet double.\n"
        "   - Mentions légales en petit corps en pied de page ; aucune fantaisie graphique.";
    // "auto" and a blank request both pick from the subject and use the automatic wording. A label
    // that resolves, here Institutionnel, is imposed even when the subject would choose another
    // system.
    EXPECT_EQ(design_system_prompt_note("auto", "Facture de mars"),
              expected_note(by_id("institution"), automatic, institution_rules));
    EXPECT_EQ(design_system_prompt_note("  ", "Facture de mars"),
              expected_note(by_id("institution"), automatic, institution_rules));
    EXPECT_EQ(design_system_prompt_note("Institutionnel", "Une app IA"),
              expected_note(by_id("institution"), imposed, institution_rules));

    struct Case {
        std::string_view requested, subject, id, wording;
    };
    const Case cases[] = {
        {" signal ", "Facture de mars", "signal", imposed},
        {"xyz", "Facture de mars", "institution", imposed},  // nothing designated: chosen, still imposed
        {"auto", "Bonjour", "editorial", automatic},
        {"AUTO", "Bonjour", "editorial", imposed},  // "AUTO" is a name, and designates nothing
    };
    // For these cases only three things are checked: the start, the label-and-wording sentence and
    // the closing head block.
    for (const auto& [requested, subject, id, wording] : cases) {
        const std::string note = design_system_prompt_note(requested, subject);
        EXPECT_TRUE(note.starts_with("DESIGN SYSTEM DES LIVRABLES HTML & SLIDES")) << requested;
        EXPECT_NE(note.find("« " + std::string(by_id(id).label) + " » (" + std::string(wording) + ")."),
                  std::string::npos)
            << requested;
        EXPECT_TRUE(note.ends_with(render_design_system_sheet(by_id(id)) + "\n")) << requested;
    }
}

}  // namespace
}  // namespace brisken
