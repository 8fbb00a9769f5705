// Declarations of the deliverable verification tools.
#include "tools/catalog.h"

namespace brisken::catalog {

// Returns the two verification tools. verify_office_deliverable requires only path. Every
// expectation is an optional list or integer, so a call with just a path supplies no expected
// amounts, phrases or section bounds. min_sections and max_sections are separate integers with no
// declared relation, so nothing here stops min from exceeding max. expected_amounts is a list of
// number() values checked to the exact cent according to the description, so 1250.50 corresponds
// to 125050 cents.
std::vector<ToolDeclaration> verification_tools() {
    // mission_state is a single tool switched by action, its only mandatory parameter. Every other
    // field belongs to particular actions only through the description. path goes with
    // register_source. key and value go with set_fact and add_assumption. amount, unit,
    // source_ref, origin, compute_vat and compute_sum go with set_fact. objective, required_files,
    // required_amounts, required_phrases and section_bounds go with lock_contract. files, draft_id
    // and semantic_audit go with verify_all. compute_vat is a closed object needing both ht and
    // vat_pct, and section_bounds is a free_object keyed by file path. The no-weakening rule for a
    // locked contract is description text only.
    return {
        declare("verify_office_deliverable",
                "Deterministic Verified Engine 2.0 check on a generated Office/PDF deliverable (.docx, .xlsx, .pptx, "
                ".pdf): validates OOXML/PDF binary integrity, detects hidden Excel formula errors (#REF!, #DIV/0!, "
                "#VALUE!...) AND recalculates Excel formulas to catch stale caches, checks real page/sheet/slide "
                "counts (min/max), re-reads real extracted text, checks expected financial amounts to the exact cent "
                "(i128), checks required phrases/clauses, catches leftover placeholders and empty slides, runs Vorbex "
                "--strict / Pagonis audit when available, computes SHA-256, and writes a standalone HTML proof card "
                "(in Modifier/Automatique modes). Automatically checks against any locked mission_state contract. "
                "Call this BEFORE delivering or attaching an Office/PDF file to mail_draft.",
                {{"path", text("Project-relative path of the .docx, .xlsx, .pptx or .pdf file to verify")},
                 {"expected_amounts",
                  list(number(), "Optional key financial amounts that MUST appear identically (to the exact cent) "
                                 "inside the deliverable, e.g. [1250.50, 48500]")},
                 {"expected_phrases", list(text(), "Optional required clauses, references, dates or exclusions "
                                                   "that MUST appear in the deliverable")},
                 {"forbidden_phrases", list(text(), "Optional additional forbidden terms that must NOT appear")},
                 {"min_sections", integer("Optional minimum number of real pages, sheets or slides expected")},
                 {"max_sections", integer("Optional maximum number of real pages, sheets or slides allowed")},
                 {"write_proof", flag("Write standalone <file>-preuve.html proof card (default true in "
                                      "Modifier/Automatique, ignored in Plan)")}},
                {"path"}),
        declare("mission_state",
                "Single Source of Truth & Immutable Mission Contract for structured or multi-deliverable missions "
                "(Word + Excel + PowerPoint + PDF + Email). Actions: 'get' (read canonical state), 'register_source' "
                "(hash source file SHA-256), 'add_assumption', 'set_fact' (record verified number/fact; supports "
                "exact"
                " i128 cent math via compute_vat={ht,vat_pct} or compute_sum=[...]; blocks contradictory overwrites "
                "of verified numbers), 'lock_contract' (lock immutable mandatory criteria: required_files, "
                "required_amounts, required_phrases, section_bounds; cannot remove/weaken criteria once locked), "
                "'verify_all' (run full deterministic cross-file + Excel recalculation + real page/slide + mail "
                "attachment consistency verification, with optional semantic_audit=true via an independent model "
                "family).",
                {{"action",
                  choice({"get", "register_source", "add_assumption", "set_fact", "lock_contract", "verify_all"})},
                 {"path", text("Source file path (for register_source)")},
                 {"note", text("Optional note or rationale")},
                 {"key", text("Fact or assumption key (e.g. 'total_ttc', 'taux_tva')")},
                 {"value", text("Text value of the fact or assumption")},
                 {"unit", text("Optional unit (e.g. 'EUR', '%')")},
                 {"amount", number("Optional numeric amount stored in exact i128 cents")},
                 {"source_ref", text("Source citation (e.g. 'facture-a.pdf p.2')")},
                 {"origin", choice({"deterministic_quarn", "python_calc", "source_extraction", "model_proposal"})},
                 {"compute_vat", object({{"ht", number()}, {"vat_pct", number()}}, {"ht", "vat_pct"},
                                        Extra::Forbidden)},
                 {"compute_sum", list(number())},
                 {"objective", text("Mission objective for lock_contract")},
                 {"required_files", list(text())},
                 {"required_amounts", list(number())},
                 {"required_phrases", list(text())},
                 {"forbidden_phrases", list(text())},
                 {"section_bounds", free_object("Map of rel_path -> {min, max} real page/slide bounds")},
                 {"files", list(text(), "Extra files to include in verify_all")},
                 {"draft_id", text("Optional mail_draft id to verify attachment & body number consistency")},
                 {"semantic_audit", flag("Run an independent-family LLM semantic audit after deterministic checks "
                                         "(complex missions)")}},
                {"action"}),
    };
}

}  // namespace brisken::catalog
