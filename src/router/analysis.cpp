/*
 * Classifies a free-text request for routing. The request is lowercased and scanned once against
 * every keyword list, and the hits decide, in order, deliverable kinds and tools, domain flags,
 * the domain, intent, risk, sensitivity, complexity and confidence. The order matters because each
 * later pick reads results already stored in RequestAnalysis. Role, mode, images and a ProjectScan
 * also feed the picks. scan_project_files builds that ProjectScan from a folder's top-level
 * entries, and the label functions map enum values to strings through tables indexed by the enum's
 * value.
 */
#include "router/analysis.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "platform/text.h"
#include "router/keyword_set.h"
#include "router/text_fold.h"

namespace brisken {
namespace {

using List = KeywordSet::List;

struct KindRule {
    DeliverableKind kind;
    std::string_view tool;  // empty: none
};

// Every list the analysis tests, scanned in one pass over the lowered request.
struct Vocabulary {
    // set is declared before every list because members are initialized in declaration order, and
    // each list's initializer calls set.add.
    KeywordSet set;

    // Each add registers its words in the shared set and returns the handle that Hits::any and
    // Hits::count take after a scan.
    List docx = set.add({".docx", "word", "document word", "compte-rendu word", "contrat word"});
    List xlsx = set.add({".xlsx", "excel", "tableur", "classeur", "feuille de calcul", "spreadsheet"});
    List pptx = set.add({".pptx", "powerpoint", "diaporama", "diapositives", "pitch deck"});
    // A PDF needs a word from this list together with one from pdf_verb. "rapport pdf" sits in
    // both lists, so it is enough on its own.
    List pdf_mention = set.add({".pdf", "génère un pdf", "genere un pdf", "exporte en pdf", "rapport pdf",
                                "fusionne les pdf", "fusionner pdf", "pdf"});
    List pdf_verb = set.add({"génère", "genere", "crée", "cree", "exporte", "produis", "fusionn", "pdf final",
                             "rapport pdf"});
    List html = set.add({".html", "rapport html", "page web", "site web", "site internet", "landing", "dashboard",
                         "tableau de bord", "slides", "présentation html"});
    List csv = set.add({".csv", "tableau csv", "export csv"});
    List svg = set.add({".svg", "dessin", "illustration", "logo", "schéma", "schema"});
    List email_draft = set.add({"brouillon", "réponds au mail", "reponds au mail", "répondre par mail",
                                "prépare un mail", "prepare un mail", "relance par mail", "e-mail de relance",
                                "email de relance", "draft"});

    // Several entries also appear in html, so a request for a web page yields both an Html
    // deliverable and the design flag.
    List design = set.add({"site internet", "site web", "site vitrine", "page web", "landing", "maquette", "mockup",
                           "slides", "présentation html", "dashboard", "tableau de bord", "design", "interface",
                           "affiche", "flyer", "brochure", "logo", "mise en page", "newsletter html",
                           "page d'accueil", "page d\u2019accueil"});
    List seo = set.add({"seo", "geo", "llms.txt", "json-ld", "robots.txt", "sitemap", "visibilité ia",
                        "visibilite ia", "citabilité", "citabilite"});
    List finance = set.add({"facture", "devis", "tva", "ht", "ttc", "comptab", "bilan", "trésorerie", "tresorerie",
                            "budget", "marge", "chiffre d'affaires", "chiffre d\u2019affaires", "rentabilité",
                            "rentabilite", "rapprochement", "avoir", "paie", "bulletin de salaire", "invoice",
                            "quote", "financial", "ebitda", "p&l"});
    List legal = set.add({"contrat", "bail", "clause", "juridique", "rgpd", "gdpr", "cgv", "cgu", "avenant", "litige",
                          "mise en demeure", "conformité", "conformite", "pénalité", "penalite", "contract",
                          "compliance"});
    List email = set.add({"e-mail", "email", "mail", "boîte de réception", "boite de reception", "inbox", "courriel",
                          "relance", "pièce jointe", "piece jointe"});
    List code = set.add({"rust", "cargo", "typescript", "javascript", "python", "refactor", "bug", "pull request",
                         "github", "commit", "api rest", "fonction", "codebase", "compiler", "compilation",
                         "test unitaire", "unit test", "sql", "dockerfile"});
    List research = set.add({"recherche sur le web", "cherche sur le web", "concurrent", "veille", "marché", "marche",
                             "prospect", "sourcing", "fournisseur", "benchmark", "tendances", "actualité",
                             "actualite", "web_search"});
    List data = set.add({"statistique", "corrélation", "correlation", "moyenne", "médiane", "mediane", "graphique",
                         "dataset", "csv", "données", "donnees", "consolide", "consolider"});
    List office = set.add({"word", "excel", "powerpoint", "docx", "xlsx", "pptx", "compte-rendu", "note de synthèse",
                           "note de synthese", "proposition commerciale"});
    List organise = set.add({"range ce dossier", "ranger ce dossier", "range le dossier", "ranger le dossier",
                             "trie les fichiers", "trier les fichiers", "doublons", "duplicates", "tidy this folder"});

    // These words enable the web tools even when neither the seo nor the research flag is set.
    List web = set.add({"http://", "https://", "site ", "sur internet", "en ligne", "dernières nouvelles",
                        "actualités"});
    List python = set.add({"calcul", "recalcul", "total", "somme", "écart", "ecart", "compar", "pourcentage", "taux",
                           "formule", "montant"});
    List documents = set.add({"document", "fichier", "dossier", "pièce", "piece", "pdf", "devis", "facture"});
    List steps = set.add({"puis ", "ensuite", "après cela", "apres cela", "étape par étape", "etape par etape",
                          "et prépare", "et prepare", "et génère", "et genere", "et envoie", "et mets à jour",
                          "et mets a jour", "de bout en bout", "end-to-end"});
    List verify = set.add({"vérifie", "verifie", "audite", "audit", "contrôle", "controle", "relis", "relecture",
                           "cohérence", "coherence"});
    List produce = set.add({"crée", "cree", "génère", "genere", "rédige", "redige", "produis", "construis", "fais un",
                            "fais une", "prépare un", "prepare un"});
    List modify = set.add({"modifie", "corrige", "mets à jour", "mets a jour", "refactor", "ajoute", "supprime",
                           "renomme"});
    List analyse = set.add({"analyse", "compare", "résume", "resume", "synthèse", "synthese", "extrais", "extract"});
    List high_risk = set.add({"production", "sécurité", "securite", "vulnérabilité", "vulnerabilite", "migration",
                              "juridique", "litige", "client final", "conseil d'administration", "investisseur"});
    List finance_risk = set.add({"fiscal", "bilan", "liasse", "paie", "virement", "contrat", "audit", "rapprochement",
                                 "tva", "compar"});
    List confidential = set.add({"confidentiel", "secret", "iban", "siret", "bulletin de paie", "salaire", "médical",
                                 "medical", "dossier client", "données personnelles", "donnees personnelles", "rgpd",
                                 "nda"});
    List breadth = set.add({"architecture", "stratégie", "strategie", "comparatif complet", "audit complet",
                            "multi-documents", "plusieurs documents", "de bout en bout", "refonte complète",
                            "refonte complete"});
    // Read only by recommends_programmatic_calls, not by analyze_request.
    List bulk = set.add({"plusieurs ", "tous les ", "toutes les ", "chaque ", "compar", "consolid", "recoup",
                         "lot de ", "batch", "en masse", "devis", "factures", "lignes", "tableau", "excel", ".xlsx",
                         ".docx", ".csv"});

    // build runs once, after every list has been added, before any scan.
    Vocabulary() { set.build(); }
};

const Vocabulary& vocabulary() {
    // Built on first use. C++ initializes a function-local static exactly once, even with
    // concurrent callers, so every caller shares one vocabulary.
    static const Vocabulary words;
    return words;
}

// deliverable_label indexes this array by the kind's numeric value, so the entries must stay in
// the enum's order.
constexpr std::array<std::string_view, 10> deliverable_labels = {"docx", "xlsx", "pptx", "pdf", "html",
                                                                 "csv",  "svg",  "email_draft", "vura", "text"};

struct DomainNames {
    std::string_view key;
    std::string_view label;
    std::string_view note;  // the first note when the domain wins; General has none
};

// Indexed by the Domain value in domain_key, domain_label and analyze_request, so the rows must
// follow the enum's order.
constexpr std::array<DomainNames, 10> domain_names = {{
    {"general", "Général", ""},
    {"office", "Bureautique", "production bureautique"},
    {"finance", "Finance & chiffrage", "domaine finance / chiffrage"},
    {"vura", "Duzi & développement", "domaine code / ingénierie"},
    {"visual_design", "Création visuelle", "création visuelle détectée"},
    {"research", "Recherche & veille", "recherche / veille externe"},
    {"email_admin", "Messagerie & administratif", "messagerie / administratif"},
    {"seo_geo", "SEO & visibilité IA", "audit SEO / GEO"},
    {"legal_compliance", "Juridique & conformité", "domaine juridique / conformité"},
    {"data_analysis", "Analyse de données", "analyse de données"},
}};

// Relies on the office kinds (docx, xlsx, pptx, pdf in deliverable_labels) being the first
// enumerators, up to and including Pdf.
bool is_office_kind(DeliverableKind kind) { return kind <= DeliverableKind::Pdf; }

bool has_kind(const RequestAnalysis& a, DeliverableKind kind) {
    return std::ranges::find(a.deliverables, kind) != a.deliverables.end();
}

void add_kind(RequestAnalysis& a, DeliverableKind kind) {
    if (!has_kind(a, kind)) a.deliverables.push_back(kind);
}

// One flag per candidate domain. domain_flags computes them once, and the domain, tools, intent,
// risk, sensitivity and complexity picks all read them.
struct Flags {
    bool design = false;
    bool seo = false;
    bool finance = false;
    bool legal = false;
    bool email = false;
    bool code = false;
    bool research = false;
    bool data = false;
    bool office = false;
    bool organise = false;
};

void find_deliverables(const Vocabulary& v, const KeywordSet::Hits& hits, RequestAnalysis& a) {
    struct Rule {
        const List* words;
        DeliverableKind kind;
        std::string_view tool;
    };
    // Example: "résume ce pdf" hits pdf_mention but no pdf_verb, so no PDF kind is added; "génère
    // un pdf" hits both.
    const bool pdf = hits.any(v.pdf_mention) && hits.any(v.pdf_verb);
    const Rule rules[] = {
        {&v.docx, DeliverableKind::Docx, "call_mcp_tool:vorbex"},
        {&v.xlsx, DeliverableKind::Xlsx, "call_mcp_tool:tabrix"},
        {&v.pptx, DeliverableKind::Pptx, "call_mcp_tool:slydel"},
        {nullptr, DeliverableKind::Pdf, "call_mcp_tool:pagonis"},
        {&v.html, DeliverableKind::Html, "export_deliverable"},
        {&v.csv, DeliverableKind::Csv, "export_deliverable"},
        {&v.svg, DeliverableKind::Svg, ""},
        {&v.email_draft, DeliverableKind::EmailDraft, "mail_draft"},
    };
    // Rules run in table order, so a.deliverables keeps that order and each tool enters a.tools
    // once. Svg adds a kind but no tool. The PDF rule has no list and uses the combined test above
    // instead.
    for (const Rule& rule : rules) {
        const bool found = rule.words ? hits.any(*rule.words) : pdf;
        if (!found) continue;
        add_kind(a, rule.kind);
        if (!rule.tool.empty()) push_unique(a.tools, rule.tool);
    }
}

Flags domain_flags(const Vocabulary& v, const KeywordSet::Hits& hits, const AnalysisInput& in,
                   const RequestAnalysis& a) {
    Flags f;
    // A role can force a flag without any keyword: designer for design, geo for seo, security or
    // vura for code, leads for research.
    f.design = in.role == "designer" || hits.any(v.design);
    f.seo = in.role == "geo" || hits.any(v.seo);
    f.finance = hits.any(v.finance);
    f.legal = hits.any(v.legal);
    f.email = hits.any(v.email);
    f.code = in.role == "security" || in.role == "vura" || hits.any(v.code);
    f.research = in.role == "leads" || hits.any(v.research);
    f.data = hits.any(v.data);
    // office is also set when find_deliverables has already added an office kind, so
    // find_deliverables must run first.
    f.office = std::ranges::any_of(a.deliverables, is_office_kind) || hits.any(v.office);
    f.organise = hits.any(v.organise);
    return f;
}

Domain pick_domain(const Flags& f) {
    // The first set flag in this order wins. Example: "facture excel" sets finance and office;
    // finance comes first, so the domain is Finance and office only affects risk and tools.
    const std::pair<bool, Domain> order[] = {
        {f.design, Domain::VisualDesign}, {f.seo, Domain::SeoGeo},         {f.finance, Domain::Finance},
        {f.legal, Domain::LegalCompliance}, {f.code, Domain::Duzi},         {f.office, Domain::Office},
        {f.email, Domain::EmailAdmin},    {f.research, Domain::Research},  {f.data, Domain::DataAnalysis},
    };
    for (const auto& [set, domain] : order)
        if (set) return domain;
    return Domain::General;
}

void add_tools(const Vocabulary& v, const KeywordSet::Hits& hits, const AnalysisInput& in, const Flags& f,
               RequestAnalysis& a) {
    // Web tools come from the seo or research flag or from a web word such as a URL scheme.
    if (f.seo || f.research || hits.any(v.web)) {
        push_unique(a.tools, "web_search");
        push_unique(a.tools, "fetch_url");
        a.needs_web = true;
    }
    // Finance, an Xlsx deliverable or a calculation word each enable Python.
    if (f.finance || has_kind(a, DeliverableKind::Xlsx) || hits.any(v.python)) {
        push_unique(a.tools, "run_python");
        a.needs_python = true;
    }
    if (f.email) {
        push_unique(a.tools, "mail_list");
        push_unique(a.tools, "mail_read");
    }
    if (f.organise) {
        push_unique(a.tools, "organize_files");
        push_unique(a.tools, "find_duplicates");
    }
    // Documents are read when the project holds them or the request names one.
    if (in.project.has_documents || in.project.has_pdf || hits.any(v.documents)) push_unique(a.tools, "read_document");
    if (std::ranges::any_of(a.deliverables, is_office_kind)) push_unique(a.tools, "verify_office_deliverable");
    if (f.code) {
        push_unique(a.tools, "read_file");
        push_unique(a.tools, "search_files");
        if (in.mode != "plan") push_unique(a.tools, "edit_file");
        // A code request with no deliverable yet gets a code kind, or plain text in plan mode,
        // where edit_file is also withheld.
        if (a.deliverables.empty()) add_kind(a, in.mode == "plan" ? DeliverableKind::Text : DeliverableKind::Duzi);
    }
    // Guarantees at least one deliverable, so the later picks never see an empty list.
    if (a.deliverables.empty()) add_kind(a, DeliverableKind::Text);
}

Intent pick_intent(const Vocabulary& v, const KeywordSet::Hits& hits, const AnalysisInput& in, const Flags& f,
                   const RequestAnalysis& a, std::size_t deliverables_count, std::size_t steps_count) {
    // The tests run in priority order: organise beats everything, then more than one real
    // deliverable or more than one step marker makes a workflow, then a verify word outranks a
    // mail reply or producing.
    if (f.organise) return Intent::Organise;
    if (deliverables_count > 1 || steps_count > 1) return Intent::Workflow;
    if (hits.any(v.verify)) return Intent::Verify;
    if (has_kind(a, DeliverableKind::EmailDraft)) return Intent::MailReply;
    // Only kinds numbered below Duzi count as produced, which per deliverable_labels are docx
    // through email_draft; Duzi and Text do not.
    const bool produced_kind =
        std::ranges::any_of(a.deliverables, [](DeliverableKind k) { return k < DeliverableKind::Duzi; });
    if (produced_kind || hits.any(v.produce)) return Intent::Produce;
    // In plan mode a modify word never yields Modify, and the request falls through to Analyse or
    // Answer.
    if (in.mode != "plan" && hits.any(v.modify)) return Intent::Modify;
    if (hits.any(v.analyse)) return Intent::Analyse;
    return Intent::Answer;
}

Risk pick_risk(const Vocabulary& v, const KeywordSet::Hits& hits, const AnalysisInput& in, const Flags& f,
               const RequestAnalysis& a, std::size_t deliverables_count) {
    // Finance alone is high risk only with two or more real deliverables or a word such as "tva"
    // or "virement"; otherwise it falls to medium below.
    const bool finance_at_stake = f.finance && (deliverables_count >= 2 || hits.any(v.finance_risk));
    if (f.legal || hits.any(v.high_risk) || finance_at_stake) return Risk::High;
    const bool busy_intent = a.intent == Intent::Modify || a.intent == Intent::Organise || a.intent == Intent::Workflow;
    // Mode "auto" alone is enough to lift risk to medium.
    if (f.office || f.finance || has_kind(a, DeliverableKind::EmailDraft) || in.mode == "auto" || busy_intent)
        return Risk::Medium;
    return Risk::Low;
}

Sensitivity pick_sensitivity(const Vocabulary& v, const KeywordSet::Hits& hits, const AnalysisInput& in,
                             const Flags& f, Risk risk) {
    // Sensitivity reads the risk, so pick_risk must run first.
    if (risk == Risk::High || hits.any(v.confidential)) return Sensitivity::Confidential;
    if (in.project.has_documents || in.project.has_pdf || f.finance || f.email) return Sensitivity::Internal;
    return Sensitivity::None;
}

Complexity pick_complexity(const AnalysisInput& in, const Flags& f, const RequestAnalysis& a,
                           std::size_t deliverables_count, std::size_t steps_count, std::size_t length, bool breadth) {
    // Short, single-deliverable, low-risk requests stop here. Otherwise points add up. Example: a
    // 100-character finance request with one step marker scores 1 + 1 = 2, not above 2, so it is
    // Moderate unless its intent is Workflow. Two real deliverables with web search score 3 and
    // are Complex.
    if (deliverables_count < 2 && length < 45 && a.risk == Risk::Low) return Complexity::Simple;
    int score = 0;
    if (f.finance || (f.legal && a.needs_python)) score += 1;
    if (length > 320) score += 1;
    if (steps_count >= 1) score += 1;
    if (steps_count >= 2) score += 1;
    if (deliverables_count >= 2) score += 2 + (a.needs_web ? 1 : 0);
    if (breadth) score += 1;
    if (a.intent == Intent::Workflow || score > 2) return Complexity::Complex;
    const bool produces = std::ranges::any_of(a.deliverables, [](DeliverableKind k) { return k != DeliverableKind::Text; });
    if (score >= 1 || a.intent != Intent::Answer || in.has_images || produces) return Complexity::Moderate;
    return Complexity::Simple;
}

void set_confidence(RequestAnalysis& a, std::size_t length) {
    // A General request under 29 characters is given 0.9 without counting signals.
    if (a.domain == Domain::General && length < 29) {
        a.confidence = 0.9f;
        a.ambiguous = false;
        return;
    }
    const bool produces = std::ranges::any_of(a.deliverables, [](DeliverableKind k) { return k != DeliverableKind::Text; });
    // Counts four yes/no signals. Example: a Finance request answered as text with run_python in
    // tools has two signals, so 0.92. With none, confidence is 0.42 and requests over 39
    // characters are flagged ambiguous.
    const int signals = (a.domain != Domain::General) + (a.intent != Intent::Answer) + produces + !a.tools.empty();
    if (signals >= 2) {
        a.confidence = 0.92f;
    } else if (signals == 1) {
        a.confidence = 0.75f;
    } else {
        a.confidence = 0.42f;
        a.ambiguous = length > 39;
    }
}

void copy_scan(const ProjectScan& scan, RequestAnalysis& a) {
    a.installed_engines = scan.installed_engines;
    a.project_file_count = scan.file_count;
    a.project_extensions = scan.extensions;
    a.project_is_git = scan.is_git;
    a.project_has_documents = scan.has_documents;
    a.project_has_pdf = scan.has_pdf;
    a.project_has_vura = scan.has_vura;
    a.project_has_web = scan.has_web;
}

// The flag a regular file sets by its extension.
struct ExtensionFlag {
    std::string_view extension;
    // A pointer to the ProjectScan member to set, applied as scan.*rule.flag.
    bool ProjectScan::*flag;
};

constexpr ExtensionFlag extension_flags[] = {
    {"odt", &ProjectScan::has_documents}, {"csv", &ProjectScan::has_documents}, {"docx", &ProjectScan::has_documents},
    {"xlsx", &ProjectScan::has_documents}, {"pptx", &ProjectScan::has_documents}, {"pdf", &ProjectScan::has_pdf},
    {"rs", &ProjectScan::has_vura},        {"ts", &ProjectScan::has_vura},        {"js", &ProjectScan::has_vura},
    {"py", &ProjectScan::has_vura},        {"go", &ProjectScan::has_vura},        {"rb", &ProjectScan::has_vura},
    {"tsx", &ProjectScan::has_vura},       {"jsx", &ProjectScan::has_vura},       {"php", &ProjectScan::has_vura},
    {"java", &ProjectScan::has_vura},      {"htm", &ProjectScan::has_web},        {"css", &ProjectScan::has_web},
    {"svg", &ProjectScan::has_web},        {"html", &ProjectScan::has_web},
};

// Every matching rule is applied; each extension appears once in the table, so at most one flag is
// set per file.
void flag_extension(ProjectScan& scan, std::string_view extension) {
    for (const ExtensionFlag& rule : extension_flags)
        if (rule.extension == extension) scan.*rule.flag = true;
}

// Caps how many directory entries are examined, hidden and non-regular ones included, so a very
// large folder costs at most 200 reads.
constexpr std::size_t scanned_entries_cap = 200;

}  // namespace

// Precondition: the argument must be a declared enumerator, because each table is indexed by its
// numeric value.
std::string_view deliverable_label(DeliverableKind kind) { return deliverable_labels[static_cast<std::size_t>(kind)]; }
std::string_view domain_key(Domain domain) { return domain_names[static_cast<std::size_t>(domain)].key; }
std::string_view domain_label(Domain domain) { return domain_names[static_cast<std::size_t>(domain)].label; }

std::string_view complexity_key(Complexity complexity) {
    constexpr std::string_view keys[] = {"simple", "moderate", "complex"};
    return keys[static_cast<std::size_t>(complexity)];
}

std::string_view complexity_label(Complexity complexity) {
    constexpr std::string_view labels[] = {"Simple", "Modérée", "Complexe"};
    return labels[static_cast<std::size_t>(complexity)];
}

// A linear search keeps insertion order and drops duplicates.
void push_unique(std::vector<std::string>& list, std::string_view value) {
    if (std::ranges::find(list, value) == list.end()) list.emplace_back(value);
}

// The same design test as domain_flags (the designer role or a design keyword), without running a
// full analysis.
bool is_design_request(std::string_view role, std::string_view request) {
    if (role == "designer") return true;
    const Vocabulary& v = vocabulary();
    return v.set.scan(lower_unicode(request)).any(v.design);
}

RequestAnalysis analyze_request(const AnalysisInput& in) {
    const Vocabulary& v = vocabulary();
    // Length counts characters, not bytes. Invalid UTF-8 is decoded lossily first so it can still
    // be counted.
    const KeywordSet::Hits hits = v.set.scan(lower_unicode(in.request));
    const std::size_t length = text::is_valid_utf8(in.request) ? text::count_chars(in.request)
                                                               : text::count_chars(text::decode_lossy(in.request));
    RequestAnalysis a;
    copy_scan(in.project, a);
    a.budget_usd = in.budget_usd;

    find_deliverables(v, hits, a);
    const Flags f = domain_flags(v, hits, in, a);
    a.domain = pick_domain(f);
    // The winning domain's note goes first. General has none, so its notes stay empty until the
    // fallback below.
    if (const std::string_view note = domain_names[static_cast<std::size_t>(a.domain)].note; !note.empty())
        a.notes.emplace_back(note);
    add_tools(v, hits, in, f, a);

    const std::size_t steps_count = hits.count(v.steps);
    // Text is excluded: it is the fallback kind, not a file to produce.
    const auto deliverables_count = static_cast<std::size_t>(
        std::ranges::count_if(a.deliverables, [](DeliverableKind k) { return k != DeliverableKind::Text; }));
    a.intent = pick_intent(v, hits, in, f, a, deliverables_count, steps_count);
    a.risk = pick_risk(v, hits, in, f, a, deliverables_count);
    a.sensitivity = pick_sensitivity(v, hits, in, f, a.risk);
    a.complexity = pick_complexity(in, f, a, deliverables_count, steps_count, length, hits.any(v.breadth));
    // Reasoning is needed for complex, high-risk or finance requests, and for moderate code
    // requests.
    a.needs_reasoning = a.complexity == Complexity::Complex || a.risk == Risk::High || f.finance ||
                        (a.complexity == Complexity::Moderate && f.code);
    set_confidence(a, length);
    // Fallback note built from the domain label and the lowercased complexity, e.g. "Général ·
    // simple".
    if (a.notes.empty())
        a.notes.push_back(std::string(domain_label(a.domain)) + " · " +
                          lower_unicode(complexity_label(a.complexity)));
    return a;
}

bool recommends_programmatic_calls(const RequestAnalysis& analysis, std::string_view request) {
    const Vocabulary& v = vocabulary();
    const bool bulk = v.set.scan(lower_unicode(request)).any(v.bulk);
    // Programmatic calls are advised for two or more deliverables, for non-simple Python work, or
    // for bulk words in a complex or workflow request.
    return analysis.deliverables.size() >= 2 ||
           (analysis.complexity != Complexity::Simple && analysis.needs_python) ||
           (analysis.complexity == Complexity::Complex && bulk) || (analysis.intent == Intent::Workflow && bulk);
}

ProjectScan scan_project_files(const std::optional<std::filesystem::path>& folder,
                               std::vector<std::string> installed_engines) {
    ProjectScan scan;
    scan.installed_engines = std::move(installed_engines);
    std::error_code error;
    // With no folder, or a path that is not a directory, only the installed engines are filled in.
    if (!folder || !std::filesystem::is_directory(*folder, error)) return scan;
    // symlink_status does not follow links, so a .git file or link counts as well as a folder.
    scan.is_git = std::filesystem::exists(std::filesystem::symlink_status(*folder / ".git", error));

    std::filesystem::directory_iterator it(*folder, error);
    if (error) return scan;
    std::size_t examined = 0;
    // Only the folder's direct entries are read. An iteration error ends the scan and keeps what
    // was counted so far.
    for (; it != std::filesystem::directory_iterator() && examined < scanned_entries_cap; it.increment(error)) {
        if (error) break;
        ++examined;
        const std::filesystem::path& path = it->path();
        const std::string name = text::decode_lossy(path.filename().native());
        // Hidden entries are skipped but still count toward the 200-entry cap.
        if (name.starts_with('.')) continue;
        std::error_code status_error;
        // An entry whose status cannot be read is skipped like a non-regular one.
        if (!it->is_regular_file(status_error) || status_error) continue;
        ++scan.file_count;
        const std::string extension = text::decode_lossy(path.extension().native());
        // The extension includes its dot, so a bare "." or no extension is not tallied.
        if (extension.size() <= 1) continue;
        // Example: "Devis.PDF" is tallied under "pdf" and sets has_pdf.
        const std::string lowered = text::ascii_lower(std::string_view(extension).substr(1));
        ++scan.extensions[lowered];
        flag_extension(scan, lowered);
    }
    return scan;
}

}  // namespace brisken
