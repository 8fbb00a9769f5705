#pragma once
// Linux stand-in for textutil ("-convert txt -stdout"), the document text
// converter of macOS.
// Covers: Word 97-2003 (.doc, through catdoc), Word 2007+ (.docx), OpenDocument
// text (.odt) and RTF, recognised by their content rather than their name, as
// UTF-8 text with one line per paragraph and table cells separated by tabs.
// Does not cover: the other formats textutil reads (HTML, web archives, Word
// XML), headers, footers and notes. Nor Spotlight's stored text (mdls), which
// has no counterpart here: the PDF chain skips that step.
// Differs: RTF is read by the python3 script too, not by unrtf, whose text mode
// writes Windows-1252 bytes and drops the character after a \uN escape. The
// script runs isolated (-I) so a module file in the working folder (the
// project) cannot take the place of the standard library's.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/system/programs.h"

namespace brisken::sys {

// The converter's run: its raw standard output (at most `out_cap` bytes) and
// exit status; status 0 means the document was read. The error text, when the
// converter cannot be started: the operating system's message.
std::expected<ProgramOutput, std::string> convert_document_to_text(const std::filesystem::path& path,
                                                                   std::size_t out_cap);

}  // namespace brisken::sys
