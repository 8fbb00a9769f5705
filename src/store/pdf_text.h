#pragma once
// Text out of PDF files, scanned ones included, and out of images. Each source
// is tried in a fixed order until one gives usable text; nothing here reports
// an error. Optional tools are found with sys::find_system_program.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brisken {

// Longest text returned by a converter, a script or recognition, in characters.
inline constexpr std::size_t max_extracted_chars = 40'000;

inline constexpr std::string_view no_pdf_text_message = "PDF détecté (document probablement scanné sans texte reconnu).";

// Trimmed, it holds at least 16 characters that are not white space.
bool is_usable_text(std::string_view text);

// The recognised text of an image (at most 40,000 characters), or none.
std::optional<std::string> ocr_image_text(const std::filesystem::path& image);

// The text of a PDF: its own text layer, or recognised page images, or the
// sentence `no_pdf_text_message` when nothing could be read.
std::string read_pdf_text(const std::filesystem::path& pdf);

}  // namespace brisken
