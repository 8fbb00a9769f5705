#pragma once
// Name and path rules shared by the guards: which file and variable names
// carry secrets, which paths touch a credential store or the system's own
// data, and where a path written in a shell command lies relative to the
// project folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brisken {

// Where a path written in a shell command lies, in increasing severity.
enum class PathClass {
    Inside,       // in the project folder
    Temporary,    // in a temporary folder
    ProjectRoot,  // the project folder itself, or all of its content at once
    Outside,      // outside the project folder, or not decidable from the text
};

// ".env", "secrets.json", "*.pem", … judged on the last component of the text
// after its last "@" (so "@.env" for curl and "user@host:.env" count).
bool is_secret_file_name(std::string_view path);

// "GITHUB_TOKEN", "DB_PASSWORD", "OPENAI_API_KEY", "key", … (ASCII case-insensitive).
bool is_secret_env_name(std::string_view name);

// Credential stores and key files an office-document tool must not touch.
bool is_sensitive_tool_path(std::string_view path);

// The data root itself or anything under its "data" folder, links resolved.
bool is_internal_data_path(const std::filesystem::path& path);

// Every link resolved, following the real folders on disk (dangling links
// included); the part that does not exist yet is kept, with "." and ".."
// resolved, so the result names where a new file would be created. A
// relative path counts from the current folder.
std::filesystem::path canonicalize_lenient(const std::filesystem::path& path);

// The real path of an existing file or folder; the error is the system's message.
std::expected<std::filesystem::path, std::string> real_path(const std::filesystem::path& path);

// "." dropped and ".." applied to the text alone (no link followed); a ".."
// that cannot be applied at the start of a relative path is kept. The empty
// text is what "." and "a/.." give.
std::string resolve_dot_segments(std::string_view path);

// Equal to `folder` or below it, compared component by component.
bool is_path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Decided from the text alone, except for HOME and TMPDIR; `project` is
// taken as the caller holds it.
PathClass classify_command_path(std::string_view text, const std::filesystem::path& project);

}  // namespace brisken
