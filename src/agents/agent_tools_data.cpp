// The tool catalogue of library agents.
#include "agents/agent_tools.h"

namespace brisken {

// The declared size of 43 must equal the entry count. Error messages list the tools in this order.
constinit const std::array<std::string_view, 43> ASSIGNABLE_TOOLS = {
    "list_files",        "read_file",         "search_files",
    "fetch_url",         "web_search",        "open_in_browser",
    "remember_fact",     "recall_memory",     "http_request",
    "export_deliverable", "publish_site",     "github_status",
    "github_prepare_pr", "review_deliverable", "verify_office_deliverable",
    "mission_state",     "duel",              "design_system",
    "desktop_apps",      "desktop_snapshot",  "desktop_find",
    "mail_accounts",     "mail_list",         "mail_read",
    "mail_attachments",  "mail_draft",        "read_document",
    "run_python",        "create_slides_or_dashboard", "use_skill",
    "list_mcp_tools",    "call_mcp_tool",     "firecrawl_scrape",
    "firecrawl_search",  "edit_file",         "write_file",
    "create_folder",     "move_path",         "copy_path",
    "trash_path",        "organize_files",    "find_duplicates",
    "run_command",
};

namespace {

// Each group lists only names that also appear in ASSIGNABLE_TOOLS. Tools such as http_request,
// write_file and run_command belong to no group.
constexpr std::string_view docs_tools[] = {"list_files", "read_file", "search_files", "read_document"};
constexpr std::string_view mail_tools[] = {"mail_accounts", "mail_list", "mail_read", "mail_attachments",
                                           "mail_draft"};
constexpr std::string_view web_tools[] = {"web_search", "fetch_url", "firecrawl_search", "firecrawl_scrape",
                                          "open_in_browser"};
// The deliverables group mixes computation, memory and export tools; turning it off removes all
// six together.
constexpr std::string_view deliverable_tools[] = {"run_python",    "export_deliverable",
                                                  "create_slides_or_dashboard", "design_system",
                                                  "remember_fact", "recall_memory"};

}  // namespace

// Each group's span refers to one of the arrays above, so those arrays must stay at namespace
// scope. The group order here is the order in which tools_for_capabilities appends tools when it
// expands an empty list.
constinit const std::array<CapabilityGroup, 4> CAPABILITY_GROUPS = {{
    {"docs", "Lire vos documents & dossiers",
     "Explore un dossier et lit PDF (y compris scannés), Word, Excel, CSV et images.",
     docs_tools},
    {"mail", "Messagerie (lecture, pièces jointes & brouillons)",
     "Lit vos e-mails, extrait les pièces jointes et prépare des brouillons (jamais d'envoi automatique).",
     mail_tools},
    {"web", "Rechercher sur le web & analyser des sites",
     "Recherche d'informations, fournisseurs, tarifs, concurrents et audit de pages web.",
     web_tools},
    {"deliverables", "Calculer, mémoriser & créer des livrables",
     "Calculs chiffrés Python, mémoire métier et création de rapports HTML, CSV ou tableaux de bord.",
     deliverable_tools},
}};

}  // namespace brisken
