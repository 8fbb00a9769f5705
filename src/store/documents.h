#pragma once
// Project files read as text: the one way every view and tool reads a file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace brisken {

// Largest text file read, in bytes (the file's size as the file system reports it).
inline constexpr std::uint64_t max_text_file_bytes = 1'000'000;

// The whole file, unchanged, when it is at most `max_text_file_bytes` and valid
// UTF-8; otherwise a French message for the user (or the system's error text
// when the file's status cannot be read).
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

}  // namespace brisken
