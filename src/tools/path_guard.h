#pragma once
// The project path guard: every path an agent tool names is a text relative to
// the project folder, made of plain names; secret-bearing names stay out of
// reach, symbolic links are followed only to targets inside the project, and
// dangling links are refused. Nothing is cached: each call looks at the disk.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

// The canonical path of `relative` inside the project (the file may not exist
// yet: then its canonical parent folder and its name), or the French refusal.
std::expected<std::filesystem::path, std::string> resolve_project_path(const std::filesystem::path& project,
                                                                       std::string_view relative);

// ".git", ".ssh", ".aws", secret file names, ".env.*", key and certificate
// files. `name` is one component, already ASCII lower-cased.
bool is_sensitive_path(std::string_view name);

// Creates the missing parent folders of a new file, one by one, never a hidden
// one and never outside the project. The caller then resolves the full path.
std::expected<void, std::string> prepare_parent_dirs(const std::filesystem::path& project,
                                                     std::string_view relative);

// The texts, relative to `project` (as given), of the entries that lie under
// it, contain `filter` (case-sensitive; empty keeps all) and pass the guard.
std::vector<std::string> guarded_relative_paths(const std::vector<std::filesystem::path>& entries,
                                                const std::filesystem::path& project, std::string_view filter);

}  // namespace brisken
