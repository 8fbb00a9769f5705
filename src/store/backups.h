#pragma once
// Backups of edited files, their restore, the Markdown export of a
// conversation and a line-level summary of an edit.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/session.h"

namespace brisken {

// data/backups under the data root; each backup is "<nanoseconds>.txt" directly in it.
std::filesystem::path backups_dir();

// Saves `new_text` over `path` only while the disk still holds `loaded_text`,
// after keeping `loaded_text` as a backup. Returns the backup's path, which
// undoes the change through restore_file_backup.
std::expected<std::filesystem::path, std::string> save_file_with_backup(const std::filesystem::path& path,
                                                                        std::string_view loaded_text,
                                                                        std::string_view new_text);

// Writes the backup's text back over `file`; the backup stays.
std::expected<void, std::string> restore_file_backup(const std::filesystem::path& backup,
                                                     const std::filesystem::path& file);

// The conversation as one Markdown document (title, project, then one block per message).
std::string export_session_markdown(const Session& session);

// "- line" for lines only in the old text, then "+ line" for lines only in the
// new one, at most `limit` lines; "Aucune différence de lignes." when none.
std::string line_set_diff(std::string_view old_text, std::string_view new_text, std::size_t limit);

}  // namespace brisken
