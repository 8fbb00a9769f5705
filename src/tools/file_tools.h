#pragma once
// The handlers of the project file tools: each reads its JSON arguments,
// calls the file operation and returns its text. `read_file`, `write_file` and
// `edit_file` do their work here: a write is a compare-and-replace that keeps a
// backup and answers with the "[BACKUP:{}|TARGET:{}]" marker and a summary of
// the changed lines. The permission-mode gates are the executor's.
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace brisken::file_tools {

using ToolResult = std::expected<std::string, std::string>;
using Handler = ToolResult (*)(const std::filesystem::path& project, const json::Value& args);

struct HandlerRow {
    std::string_view name;
    Handler handler;
};

inline constexpr std::size_t max_written_bytes = 1'000'000;

// read_file, read_document, write_file, edit_file, list_files, search_files,
// create_folder, move_path, copy_path, trash_path, organize_files, find_duplicates.
std::span<const HandlerRow> handlers();

ToolResult read_file(const std::filesystem::path& project, const json::Value& args);
ToolResult read_document(const std::filesystem::path& project, const json::Value& args);
ToolResult write_file(const std::filesystem::path& project, const json::Value& args);
ToolResult edit_file(const std::filesystem::path& project, const json::Value& args);
ToolResult list_files(const std::filesystem::path& project, const json::Value& args);
ToolResult search_files(const std::filesystem::path& project, const json::Value& args);
ToolResult create_folder(const std::filesystem::path& project, const json::Value& args);
ToolResult move_path(const std::filesystem::path& project, const json::Value& args);
ToolResult copy_path(const std::filesystem::path& project, const json::Value& args);
ToolResult trash_path(const std::filesystem::path& project, const json::Value& args);
ToolResult organize_files(const std::filesystem::path& project, const json::Value& args);
ToolResult find_duplicates(const std::filesystem::path& project, const json::Value& args);

// The report of missing images of a written HTML page, appended to the
// answer of write_file. The web tools install theirs at start-up; until then
// no report is made.
using PageImageCheck = std::function<std::string(const std::filesystem::path& file, std::string_view text)>;
void set_page_image_check(PageImageCheck check);

}  // namespace brisken::file_tools
