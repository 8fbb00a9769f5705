/*
 * Turns the DESIGN_SYSTEMS table into CSS and into the texts handed to the model: a <head> block
 * with font links, custom properties and base styles, a Markdown sheet for the `design_system`
 * tool, a catalogue, and a prompt section. Names and subjects are compared after
 * fold_for_matching, so "Étude" and "etude" match. find_design_system resolves an explicit name
 * and choose_design_system scores a subject against keyword lists. design_system_prompt_note picks
 * through one or the other before rendering the sheet. Every function only reads the static table.
 */
#include "agents/design_systems.h"

#include <fmt/format.h>

#include <algorithm>

#include "agents/unicode_case.h"
#include "platform/text.h"

namespace brisken {
namespace {

constexpr std::string_view font_api_origin = "https://fonts.googleapis.com";
constexpr std::string_view font_file_origin = "https://fonts.gstatic.com";

struct AccentFold {
    char32_t from;
    char to;
};

// ã, å, ì, ò, õ, ñ, ÿ and upper-case letters are deliberately absent.
constexpr AccentFold accent_folds[] = {
    {U'à', 'a'}, {U'á', 'a'}, {U'â', 'a'}, {U'ä', 'a'}, {U'ç', 'c'}, {U'è', 'e'}, {U'é', 'e'},
    {U'ê', 'e'}, {U'ë', 'e'}, {U'í', 'i'}, {U'î', 'i'}, {U'ï', 'i'}, {U'ó', 'o'}, {U'ô', 'o'},
    {U'ö', 'o'}, {U'ù', 'u'}, {U'ú', 'u'}, {U'û', 'u'}, {U'ü', 'u'}, {U'’', '\''},
};

// Joins the css2 family specifiers with '&' and appends display=swap. For editorial this gives
// .../css2?family=Instrument+Serif:ital@0;1&family=Inter+Tight:...&family=JetBrains+Mono:...&display=swap.
// An empty family list still yields css2?&display=swap.
std::string font_url(const DesignSystem& system) {
    std::string query;
    for (std::string_view family : system.font_families) {
        if (!query.empty()) query += '&';
        query += fmt::format("family={}", family);
    }
    return fmt::format("{}/css2?{}&display=swap", font_api_origin, query);
}

// "'Instrument Serif', Georgia, serif" -> "'Instrument Serif'"
std::string_view first_family(std::string_view stack) { return stack.substr(0, stack.find(',')); }

// Puts the prefix before every rule and separates rules with newlines, leaving no trailing newline
// so callers can place the block between their own line breaks.
std::string rule_lines(const DesignSystem& system, std::string_view prefix) {
    std::string lines;
    for (std::string_view rule : system.rules) {
        if (!lines.empty()) lines += '\n';
        lines += fmt::format("{}{}", prefix, rule);
    }
    return lines;
}

// Lists ids separated by commas in table order; the automatic-choice wording shows this list so
// the model knows which names it may pass to `design_system`.
std::string design_system_ids() {
    std::string ids;
    for (const DesignSystem& system : DESIGN_SYSTEMS) {
        if (!ids.empty()) ids += ", ";
        ids += system.id;
    }
    return ids;
}

// Counts how many keywords occur anywhere in the already folded hay, each keyword at most once
// however often it appears; keywords are folded again on every call. Matching is by substring, so
// " application " scores 2 for signal, through both "app" and "application".
std::size_t keyword_score(const DesignSystem& system, std::string_view hay) {
    return std::ranges::count_if(system.keywords, [&](std::string_view keyword) {
        return hay.find(fold_for_matching(keyword)) != std::string_view::npos;
    });
}

}  // namespace

// Decodes the repaired string one code point at a time. Code points found in accent_folds become
// their single ASCII byte, and all others are re-encoded unchanged. Upper-case accented letters
// pass through untouched, which is why fold_for_matching lower-cases first.
std::string fold_accents(std::string_view text) {
    const std::string valid = unicode_case::valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    // The loop has no increment of its own; it relies on text::next_code_point to move pos past
    // each decoded sequence of valid.
    for (std::size_t pos = 0; pos < valid.size();) {
        const char32_t c = text::next_code_point(valid, pos);
        auto it = std::ranges::find(accent_folds, c, &AccentFold::from);
        if (it != std::end(accent_folds))
            out.push_back(it->to);
        else
            text::append_code_point(out, c);
    }
    return out;
}

std::string fold_for_matching(std::string_view text) { return fold_accents(unicode_case::to_lower(text)); }

// The name is repaired, trimmed and folded. It is then compared exactly with each id and searched
// for inside each folded label, and the first system in table order that matches wins. "luxe"
// finds maison through "maison · luxe". A blank name folds to the empty string, which every label
// contains, so it yields editorial.
std::optional<DesignSystem> find_design_system(std::string_view name) {
    const std::string valid = unicode_case::valid_utf8(name);
    const std::string key = fold_for_matching(text::trim(valid));
    for (const DesignSystem& system : DESIGN_SYSTEMS)
        if (key == system.id || fold_for_matching(system.label).find(key) != std::string::npos) return system;
    return std::nullopt;
}

const DesignSystem& choose_design_system(std::string_view subject) {
    // The spaces around the folded subject let a keyword with a trailing space, such as signal's
    // "ia ", match a word at the very end: "audit IA" becomes " audit ia ".
    const std::string hay = fmt::format(" {} ", fold_for_matching(subject));
    const DesignSystem* best = &DESIGN_SYSTEMS.front();
    std::size_t best_score = 0;
    for (const DesignSystem& system : DESIGN_SYSTEMS) {
        // On equal scores the later design system wins.
        const std::size_t score = keyword_score(system, hay);
        // score > 0 keeps the front entry as the fallback when nothing matches. >= hands ties to
        // the later system, so " audit ia " scores 1 for editorial and 1 for signal and gets
        // signal.
        if (score > 0 && score >= best_score) {
            best = &system;
            best_score = score;
        }
    }
    return *best;
}

// Emits the <head> block line by line. Preconnect hints go to both font origins, with crossorigin
// on the file origin because font files are fetched in CORS mode. The stylesheet link follows,
// then a <style> whose :root maps colours, font stacks and radius to custom properties used by the
// base rules. Doubled braces are fmt escapes for literal CSS braces.
std::string render_design_system_sheet(const DesignSystem& s) {
    // Heading letter-spacing derives from heading_tracking: h1 uses it as is, h2 scales it by .55,
    // h3 by .3 and .kpi by .6. Editorial's -0.02em thus gives h2 about -0.011em. extra_css comes
    // last before </style>, so it overrides base rules of equal specificity, as suisse's .kpi
    // weight 900 does over heading_weight 800.
    const std::string lines[] = {
        fmt::format(R"(<link rel="preconnect" href="{}"><link rel="preconnect" href="{}" crossorigin>)",
                    font_api_origin, font_file_origin),
        fmt::format(R"(<link href="{}" rel="stylesheet">)", font_url(s)),
        "<style>",
        fmt::format("/* Design system : {} */", s.label),
        fmt::format(":root{{--bg:{};--surface:{};--ink:{};--muted:{};--line:{};--accent:{};--accent-ink:{};", s.bg,
                    s.surface, s.ink, s.muted, s.line, s.accent, s.accent_ink),
        fmt::format("--font-display:{};--font-text:{};--font-mono:{};--radius:{};--measure:68ch;", s.font_display,
                    s.font_text, s.font_mono, s.radius),
        "--step-5:clamp(3rem,6.5vw,6.5rem);--step-4:clamp(2.4rem,4.6vw,4.4rem);--step-3:clamp(1.8rem,3vw,2.8rem);"
        "--step-2:clamp(1.35rem,2vw,1.8rem);--step-1:1.2rem;--step-0:1.0625rem;--step--1:.875rem;--step--2:.75rem}",
        "*,*::before,*::after{box-sizing:border-box}",
        "html{-webkit-font-smoothing:antialiased;-moz-osx-font-smoothing:grayscale;text-rendering:optimizeLegibility}",
        R"(body{margin:0;background:var(--bg);color:var(--ink);font-family:var(--font-text);font-size:var(--step-0);)"
        R"(line-height:1.6;font-kerning:normal;font-feature-settings:"kern","liga","calt"})",
        fmt::format("h1,h2,h3,.display{{font-family:var(--font-display);font-weight:{};line-height:{};"
                    "text-wrap:balance;margin:0 0 .45em}}",
                    s.heading_weight, s.heading_line_height),
        fmt::format("h1,.display{{font-size:var(--step-5);letter-spacing:{}}} h2{{font-size:var(--step-3);"
                    "letter-spacing:calc({} * .55)}} h3{{font-size:var(--step-2);line-height:1.15;"
                    "letter-spacing:calc({} * .3)}}",
                    s.heading_tracking, s.heading_tracking, s.heading_tracking),
        "p,li{max-width:var(--measure);text-wrap:pretty;hyphens:auto}",
        ".container{max-width:1200px;margin:0 auto;padding:clamp(24px,5vw,80px)}",
        ".eyebrow{display:block;font-family:var(--font-text);font-size:var(--step--2);font-weight:600;"
        "letter-spacing:.16em;text-transform:uppercase;color:var(--accent);margin-bottom:1rem}",
        ".lede{font-size:var(--step-1);line-height:1.5;color:var(--muted)}",
        ".muted{color:var(--muted)} .mono,code{font-family:var(--font-mono);font-size:.92em}",
        ".card{background:var(--surface);border:1px solid var(--line);border-radius:var(--radius);"
        "padding:clamp(20px,3vw,36px)}",
        ".grid{display:grid;grid-template-columns:repeat(12,1fr);gap:clamp(16px,2vw,28px)}",
        fmt::format(".kpi{{font-family:var(--font-display);font-weight:{};letter-spacing:calc({} * .6);"
                    "font-size:var(--step-4);line-height:1;font-variant-numeric:tabular-nums lining-nums}}",
                    s.heading_weight, s.heading_tracking),
        ".num,td.num{font-variant-numeric:tabular-nums lining-nums}",
        "table{width:100%;border-collapse:collapse;font-size:var(--step--1)}",
        "th{text-align:left;font-size:var(--step--2);font-weight:600;letter-spacing:.08em;text-transform:uppercase;"
        "color:var(--muted);padding:.6em .5em;border-bottom:1px solid var(--ink)}",
        "td{padding:.75em .5em;border-bottom:1px solid var(--line);vertical-align:top}",
        "hr{border:0;border-top:1px solid var(--line);margin:2.5rem 0}",
        "a{color:var(--accent);text-underline-offset:.18em}",
        "::selection{background:var(--accent);color:var(--accent-ink)}",
        "@media (max-width:720px){.grid{grid-template-columns:1fr} .grid>*{grid-column:auto!important}}",
        "@page{size:A4;margin:16mm}",
        "@media print{body{font-size:11pt} .container{padding:0;max-width:none} .card,tr,figure{break-inside:avoid} "
        "h2,h3{break-after:avoid} a{color:inherit;text-decoration:none}}",
        std::string(s.extra_css),
        "</style>",
    };
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// Builds the Markdown sheet for the tool. Fonts appear only as the first name of each stack
// through first_family, colours as raw values and rules as "- " bullets. The whole <head> block is
// fenced as html for copying.
std::string design_system(const DesignSystem& s) {
    return fmt::format(
        "## Design system : {} (`{}`)\n{}\nUsages : {}.\n\n"
        "Typographie : titres {} (graisse {}, interlettrage {}), texte {}, mono {}.\n"
        "Couleurs : fond {}, surface {}, encre {}, secondaire {}, filets {}, accent {}.\n\n"
        "Règles :\n{}\n\n"
        "Classes fournies : .container, .eyebrow, .lede, .card, .grid (12 colonnes), .kpi, .num, .muted, .mono, "
        "tableaux stylés, impression A4.\n\n"
        "Bloc à copier tel quel dans <head> :\n"
        "```html\n{}\n```",
        s.label, s.id, s.description, s.use_cases, first_family(s.font_display), s.heading_weight,
        s.heading_tracking, first_family(s.font_text), first_family(s.font_mono), s.bg, s.surface, s.ink, s.muted,
        s.line, s.accent, rule_lines(s, "- "), render_design_system_sheet(s));
}

std::string design_systems_catalog_text() {
    std::string text = "Design systems disponibles pour les livrables :\n";
    for (const DesignSystem& s : DESIGN_SYSTEMS)
        text += fmt::format("- `{}` — {} : {} Usages : {}.\n", s.id, s.label, s.description, s.use_cases);
    text += "\nAppelle `design_system` avec `name` pour obtenir la fiche et le bloc <head> à copier.";
    return text;
}

// An empty, blank or exactly "auto" request (trimmed, case-sensitive) selects from subject
// automatically. Any other name goes through find_design_system and falls back to the same
// automatic choice when nothing matches. The DesignSystem is held by value, but its views and
// spans still point into the static table.
std::string design_system_prompt_note(std::string_view requested, std::string_view subject) {
    const std::string valid = unicode_case::valid_utf8(requested);
    const std::string_view wanted = text::trim(valid);
    const bool automatic = wanted.empty() || wanted == "auto";
    const DesignSystem system =
        automatic ? choose_design_system(subject) : find_design_system(wanted).value_or(choose_design_system(subject));
    const std::string wording =
        automatic ? fmt::format("choisi automatiquement pour ce sujet ; si un autre convient nettement mieux ({}), "
                                "appelle `design_system` et utilise-le",
                                design_system_ids())
                  : std::string("imposé par l'utilisateur : ne le remplace pas");
    return fmt::format(
        "DESIGN SYSTEM DES LIVRABLES HTML & SLIDES (`export_deliverable`, `create_slides_or_dashboard`, `write_file` "
        "de pages) : « {} » ({}).\n"
        "1. Copie EXACTEMENT ce bloc dans <head> (polices, variables CSS, styles de base, impression A4), puis "
        "construis avec ses variables (var(--accent), var(--font-display)…) et ses classes (.container, .eyebrow, "
        ".lede, .card, .grid, .kpi, .num). Tailwind est permis en complément, mais les polices et couleurs viennent "
        "uniquement du design system.\n"
        "2. Règles du système :\n{}\n"
        "3. Exigences typographiques communes : hiérarchie nette (un seul h1, contraste d'échelle fort entre titres "
        "et texte), 60 à 75 caractères par ligne, chiffres tabulaires dans les tableaux, guillemets « » et espaces "
        "insécables françaises, pas plus de 2 familles de polices, jamais de dégradé violet/cyan générique ni "
        "d'emoji en guise d'icônes.\n"
        "4. Vraies visualisations en <svg> intégré aux couleurs du système ; vérifie le rendu avec "
        "`screenshot_page`.\n"
        "Bloc <head> :\n{}\n",
        system.label, wording, rule_lines(system, "   - "), render_design_system_sheet(system));
}

}  // namespace brisken
