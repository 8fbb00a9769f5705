#pragma once
// The deliverable tools: what a mission hands over to the user. A read-only
// mission ("plan") may still leave a report, but only as a new file of a
// deliverable type (or any HTML page for slides and dashboards); other files,
// and overwrites, need "acceptEdits" or "auto". Writes keep a backup and answer
// with the "[BACKUP:{}|TARGET:{}]" marker; publish_site only marks a page with
// "[PUBLISH:{}]" for the user's own publishing click.
#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/json.h"
#include "tools/file_tools.h"
#include "tools/services.h"

namespace brisken::deliverable_tools {

// What export_deliverable writes in every mode (compared lower-cased).
inline constexpr std::array<std::string_view, 8> deliverable_extensions = {"html", "htm", "json", "csv",
                                                                           "tsv",  "txt", "svg",  "md"};

inline constexpr std::size_t max_export_bytes = 1'000'000;
inline constexpr std::size_t max_slides_bytes = 1'500'000;
inline constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// The extensions that `open_now` may open, ASCII case ignored.
bool is_openable_extension(std::string_view extension);

// Arguments: filename, content, open_now (default false).
ToolResult export_deliverable(const std::filesystem::path& project, std::string_view mode, const json::Value& args);
// Arguments: filename, title (default "Présentation"), html_content, open_now (default true).
ToolResult create_slides_or_dashboard(const std::filesystem::path& project, std::string_view mode,
                                      const json::Value& args);
// Argument: target.
ToolResult publish_site(const std::filesystem::path& project, const json::Value& args);
// Argument: name; blank or absent lists the design systems.
ToolResult design_system(const json::Value& args);

// The report of missing images of a written page, appended to both writing
// tools' answers. The web tools install theirs at start-up; until then no
// report is made.
void set_page_image_check(file_tools::PageImageCheck check);

// The family as the executor runs it.
std::shared_ptr<ToolHandlers> handlers();

}  // namespace brisken::deliverable_tools
