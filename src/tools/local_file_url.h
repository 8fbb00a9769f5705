#pragma once
// Whether a link the agent asks to open names a viewable file of the project
// (a page, a picture, a PDF, a table) rather than a web address.
#include <filesystem>
#include <optional>
#include <string_view>

namespace brisken {

// The canonical regular file inside the project that `reference` names, as a
// relative path, an absolute path or a "file://" address with percent
// escapes; nothing means the reference is to be treated as a web address.
// Only viewable types qualify (md, htm, html, svg, pdf, png, jpg, jpeg, gif,
// webp, csv), so no secret-name test applies.
std::optional<std::filesystem::path> resolve_local_file_url(const std::filesystem::path& project,
                                                            std::string_view reference);

}  // namespace brisken
