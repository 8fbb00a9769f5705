// Declarations of the project file and document tools.
#include "tools/catalog.h"

namespace brisken::catalog {

// Returns the project file tools in declaration order. list_files declares no mandatory parameter,
// so filter and details may both be omitted. find_duplicates is the same, and its description says
// an empty path means the whole project. write_file requires path and content but not before,
// which matches its description of before as an alternative to having read the file first.
// organize_files is the only tool here whose nested objects pass Extra::Forbidden, and from and to
// are both mandatory inside each plan entry.
std::vector<ToolDeclaration> file_tools() {
    // Shared by move_path's to and by each organize_files plan entry's to, so both say the
    // destination includes the file name. copy_path's to is a bare text() without this
    // description, so editing the constant changes only the two move-style parameters.
    constexpr std::string_view new_relative_path = "New relative path, including the file name";
    // The organize_files description prescribes an order of calls: dry_run=true first, then
    // confirmation from the user, then dry_run=false. dry_run is not in the mandatory list, so
    // that sequence is guidance to the caller, not a rule the declaration enforces. The 'more than
    // 3 items' threshold for preferring it over move_path is likewise only text.
    return {
        declare("list_files",
                "List the project's files, optionally filtering by relative path. Set details to true to also see "
                "folders and each file's type, size and last modified date (use it before organizing, renaming or "
                "classifying files).",
                {{"filter", text()}, {"details", flag()}}),
        declare("find_duplicates",
                "Find files with identical content (same SHA-256 fingerprint) in the project or one of its folders, "
                "with how much space the extra copies take. Read-only: suggest which copies to move to the trash, "
                "and only trash them if the user asks.",
                {{"path", text("Optional relative folder; empty for the whole project")}}),
        declare("read_file", "Read a UTF-8 file within the selected project. Sensitive files are excluded.",
                {{"path", text()}}, {"path"}),
        declare("search_files",
                "Search for a text or code pattern across all files in the selected project, returning matching "
                "lines with file paths and line numbers.",
                {{"query", text()}, {"filter", text()}}, {"query"}),
        declare("read_document",
                "Universal Document Reader: extract readable text and tables from PDF (.pdf), Word (.docx, .doc, "
                ".rtf, .odt), Excel (.xlsx), CSV (.csv), or text files in the project.",
                {{"path", text("Relative path to the document inside the project")}}, {"path"}),
        declare("edit_file",
                "Replace an exact snippet old_text with new_text inside an existing UTF-8 project file. Preserves "
                "surrounding code and backs up the prior version.",
                {{"path", text()}, {"old_text", text()}, {"new_text", text()}}, {"path", "old_text", "new_text"}),
        declare("write_file",
                "Create or replace a UTF-8 project file. Read an existing file first in this request; its last read "
                "version is checked automatically. Alternatively provide its exact previous content in before. "
                "External changes are never overwritten. Missing parent folders inside the project are created. "
                "Existing content is backed up.",
                {{"path", text()}, {"before", text()}, {"content", text()}}, {"path", "content"}),
        declare("create_folder",
                "Create a folder (and any missing parent folders) inside the project. Reversible from the History "
                "tab.",
                {{"path", text("Relative folder path, e.g. 'Chantier Martin/Devis'")}}, {"path"}),
        declare("move_path",
                "Rename or move a file or folder inside the project, e.g. to classify documents into subfolders or "
                "give them clear names. Never overwrites an existing file; missing destination folders are created. "
                "Reversible from the History tab.",
                {{"from", text()}, {"to", text(new_relative_path)}}, {"from", "to"}),
        declare("copy_path",
                "Copy a file or folder inside the project (e.g. duplicate a template folder). Never overwrites an "
                "existing file. Reversible from the History tab.",
                {{"from", text()}, {"to", text()}}, {"from", "to"}),
        declare("organize_files",
                "Organize many files or folders in one verified operation. Give the whole plan as a list of {from, "
                "to} moves or renames: missing folders are created and nothing is ever overwritten. The plan is "
                "validated as a whole before anything changes; afterwards file counts, sizes and SHA-256 "
                "fingerprints are compared, and any failure puts everything back. One 'Go back' in the History tab "
                "undoes the whole tidy-up. First call it with dry_run=true, summarize the plan for the user in a "
                "few lines and ask for confirmation, then apply it with dry_run=false. Prefer it to a series of "
                "move_path calls as soon as more than 3 items move.",
                {{"plan", list(object({{"from", text()}, {"to", text(new_relative_path)}}, {"from", "to"},
                                      Extra::Forbidden))},
                 {"dry_run", flag("true: check and show the plan without changing anything")}},
                {"plan"}),
        declare("trash_path",
                "Move a file or folder to the Tormune trash instead of deleting it. Nothing is ever deleted "
                "permanently; restorable from the History tab. Only use it when the user asked to remove or clean "
                "up files.",
                {{"path", text()}}, {"path"}),
    };
}

}  // namespace brisken::catalog
