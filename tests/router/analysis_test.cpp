/*
 * Checks analyze_request, which reads a request together with its role, mode, images and project
 * scan. It yields deliverable kinds, tool suggestions, domain, intent, complexity, risk,
 * sensitivity, confidence, ambiguity and notes. Most checks run a table of cases through analyze
 * with a budget of 2.0 and compare each field. needs_web and needs_python are not given per row;
 * they are derived from whether the expected tools hold fetch_url or run_python. The label
 * helpers, is_design_request, recommends_programmatic_calls, push_unique and scan_project_files
 * are also checked, the last on scratch folders.
 */
#include "router/analysis.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brisken {
namespace {

using K = DeliverableKind;
using Tools = std::vector<std::string>;

// One row of expected results. ambiguous defaults to false, so only the rows for unrecognised
// requests set it.
struct AnalysisCase {
    std::string request;
    std::string role;
    std::string mode;
    bool images;
    std::vector<K> kinds;
    Tools tools;
    Domain domain;
    Intent intent;
    Complexity complexity;
    Risk risk;
    Sensitivity sensitivity;
    float confidence;
    std::vector<std::string> notes;
    bool needs_reasoning;
    bool ambiguous = false;
};

// Sets a fixed budget of 2.0 and leaves the project scan empty, so no row gains project-driven
// tools or sensitivity.
RequestAnalysis analyze(const AnalysisCase& c) {
    AnalysisInput input;
    input.request = c.request;
    input.role = c.role;
    input.mode = c.mode;
    input.budget_usd = 2.0;
    input.has_images = c.images;
    return analyze_request(input);
}

TEST(AnalyzeRequest, reads_kinds_tools_domain_intent_and_levels) {
    const std::string pagonis = "call_mcp_tool:pagonis";
    // Forty-one copies of "bonjour " make 41 × 8 = 328 characters. That length alone lifts
    // complexity to Moderate, while the 7-character "bonjour" row stays Simple.
    const std::string long_request = [] {
        std::string text;
        for (int i = 0; i < 41; ++i) text += "bonjour ";
        return text;  // 328 characters of nothing the analysis knows
    }();
    // Tools are expected in an exact order. Kinds are also ordered independently of the request:
    // the logo is named before the csv, yet Csv comes before Svg. Confidence falls to 0.42 when
    // nothing is recognised, reaches 0.92 once a domain or tool keyword matches, and is 0.75 for
    // the PDF-reading row and the designer row.
    const AnalysisCase cases[] = {
        // No keyword, 7 characters.
        {"bonjour", "orchestrator", "plan", false, {K::Text}, {}, Domain::General, Intent::Answer, Complexity::Simple,
         Risk::Low, Sensitivity::None, 0.9f, {"Général · simple"}, false},
        // Mentioning a PDF without a production verb asks for no PDF.
        {"lis le rapport.pdf et dis-moi ce qu'il contient", "orchestrator", "plan", false, {K::Text}, {"read_document"},
         Domain::General, Intent::Answer, Complexity::Simple, Risk::Low, Sensitivity::None, 0.75f,
         {"Général · simple"}, false},
        {"génère un pdf du rapport", "orchestrator", "plan", false, {K::Pdf},
         {pagonis, "read_document", "verify_office_deliverable"}, Domain::Office, Intent::Produce,
         Complexity::Moderate, Risk::Medium, Sensitivity::None, 0.92f, {"production bureautique"}, false},
        // Upper case is folded, accents included.
        {"GÉNÈRE UN PDF DU RAPPORT", "orchestrator", "plan", false, {K::Pdf},
         {pagonis, "read_document", "verify_office_deliverable"}, Domain::Office, Intent::Produce,
         Complexity::Moderate, Risk::Medium, Sensitivity::None, 0.92f, {"production bureautique"}, false},
        // Finance beats office.
        {"crée un tableau excel des factures", "orchestrator", "plan", false, {K::Xlsx},
         {"call_mcp_tool:tabrix", "run_python", "read_document", "verify_office_deliverable"}, Domain::Finance,
         Intent::Produce, Complexity::Moderate, Risk::Medium, Sensitivity::Internal, 0.92f,
         {"domaine finance / chiffrage"}, true},
        // Two deliverables make a workflow.
        {"rédige un rapport word et une présentation powerpoint pour le comité", "orchestrator", "plan", false,
         {K::Docx, K::Pptx}, {"call_mcp_tool:vorbex", "call_mcp_tool:slydel", "verify_office_deliverable"},
         Domain::Office, Intent::Workflow, Complexity::Complex, Risk::Medium, Sensitivity::None, 0.92f,
         {"production bureautique"}, true},
        {"crée un logo et un export csv", "orchestrator", "plan", false, {K::Csv, K::Svg}, {"export_deliverable"},
         Domain::VisualDesign, Intent::Workflow, Complexity::Complex, Risk::Medium, Sensitivity::None, 0.92f,
         {"création visuelle détectée"}, true},
        // Roles that set a domain by themselves.
        {"fais quelque chose de joli", "designer", "plan", false, {K::Text}, {}, Domain::VisualDesign, Intent::Answer,
         Complexity::Simple, Risk::Low, Sensitivity::None, 0.75f, {"création visuelle détectée"}, false},
        {"améliore mon référencement", "geo", "plan", false, {K::Text}, {"web_search", "fetch_url"}, Domain::SeoGeo,
         Intent::Answer, Complexity::Simple, Risk::Low, Sensitivity::None, 0.92f, {"audit SEO / GEO"}, false},
        {"trouve des prospects à Lyon", "leads", "plan", false, {K::Text}, {"web_search", "fetch_url"},
         Domain::Research, Intent::Answer, Complexity::Simple, Risk::Low, Sensitivity::None, 0.92f,
         {"recherche / veille externe"}, false},
        // A code request reads only in plan mode, and edits otherwise.
        {"corrige le bug dans la fonction de login", "orchestrator", "plan", false, {K::Text},
         {"read_file", "search_files"}, Domain::Duzi, Intent::Answer, Complexity::Simple, Risk::Low,
         Sensitivity::None, 0.92f, {"domaine code / ingénierie"}, false},
        {"corrige le bug dans la fonction de login", "orchestrator", "acceptEdits", false, {K::Duzi},
         {"read_file", "search_files", "edit_file"}, Domain::Duzi, Intent::Modify, Complexity::Moderate, Risk::Medium,
         Sensitivity::None, 0.92f, {"domaine code / ingénierie"}, true},
        {"vérifie le code", "security", "auto", false, {K::Duzi}, {"read_file", "search_files", "edit_file"},
         Domain::Duzi, Intent::Verify, Complexity::Moderate, Risk::Medium, Sensitivity::None, 0.92f,
         {"domaine code / ingénierie"}, true},
        // A long request in which nothing is recognised.
        {"Quelle est la couleur préférée de mon chat tigré ?", "orchestrator", "plan", false, {K::Text}, {},
         Domain::General, Intent::Answer, Complexity::Simple, Risk::Low, Sensitivity::None, 0.42f,
         {"Général · simple"}, false, true},
        {long_request, "orchestrator", "plan", false, {K::Text}, {}, Domain::General, Intent::Answer,
         Complexity::Moderate, Risk::Low, Sensitivity::None, 0.42f, {"Général · modérée"}, false, true},
        // Mode "auto" is at least Medium risk; images make an answer Moderate past the length gate only.
        {"bonjour", "orchestrator", "auto", true, {K::Text}, {}, Domain::General, Intent::Answer,
         Complexity::Moderate, Risk::Medium, Sensitivity::None, 0.9f, {"Général · modérée"}, false},
        {"bonjour", "orchestrator", "plan", true, {K::Text}, {}, Domain::General, Intent::Answer, Complexity::Simple,
         Risk::Low, Sensitivity::None, 0.9f, {"Général · simple"}, false},
        {"propose une stratégie de bout en bout", "orchestrator", "auto", false, {K::Text}, {}, Domain::General,
         Intent::Answer, Complexity::Moderate, Risk::Medium, Sensitivity::None, 0.42f, {"Général · modérée"}, false},
        {"lis le fichier puis résume-le ensuite", "orchestrator", "plan", false, {K::Text}, {"read_document"},
         Domain::General, Intent::Workflow, Complexity::Complex, Risk::Medium, Sensitivity::None, 0.92f,
         {"Général · complexe"}, true},
        // Mail.
        {"prépare un mail de relance pour le client Dupont", "orchestrator", "plan", false, {K::EmailDraft},
         {"mail_draft", "mail_list", "mail_read"}, Domain::EmailAdmin, Intent::MailReply, Complexity::Moderate,
         Risk::Medium, Sensitivity::Internal, 0.92f, {"messagerie / administratif"}, false},
        {"Draft a reply to this email", "orchestrator", "plan", false, {K::EmailDraft},
         {"mail_draft", "mail_list", "mail_read"}, Domain::EmailAdmin, Intent::MailReply, Complexity::Moderate,
         Risk::Medium, Sensitivity::Internal, 0.92f, {"messagerie / administratif"}, false},
        // Folders.
        {"range ce dossier et supprime les doublons", "orchestrator", "plan", false, {K::Text},
         {"organize_files", "find_duplicates", "read_document"}, Domain::General, Intent::Organise,
         Complexity::Moderate, Risk::Medium, Sensitivity::None, 0.92f, {"Général · modérée"}, false},
        // High risk: legal, or finance with a sensitive word.
        {"vérifie la conformité RGPD de ce contrat", "orchestrator", "plan", false, {K::Text}, {},
         Domain::LegalCompliance, Intent::Verify, Complexity::Moderate, Risk::High, Sensitivity::Confidential, 0.92f,
         {"domaine juridique / conformité"}, true},
        {"calcule la TVA sur ces factures", "orchestrator", "plan", false, {K::Text}, {"run_python", "read_document"},
         Domain::Finance, Intent::Answer, Complexity::Moderate, Risk::High, Sensitivity::Confidential, 0.92f,
         {"domaine finance / chiffrage"}, true},
        // Short keywords match inside longer words: "ht" in "https".
        {"regarde https://example.com", "orchestrator", "plan", false, {K::Text},
         {"web_search", "fetch_url", "run_python"}, Domain::Finance, Intent::Answer, Complexity::Moderate,
         Risk::Medium, Sensitivity::Internal, 0.92f, {"domaine finance / chiffrage"}, true},
        // The empty request.
        {"", "orchestrator", "plan", false, {K::Text}, {}, Domain::General, Intent::Answer, Complexity::Simple,
         Risk::Low, Sensitivity::None, 0.9f, {"Général · simple"}, false},
    };
    // SCOPED_TRACE labels every failure with the request, role and mode. The enums are compared
    // through their key functions or an int cast, so a mismatch prints readably.
    for (const AnalysisCase& c : cases) {
        SCOPED_TRACE(fmt::format("«{}» role {} mode {}", c.request, c.role, c.mode));
        const RequestAnalysis a = analyze(c);
        EXPECT_EQ(a.deliverables, c.kinds);
        EXPECT_EQ(a.tools, c.tools);
        EXPECT_EQ(domain_key(a.domain), domain_key(c.domain));
        EXPECT_EQ(static_cast<int>(a.intent), static_cast<int>(c.intent));
        EXPECT_EQ(complexity_key(a.complexity), complexity_key(c.complexity));
        EXPECT_EQ(static_cast<int>(a.risk), static_cast<int>(c.risk));
        EXPECT_EQ(static_cast<int>(a.sensitivity), static_cast<int>(c.sensitivity));
        // Confidence is compared as an exact float, so the analysis must produce these values,
        // such as 0.92f, exactly.
        EXPECT_EQ(a.confidence, c.confidence);
        EXPECT_EQ(a.ambiguous, c.ambiguous);
        EXPECT_EQ(a.notes, c.notes);
        EXPECT_EQ(a.needs_reasoning, c.needs_reasoning);
        // These two flags must be true exactly when the row's expected tools include fetch_url or
        // run_python.
        EXPECT_EQ(a.needs_web, std::ranges::find(c.tools, "fetch_url") != c.tools.end());
        EXPECT_EQ(a.needs_python, std::ranges::find(c.tools, "run_python") != c.tools.end());
        EXPECT_EQ(a.budget_usd, 2.0);
    }
}

// A project holding a PDF adds read_document, and a project with files raises sensitivity to
// Internal even for "bonjour". The scan fields are copied into the analysis unchanged, so flags
// left false stay false.
TEST(AnalyzeRequest, project_documents_add_the_reader_and_make_data_internal) {
    AnalysisInput input;
    input.request = "bonjour";
    input.role = "orchestrator";
    input.mode = "plan";
    input.project.installed_engines = {"vorbex"};
    input.project.file_count = 3;
    input.project.extensions = {{"pdf", 2}, {"txt", 1}};
    input.project.has_pdf = true;
    input.project.is_git = true;
    const RequestAnalysis a = analyze_request(input);
    EXPECT_EQ(a.tools, Tools{"read_document"});
    EXPECT_EQ(static_cast<int>(a.sensitivity), static_cast<int>(Sensitivity::Internal));
    EXPECT_EQ(a.installed_engines, std::vector<std::string>{"vorbex"});
    EXPECT_EQ(a.project_file_count, 3u);
    EXPECT_EQ(a.project_extensions, input.project.extensions);
    EXPECT_TRUE(a.project_is_git && a.project_has_pdf);
    EXPECT_FALSE(a.project_has_documents || a.project_has_vura || a.project_has_web);
}

TEST(AnalyzeRequest, labels_and_keys) {
    // The key and the label differ. Both the deliverable and the domain for Duzi use the key
    // "vura", while the label is the French display text.
    EXPECT_EQ(deliverable_label(K::EmailDraft), "email_draft");
    EXPECT_EQ(deliverable_label(K::Duzi), "vura");
    EXPECT_EQ(domain_key(Domain::Duzi), "vura");
    EXPECT_EQ(domain_label(Domain::Duzi), "Duzi & développement");
    EXPECT_EQ(domain_key(Domain::LegalCompliance), "legal_compliance");
    EXPECT_EQ(domain_label(Domain::SeoGeo), "SEO & visibilité IA");
    EXPECT_EQ(complexity_label(Complexity::Moderate), "Modérée");
}

TEST(AnalyzeRequest, design_requests) {
    struct Case {
        std::string_view role;
        std::string_view request;
        bool design;
    };
    // The role must be exactly "designer", so "Designer" fails. In the request, both the curly and
    // the straight apostrophe match, and case is folded.
    const Case cases[] = {
        {"designer", "bonjour", true},
        {"orchestrator", "refais la page d\u2019accueil", true},
        {"orchestrator", "refais la Page D'Accueil", true},
        {"orchestrator", "une NEWSLETTER HTML", true},
        {"orchestrator", "un tableau de chiffres", false},
        {"Designer", "bonjour", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_design_request(c.role, c.request), c.design) << c.role << " " << c.request;
}

TEST(AnalyzeRequest, programmatic_calls_are_recommended_for_bulky_turns) {
    struct Case {
        std::string request;
        std::string mode;
        bool recommended;
    };
    // Needs two deliverable kinds, Moderate complexity with Python, or a bulky word such as
    // "chaque " on a turn above Simple. A plain workflow is not enough, and a bulky Simple request
    // is not either.
    const Case cases[] = {
        {"bonjour", "plan", false},
        {"rédige un rapport word et une présentation powerpoint", "plan", true},  // two kinds
        {"calcule la TVA sur ces factures", "plan", true},                        // Moderate with Python
        {"lis le fichier puis résume-le ensuite", "plan", false},                 // a workflow, but not bulky
        {"lis chaque fichier puis résume-le ensuite", "plan", true},              // "chaque " is bulky
        {"compte les lignes", "plan", false},                                     // bulky, but Simple
    };
    for (const Case& c : cases) {
        AnalysisInput input;
        input.request = c.request;
        input.role = "orchestrator";
        input.mode = c.mode;
        EXPECT_EQ(recommends_programmatic_calls(analyze_request(input), c.request), c.recommended) << c.request;
    }
}

TEST(AnalyzeRequest, push_unique_keeps_the_first_of_equal_bytes) {
    std::vector<std::string> list;
    // Equality is by exact bytes, so "A" is kept apart from "a" and each value's first position
    // wins.
    for (std::string_view v : {"a", "b", "a", "A", "b"}) push_unique(list, v);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "A"}));
}

TEST(ScanProjectFiles, counts_visible_regular_files_and_flags_by_extension) {
    test::ScratchDir dir;
    // Of the nine writes, six count: Rapport.PDF, budget.xlsx, main.py, index.html, notes and
    // archive.tar.GZ. The hidden file, the .git contents and sub/inner.docx are left out.
    // Extensions are the last suffix lowercased, and "notes" adds none. The .git folder sets
    // is_git.
    for (std::string_view name : {"Rapport.PDF", "budget.xlsx", "main.py", "index.html", "notes", "archive.tar.GZ",
                                  ".hidden.csv", "sub/inner.docx", ".git/HEAD"})
        dir.write(name, "x");
    const ProjectScan scan = scan_project_files(dir.path(), {"tabrix"});
    EXPECT_EQ(scan.installed_engines, std::vector<std::string>{"tabrix"});
    EXPECT_EQ(scan.file_count, 6u);
    EXPECT_EQ(scan.extensions, (std::map<std::string, std::uint64_t>{
                                   {"gz", 1}, {"html", 1}, {"pdf", 1}, {"py", 1}, {"xlsx", 1}}));
    EXPECT_TRUE(scan.is_git);
    EXPECT_TRUE(scan.has_documents && scan.has_pdf && scan.has_vura && scan.has_web);
}

TEST(ScanProjectFiles, a_missing_folder_or_a_file_gives_an_empty_scan) {
    test::ScratchDir dir;
    const std::filesystem::path file = dir.write("a.pdf", "x");
    ProjectScan empty;
    empty.installed_engines = {"vorbex"};
    // No path, a missing path, or a regular file each give the default scan carrying only
    // installed_engines.
    EXPECT_EQ(scan_project_files(std::nullopt, {"vorbex"}), empty);
    EXPECT_EQ(scan_project_files(dir / "missing", {"vorbex"}), empty);
    EXPECT_EQ(scan_project_files(file, {"vorbex"}), empty);
}

TEST(ScanProjectFiles, examines_at_most_200_entries) {
    test::ScratchDir dir;
    // Of 250 files only 200 entries are examined, and all are .txt, so the extension tally is 200
    // as well.
    for (int i = 0; i < 250; ++i) dir.write(fmt::format("f{:03}.txt", i), "");
    const ProjectScan scan = scan_project_files(dir.path(), {});
    EXPECT_EQ(scan.file_count, 200u);
    EXPECT_EQ(scan.extensions.at("txt"), 200u);
}

}  // namespace
}  // namespace brisken
