/*
 * Searches the project's files line by line for the trimmed, lowercased term and formats each hit
 * as "path:line: text". It lists the project tree, keeps files whose relative path contains the
 * filter and passes the path guard, and silently skips unreadable ones. It stops at
 * search_max_results hits.
 */
#include "tools/search.h"

#include <vector>

#include <fmt/format.h>

#include "platform/text.h"
#include "store/documents.h"
#include "store/process_helpers.h"
#include "tools/case_map.h"
#include "tools/path_guard.h"
#include "tools/path_parts.h"

namespace brisken {

namespace stdfs = std::filesystem;

std::expected<std::string, std::string> search_files(const stdfs::path& project, std::string_view query,
                                                     std::string_view filter) {
    const std::string term = lower_full(text::trim(query));
    if (term.empty()) return std::unexpected(std::string("Le terme de recherche ne peut pas être vide."));
    const std::string lower_filter = lower_full(filter);

    std::vector<stdfs::path> files;
    list_project_tree(project, 0, files);
    std::string results;
    std::size_t found = 0;
    for (const stdfs::path& file : files) {
        auto rest = strip_path_prefix(file, project);
        if (!rest) continue;
        const std::string relative = text::decode_lossy(*rest);
        if (!lower_filter.empty() && lower_full(relative).find(lower_filter) == std::string::npos) continue;
        // Each listed path is checked again by the project guard, and a path it rejects is never
        // read.
        if (!resolve_project_path(project, relative)) continue;
        auto content = read_text_file(file);
        if (!content) continue;

        std::string_view remaining = *content;
        // Lines are numbered from 1. A last line with no newline is still checked. A trailing
        // newline leaves one empty line, which cannot match the non-empty term.
        for (std::size_t number = 1;; ++number) {
            const std::size_t end = remaining.find('\n');
            const std::string_view line = remaining.substr(0, end);
            if (lower_full(line).find(term) != std::string::npos) {
                if (found > 0) results += '\n';
                results += fmt::format("{}:{}: {}", relative, number, text::cut_chars(text::trim(line), search_max_line_chars));
                // Returning at the cap means files after it are never read.
                if (++found == search_max_results) return results;
            }
            if (end == std::string_view::npos) break;
            remaining.remove_prefix(end + 1);
        }
    }
    // The not-found message quotes the query as typed, not the lowercased term.
    if (found == 0) return fmt::format("Aucune occurrence de « {} » trouvée dans le projet.", query);
    return results;
}

}  // namespace brisken
