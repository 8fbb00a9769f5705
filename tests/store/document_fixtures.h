#pragma once
// Documents of every kind the readers handle, written once per test process by
// tests/data/documents/make_fixtures.py, and small fake programs for the cases
// that real tools cannot show (a tesseract without French data, a browser that
// hangs).
#include <filesystem>
#include <string_view>

namespace brisken::test {

// The folder holding lettre.docx, lettre.odt, lettre.rtf, lettre.doc, long.docx,
// comptes.xlsx, vide.xlsx, texte.pdf, court.pdf, flux.pdf and blanc.png.
const std::filesystem::path& document_fixtures();

// Writes an executable script (it starts with its own #! line).
std::filesystem::path write_program(const std::filesystem::path& path, std::string_view script);

// Runs a program to completion and fails the test when it does not exit with 0.
void run_or_fail(const std::filesystem::path& program, std::initializer_list<std::string_view> args);

}  // namespace brisken::test
