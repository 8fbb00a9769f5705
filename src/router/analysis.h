#pragma once
// What the router reads in a request before a turn: the deliverables asked
// for, the agent tools it will need, its domain, intent, complexity, risk and
// sensitivity, and how sure the reading is. Plain keyword tests on the
// lower-cased request (French and English words), the role, the permission
// mode and a glance at the top of the project folder; no model is called.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

// In this order; the first four are the office kinds.
enum class DeliverableKind : std::uint8_t { Docx, Xlsx, Pptx, Pdf, Html, Csv, Svg, EmailDraft, Duzi, Text };

enum class Domain : std::uint8_t {
    General,
    Office,
    Finance,
    Duzi,
    VisualDesign,
    Research,
    EmailAdmin,
    SeoGeo,
    LegalCompliance,
    DataAnalysis,
};

enum class Complexity : std::uint8_t { Simple, Moderate, Complex };
enum class Risk : std::uint8_t { Low, Medium, High };
enum class Sensitivity : std::uint8_t { None, Internal, Confidential };
enum class Intent : std::uint8_t { Answer, Analyse, Produce, Modify, Organise, MailReply, Verify, Workflow };

// The top level of a project folder.
struct ProjectScan {
    std::vector<std::string> installed_engines;  // passed through from the caller
    std::uint64_t file_count = 0;
    std::map<std::string, std::uint64_t> extensions;  // lower-case extension -> files
    bool is_git = false;
    bool has_documents = false;
    bool has_pdf = false;
    bool has_vura = false;
    bool has_web = false;
    bool operator==(const ProjectScan&) const = default;
};

struct AnalysisInput {
    ProjectScan project;
    std::string request;
    std::string role;  // "orchestrator", "designer", "geo", "vura", "security", "leads", ...
    std::string mode;  // "plan", "acceptEdits", "auto"
    double budget_usd = 0.0;
    bool has_images = false;
};

struct RequestAnalysis {
    std::vector<std::string> tools;               // in the order found, no duplicates
    std::vector<DeliverableKind> deliverables;    // never empty after analysis
    std::vector<std::string> installed_engines;
    std::uint64_t project_file_count = 0;
    std::map<std::string, std::uint64_t> project_extensions;
    bool project_is_git = false;
    bool project_has_documents = false;
    bool project_has_pdf = false;
    bool project_has_vura = false;
    bool project_has_web = false;
    std::vector<std::string> notes;  // short French notes
    double budget_usd = 0.0;
    float confidence = 0.0f;  // 0.9, 0.92, 0.75 or 0.42
    bool needs_reasoning = false;
    bool needs_web = false;
    bool needs_python = false;
    bool ambiguous = false;
    Complexity complexity = Complexity::Simple;
    Risk risk = Risk::Low;
    Sensitivity sensitivity = Sensitivity::None;
    Intent intent = Intent::Answer;
    Domain domain = Domain::General;
    bool operator==(const RequestAnalysis&) const = default;
};

// "docx", ..., "email_draft", "vura", "text": what skill matching looks for.
std::string_view deliverable_label(DeliverableKind kind);
// "general", "office", ... "vura", ...: statistics and model strengths.
std::string_view domain_key(Domain domain);
// "Général", "Bureautique", ...: shown to the user and in route traces.
std::string_view domain_label(Domain domain);
std::string_view complexity_key(Complexity complexity);    // "simple", "moderate", "complex"
std::string_view complexity_label(Complexity complexity);  // "Simple", "Modérée", "Complexe"

// Pure: reads nothing but its input.
RequestAnalysis analyze_request(const AnalysisInput& input);

// The first 200 readable entries of the folder, hidden ones skipped; a
// missing or unreadable folder gives a scan with only the engines.
ProjectScan scan_project_files(const std::optional<std::filesystem::path>& folder,
                               std::vector<std::string> installed_engines);

bool is_design_request(std::string_view role, std::string_view request);

// Appends unless the same bytes are already there.
void push_unique(std::vector<std::string>& list, std::string_view value);

// Whether the turn is bulky enough for programmatic tool calling.
bool recommends_programmatic_calls(const RequestAnalysis& analysis, std::string_view request);

}  // namespace brisken
