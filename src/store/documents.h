#pragma once
// Project files read as text: the one way every view and tool reads a file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brisken {

// Largest text file read, in bytes (the file's size as the file system reports it).
inline constexpr std::uint64_t max_text_file_bytes = 1'000'000;

// The whole file, unchanged, when it is at most `max_text_file_bytes` and valid
// UTF-8; otherwise a French message for the user (or the system's error text
// when the file's status cannot be read).
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// The text of any project file, by its extension: Word, RTF and OpenDocument
// through the text converter, Excel workbooks through a script, CSV and TSV
// as a table summary, images through OCR, PDF through `read_pdf_text`, and
// everything else through `read_text_file`. Texts from converters, scripts and
// recognition are cut at 40,000 characters; an error is the message to show.
std::expected<std::string, std::string> read_document(const std::filesystem::path& path);

// "Tableau : {} lignes de données (en-tête non comprise), {} colonnes : {}."
// then a blank line and the table's text without its byte-order marks.
std::string summarize_csv_table(std::string_view table);

}  // namespace brisken
