#pragma once
// The one data root of a process, chosen at its first use.
#include <filesystem>
#include <string>

namespace brisken {

// BRISKEN_DATA_DIR (non-empty, used as is), else $XDG_DATA_HOME/Brisken OS or
// $HOME/.local/share/Brisken OS, else the temporary folder's "brisken-os".
// The first call also copies an older data folder named by BRISKEN_MIGRATE_FROM.
std::filesystem::path data_root();
// data_root()/"data"
std::filesystem::path data_dir();
// data_root()/"espace", created on demand; a creation failure is ignored.
std::filesystem::path default_workspace_dir();

// Copies a tree without overwriting anything; skips symbolic links and the
// runtime files of a running system (status.json, service.lock, workspace.tmp, schedules.lock).
void copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// "/p//site/" -> "/p/site": the key of the per-project costs. No file-system access.
std::string normalize_path_text(const std::filesystem::path& path);

}  // namespace brisken
