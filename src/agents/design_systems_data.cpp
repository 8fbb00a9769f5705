// The eight design systems of HTML deliverables: fonts, colours, keywords,
// composition rules and extra CSS. Data only; the texts built from them are in
// design_systems.cpp.
#include "agents/design_systems.h"

namespace brisken {
namespace {

// editorial
constexpr std::string_view editorial_keywords[] = {
    "rapport",
    "audit",
    "étude",
    "analyse",
    "proposition",
    "synthèse",
    "stratégie",
    "livre blanc",
};
// Google Fonts css2 specifiers that font_url joins into one request: '+' stands for a space, axis
// tags follow ':' and values follow '@', with ';' between tuples. "ital@0;1" asks for upright and
// italic Instrument Serif, and the italic serves the h1 em rule in extra_css. Each family, with
// spaces for '+', is the first name of one of the stacks set below.
constexpr std::string_view editorial_fonts[] = {
    "Instrument+Serif:ital@0;1",
    "Inter+Tight:wght@400;500;600",
    "JetBrains+Mono:wght@400;500",
};
// rule_lines turns these rules into bullets for the prompt note and the tool sheet, so each entry
// stays on one line. The 68-character column corresponds to the --measure:68ch the sheet sets for
// every system. The italic keyword in the h1 is what editorial's extra_css colours with the
// accent.
constexpr std::string_view editorial_rules[] = {
    "Titres en serif à grande taille (le h1 occupe 2 à 3 lignes max), un mot clé en italique dans le h1.",
    "Sur-titres en petites capitales espacées couleur accent au-dessus de chaque section.",
    "Colonne de lecture limitée à 68 caractères ; chiffres clés en grand serif dans des cartes blanches.",
    "Filets fins plutôt que des ombres ; une seule couleur d'accent, utilisée avec parcimonie.",
};

// suisse
constexpr std::string_view suisse_keywords[] = {
    "dashboard",
    "kpi",
    "données",
    "data",
    "chiffres",
    "comparatif",
    "tableau de bord",
    "pitch",
    "présentation",
    "slides",
    "benchmark",
};
// One family serves both the display and the text stacks of suisse. Its weight list therefore
// holds 800 for heading_weight and 900 for the .kpi override in extra_css, beside 400 to 600 for
// body text.
constexpr std::string_view suisse_fonts[] = {
    "Inter+Tight:wght@400;500;600;800;900",
    "IBM+Plex+Mono:wght@400;500",
};
// The 1 to 2 px black rules correspond to line having the same value as ink and to the 2px borders
// that extra_css puts on h2 and th. The 01, 02, 03 numbering is content for the model to write; no
// CSS here produces it.
constexpr std::string_view suisse_rules[] = {
    "Grille 12 colonnes visible dans la composition : tout est aligné fer à gauche, aucun centrage.",
    "Titres énormes et serrés (tracking négatif), corps de texte petit et dense ; contraste d'échelle radical.",
    "Filets noirs de 1 à 2 px pour structurer ; angles droits, aucune ombre, aucun dégradé.",
    "Le rouge ne sert qu'à un seul élément par écran (chiffre clé, flèche, numéro).",
    "Données en chiffres tabulaires ; numérotation 01, 02, 03 des sections.",
};

// maison
constexpr std::string_view maison_keywords[] = {
    "luxe",
    "prestige",
    "immobilier",
    "villa",
    "hôtel",
    "mode",
    "joaillerie",
    "parfum",
    "vin",
    "champagne",
    "haut de gamme",
    "boutique",
};
// Tuples are ital,wght pairs: upright Cormorant Garamond at 300, 400 and 500, and italic at 300
// and 400. Weight 300 is maison's heading_weight, and the italic faces back the h1 italic that
// extra_css sets.
constexpr std::string_view maison_fonts[] = {
    "Cormorant+Garamond:ital,wght@0,300;0,400;0,500;1,300;1,400",
    "Jost:wght@300;400;500",
    "DM+Mono:wght@400",
};
// The 0,3 em spacing asked for here corresponds to .eyebrow letter-spacing .32em and .btn .28em in
// maison's extra_css. "Jamais de gras" matches a heading_weight of 300, with no face above 500
// requested for any family.
constexpr std::string_view maison_rules[] = {
    "Beaucoup d'air : marges généreuses, une idée par écran, compositions centrées et symétriques.",
    "Titres en Cormorant léger, souvent en italique ; jamais de gras.",
    "Sur-titres et boutons en capitales Jost très espacées (0,3 em), petite taille.",
    "Filets fins couleur laiton ; photographies plein cadre si disponibles.",
    "Prix et chiffres en serif léger, jamais criards.",
};

// signal
constexpr std::string_view signal_keywords[] = {
    "saas",
    "logiciel",
    "startup",
    "ia ",
    "intelligence artificielle",
    "app",
    "application",
    "api",
    "tech",
    "produit",
    "plateforme",
    "développeur",
};
// Space Grotesk covers 400 to 700, which includes heading_weight 600. JetBrains Mono fills the
// mono stack, which signal's extra_css also uses for .eyebrow, switching off its upper-case
// transform.
constexpr std::string_view signal_fonts[] = {
    "Space+Grotesk:wght@400;500;600;700",
    "Inter:wght@400;500;600",
    "JetBrains+Mono:wght@400;500",
};
// In signal's extra_css, .btn is the only rule filled with --accent and set in --accent-ink. The
// discreet 1 px borders come from the sheet's .card rule drawn in --line.
constexpr std::string_view signal_rules[] = {
    "Fond nuit, surfaces légèrement plus claires, bordures 1 px discrètes ; jamais de dégradé violet/cyan.",
    "Le vert acide est réservé aux appels à l'action et aux chiffres de résultat.",
    "Étiquettes techniques en mono (versions, statuts, métriques) ; captures produit dans des cadres arrondis.",
    "Bento grid asymétrique pour les fonctionnalités ; une seule phrase forte par carte.",
};

// institution
constexpr std::string_view institution_keywords[] = {
    "facture",
    "devis",
    "contrat",
    "juridique",
    "avocat",
    "comptable",
    "finance",
    "bilan",
    "administratif",
    "attestation",
    "courrier",
    "assurance",
    "notaire",
};
// Each tuple puts the opsz range 8..60 before a weight, giving Source Serif 4 at 400, 600 and 700
// across that optical-size range; 600 is institution's heading_weight.
constexpr std::string_view institution_fonts[] = {
    "Source+Serif+4:opsz,wght@8..60,400;8..60,600;8..60,700",
    "Source+Sans+3:wght@400;500;600",
    "Source+Duzi+Pro:wght@400;500",
};
// The 16 mm margins are the sheet's @page rule, shared by every system. Right-aligned amounts and
// the double rule on totals come from td.num and tr.total in institution's extra_css, and
// references in mono come from .ref.
constexpr std::string_view institution_rules[] = {
    "Pensé pour l'impression A4 : marges 16 mm, aucun fond coloré pleine page, tout tient sans débordement.",
    "En-tête émetteur / destinataire en deux colonnes, références (n°, date, échéance) en mono.",
    "Tableaux à filets fins, montants alignés à droite en chiffres tabulaires, total mis en valeur par un filet double.",
    "Mentions légales en petit corps en pied de page ; aucune fantaisie graphique.",
};

// affiche
constexpr std::string_view affiche_keywords[] = {
    "événement",
    "festival",
    "concert",
    "campagne",
    "manifeste",
    "lancement",
    "soirée",
    "exposition",
    "affiche",
    "créatif",
};
// Archivo is requested as a variable font over width 62..125 and weight 400..900. Both
// font-stretch:125% in extra_css and heading_weight 900 fall inside those axes.
constexpr std::string_view affiche_fonts[] = {
    "Archivo:wdth,wght@62..125,400..900",
    "Space+Mono:wght@400;700",
};
// The 3 to 4 px borders correspond to the 4px .card border in affiche's extra_css. Practical
// information in Space Mono uses the mono stack through .mono or code.
constexpr std::string_view affiche_rules[] = {
    "Titres en capitales Archivo 900 étirées (font-stretch 125 %) qui touchent presque les bords.",
    "Blocs pleins noirs et jaunes, bordures épaisses de 3 à 4 px, aucune ombre ni arrondi.",
    "Informations pratiques (date, lieu, prix) en Space Mono, alignées comme un ticket.",
    "Assumer l'asymétrie et les chevauchements ; jamais plus de deux couleurs.",
};

// terroir
constexpr std::string_view terroir_keywords[] = {
    "restaurant",
    "menu",
    "artisan",
    "boulangerie",
    "café",
    "bien-être",
    "spa",
    "bio",
    "nature",
    "terroir",
    "jardin",
    "cuisine",
    "traiteur",
};
// Fraunces is requested over opsz 9..144 and weights 300..700 in both styles, covering the 'opsz'
// 144 that extra_css sets on h1 and h2 and heading_weight 500. No mono family is requested, so
// font_mono starts with ui-monospace and relies on local fonts.
constexpr std::string_view terroir_fonts[] = {
    "Fraunces:ital,opsz,wght@0,9..144,300..700;1,9..144,300..700",
    "DM+Sans:wght@400;500;600",
};
// Leaders in menus are the .leader class of terroir's extra_css: a dotted flex filler placed by
// order between the item and its .price.
constexpr std::string_view terroir_rules[] = {
    "Fraunces en grande taille avec l'axe optique (opsz) élevé ; italiques pour les mots sensoriels.",
    "Formes arrondies généreuses, textures douces, illustrations ou photos de matière.",
    "Palette crème, olive (#3F4A2E) et argile ; jamais de noir pur.",
    "Menus et tarifs en colonnes avec points de conduite (leaders) entre le plat et le prix.",
};

// presse
constexpr std::string_view presse_keywords[] = {
    "article",
    "newsletter",
    "veille",
    "revue de presse",
    "blog",
    "éditorial",
    "actualité",
    "chronique",
    "magazine",
    "journal",
};
// Newsreader alone fills both the display and the text stacks, at 400, 600 and 800 upright plus
// 400 italic over opsz 6..72. Libre Franklin 800 backs the .eyebrow and .rubrique rule in
// extra_css, which names that family directly rather than through a stack. As in terroir, no mono
// family is requested.
constexpr std::string_view presse_fonts[] = {
    "Newsreader:ital,opsz,wght@0,6..72,400;0,6..72,600;0,6..72,800;1,6..72,400",
    "Libre+Franklin:wght@400;600;800",
};
// The drop cap and the columns correspond to .drop::first-letter and .columns in presse's
// extra_css. The italic chapô is the italic .lede there, and red comes from --accent.
constexpr std::string_view presse_rules[] = {
    "Une manchette (nom de la publication) en haut, date et numéro en petites capitales Libre Franklin.",
    "Titres serif très gras, chapô en italique ; lettrine sur le premier paragraphe.",
    "Corps de texte serif en 2 ou 3 colonnes sur grand écran, filets verticaux entre colonnes.",
    "Rubriques et légendes en Libre Franklin capitales ; le rouge ne marque que les rubriques.",
};

}  // namespace

// constinit makes the table constant-initialised, and its spans bind to the static arrays above,
// so every view stays valid for the whole program. Designated initialisers must follow
// DesignSystem's declaration order, ending with heading_weight. The first entry is the fallback of
// choose_design_system and what a blank name finds, and later entries win tied keyword scores.
// Keywords are folded and matched as raw substrings: "mode" also hits "modèle" and "bio" hits
// "biologie". The trailing space in "ia " rejects "ia" followed by a letter, yet " média " still
// matches.
constinit const std::array<DesignSystem, 8> DESIGN_SYSTEMS = {{
    {
        .id = "editorial",
        .label = "Éditorial · Brisken",
        .description = "Revue d'auteur : serif éditorial ample, ivoire et encre, accent terracotta.",
        .use_cases = "rapports, audits, études, propositions, livres blancs",
        .keywords = editorial_keywords,
        .font_families = editorial_fonts,
        .font_display = "'Instrument Serif', 'Iowan Old Style', Georgia, serif",
        .font_text = "'Inter Tight', 'Helvetica Neue', Arial, sans-serif",
        .font_mono = "'JetBrains Mono', ui-monospace, monospace",
        .heading_tracking = "-0.02em",
        .heading_line_height = "1.02",
        .bg = "#FAF9F5",
        .surface = "#FFFFFF",
        .ink = "#141413",
        .muted = "#6B6A63",
        .line = "#E5E2D9",
        .accent = "#C96442",
        .accent_ink = "#FFFFFF",
        .radius = "14px",
        .rules = editorial_rules,
        .extra_css = "h1 em,h2 em{font-style:italic;color:var(--accent)}\n.section-no{font-family:var(--font-mono);font-size:12px;color:var(--accent)}",
        .heading_weight = 400,
    },
    {
        .id = "suisse",
        .label = "Suisse International",
        .description = "Style typographique international : grotesque serrée, grille stricte, noir, blanc et rouge.",
        .use_cases = "dashboards, KPI, comparatifs, pitchs, données, présentations",
        .keywords = suisse_keywords,
        .font_families = suisse_fonts,
        .font_display = "'Inter Tight', 'Helvetica Neue', Arial, sans-serif",
        .font_text = "'Inter Tight', 'Helvetica Neue', Arial, sans-serif",
        .font_mono = "'IBM Plex Mono', ui-monospace, monospace",
        .heading_tracking = "-0.045em",
        .heading_line_height = "0.95",
        .bg = "#FFFFFF",
        .surface = "#F4F4F2",
        .ink = "#0A0A0A",
        .muted = "#5C5C5C",
        .line = "#0A0A0A",
        .accent = "#E10600",
        .accent_ink = "#FFFFFF",
        .radius = "0px",
        .rules = suisse_rules,
        .extra_css = "h2{border-top:2px solid var(--ink);padding-top:.5em}\nth{border-bottom:2px solid var(--ink)}\n.kpi{font-weight:900;letter-spacing:-0.05em}",
        .heading_weight = 800,
    },
    {
        .id = "maison",
        .label = "Maison · Luxe",
        .description = "Maison de couture : didone lumineuse, capitales très espacées, ivoire, noir et laiton.",
        .use_cases = "immobilier de prestige, hôtellerie, mode, joaillerie, vins, art de vivre",
        .keywords = maison_keywords,
        .font_families = maison_fonts,
        .font_display = "'Cormorant Garamond', 'Didot', Georgia, serif",
        .font_text = "'Jost', 'Futura', 'Helvetica Neue', sans-serif",
        .font_mono = "'DM Mono', ui-monospace, monospace",
        .heading_tracking = "-0.01em",
        .heading_line_height = "1.0",
        .bg = "#F7F3EC",
        .surface = "#FFFDF8",
        .ink = "#1A1714",
        .muted = "#7A7268",
        .line = "#E4DCCD",
        .accent = "#A88B5A",
        .accent_ink = "#1A1714",
        .radius = "2px",
        .rules = maison_rules,
        .extra_css = ".eyebrow{letter-spacing:.32em;font-weight:400}\nh1{font-style:italic}\n.btn{text-transform:uppercase;letter-spacing:.28em;font-size:12px;border:1px solid var(--ink);padding:14px 28px;border-radius:0}",
        .heading_weight = 300,
    },
    {
        .id = "signal",
        .label = "Signal · Tech",
        .description = "Produit logiciel précis : grotesque géométrique, fond nuit, accent vert acide.",
        .use_cases = "SaaS, IA, logiciels, startups, landing pages produit, documentation",
        .keywords = signal_keywords,
        .font_families = signal_fonts,
        .font_display = "'Space Grotesk', 'Inter', sans-serif",
        .font_text = "'Inter', 'Helvetica Neue', Arial, sans-serif",
        .font_mono = "'JetBrains Mono', ui-monospace, monospace",
        .heading_tracking = "-0.035em",
        .heading_line_height = "1.0",
        .bg = "#0B0C0E",
        .surface = "#15171A",
        .ink = "#F2F3F5",
        .muted = "#9BA1A9",
        .line = "#25282D",
        .accent = "#D4FF3A",
        .accent_ink = "#0B0C0E",
        .radius = "12px",
        .rules = signal_rules,
        .extra_css = ".eyebrow{font-family:var(--font-mono);letter-spacing:.06em;text-transform:none}\n.btn{background:var(--accent);color:var(--accent-ink);border-radius:999px;padding:12px 22px;font-weight:600}",
        .heading_weight = 600,
    },
    {
        .id = "institution",
        .label = "Institutionnel",
        .description = "Document officiel sobre et lisible : serif de texte, bleu nuit, rigueur administrative.",
        .use_cases = "factures, devis, contrats, juridique, finance, comptabilité, administratif",
        .keywords = institution_keywords,
        .font_families = institution_fonts,
        .font_display = "'Source Serif 4', Georgia, serif",
        .font_text = "'Source Sans 3', 'Helvetica Neue', Arial, sans-serif",
        .font_mono = "'Source Duzi Pro', ui-monospace, monospace",
        .heading_tracking = "-0.01em",
        .heading_line_height = "1.15",
        .bg = "#FFFFFF",
        .surface = "#F6F7F9",
        .ink = "#14213D",
        .muted = "#5A6475",
        .line = "#D5DAE1",
        .accent = "#14213D",
        .accent_ink = "#FFFFFF",
        .radius = "4px",
        .rules = institution_rules,
        .extra_css = "td.num,th.num{text-align:right}\ntr.total td{border-top:3px double var(--ink);font-weight:700}\n.ref{font-family:var(--font-mono);font-size:13px;color:var(--muted)}",
        .heading_weight = 600,
    },
    {
        .id = "affiche",
        .label = "Affiche · Brutaliste",
        .description = "Affiche de rue : grotesque extra-large étirée, capitales, noir sur jaune.",
        .use_cases = "événements, festivals, campagnes, manifestes, lancements, créatif",
        .keywords = affiche_keywords,
        .font_families = affiche_fonts,
        .font_display = "'Archivo', 'Arial Black', sans-serif",
        .font_text = "'Archivo', 'Helvetica Neue', Arial, sans-serif",
        .font_mono = "'Space Mono', ui-monospace, monospace",
        .heading_tracking = "-0.03em",
        .heading_line_height = "0.88",
        .bg = "#FFD400",
        .surface = "#FFFFFF",
        .ink = "#111111",
        .muted = "#3A3A3A",
        .line = "#111111",
        .accent = "#111111",
        .accent_ink = "#FFD400",
        .radius = "0px",
        .rules = affiche_rules,
        .extra_css = "h1,h2,.kpi{text-transform:uppercase;font-stretch:125%}\n.card{border:4px solid var(--ink);border-radius:0;box-shadow:8px 8px 0 var(--ink)}",
        .heading_weight = 900,
    },
    {
        .id = "terroir",
        .label = "Organique · Terroir",
        .description = "Chaleureux et artisanal : serif à ames douces, crème, olive et argile.",
        .use_cases = "restaurants, artisans, bien-être, alimentation, bio, nature, tourisme local",
        .keywords = terroir_keywords,
        .font_families = terroir_fonts,
        .font_display = "'Fraunces', Georgia, serif",
        .font_text = "'DM Sans', 'Helvetica Neue', Arial, sans-serif",
        .font_mono = "ui-monospace, 'SF Mono', monospace",
        .heading_tracking = "-0.02em",
        .heading_line_height = "1.05",
        .bg = "#F6F1E7",
        .surface = "#FFFBF4",
        .ink = "#2B2A22",
        .muted = "#6F6A5C",
        .line = "#E3DACA",
        .accent = "#B5643C",
        .accent_ink = "#FFFFFF",
        .radius = "20px",
        .rules = terroir_rules,
        .extra_css = "h1,h2{font-variation-settings:'opsz' 144,'SOFT' 100}\n.leader{display:flex;gap:.5em}.leader::after{content:'';flex:1;border-bottom:1px dotted var(--muted);order:1;margin-bottom:.35em}.leader .price{order:2}",
        .heading_weight = 500,
    },
    {
        .id = "presse",
        .label = "Presse · Magazine",
        .description = "Grand quotidien : serif de presse à axe optique, lettrines, colonnes et filets.",
        .use_cases = "articles, newsletters, veille, revues de presse, blogs, éditoriaux",
        .keywords = presse_keywords,
        .font_families = presse_fonts,
        .font_display = "'Newsreader', Georgia, serif",
        .font_text = "'Newsreader', Georgia, serif",
        .font_mono = "ui-monospace, 'SF Mono', monospace",
        .heading_tracking = "-0.025em",
        .heading_line_height = "1.0",
        .bg = "#FBFAF7",
        .surface = "#FFFFFF",
        .ink = "#111111",
        .muted = "#55524C",
        .line = "#D9D5CC",
        .accent = "#C8102E",
        .accent_ink = "#FFFFFF",
        .radius = "0px",
        .rules = presse_rules,
        .extra_css = ".eyebrow,.rubrique{font-family:'Libre Franklin',sans-serif;font-weight:800}\n.lede{font-style:italic}\n.drop::first-letter{float:left;font-size:4.2em;line-height:.85;padding:.05em .08em 0 0;font-weight:800;color:var(--accent)}\n.columns{column-count:2;column-gap:2.5rem;column-rule:1px solid var(--line)}",
        .heading_weight = 800,
    },
}};

}  // namespace brisken
