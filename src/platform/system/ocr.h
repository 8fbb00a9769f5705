#pragma once
// Linux stand-in for the two recognisers that osascript reaches on macOS: the
// Vision text recogniser for images, and the PDFKit script that reads a PDF's
// pages and recognises those without text.
// Covers: the PDF reading, as a python3 script that takes each of the first 40
// pages' text from pdftotext and renders the pages without text (at most 10)
// with pdftoppm for tesseract (French and English when French is installed).
// Does not cover: the Vision recogniser of images, which has no counterpart
// here; the image chain goes straight to its tesseract step.
// Differs: the page render takes the longer side of the page box from pdfinfo
// (2000 pixels when pdfinfo is missing) instead of PDFKit's page bounds. The
// script gives up by itself after 40 seconds and the programs it starts die
// with it, so the caller's 45-second limit never leaves one writing into the
// page folder. tesseract runs on one thread.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/proc.h"

namespace brisken::sys {

// The PDF page reader's command, writing its page images under `work_dir`; none
// when pdftotext is not installed. It prints the blocks "--- Page n ---" (own
// text) and "--- Page n (OCR) ---" (recognised text), joined by blank lines.
std::optional<proc::Command> pdf_pages_command(const std::filesystem::path& pdf, const std::filesystem::path& work_dir);

// A tesseract run limited to one thread: its OpenMP threads crawl when several
// recognitions share the processors.
proc::Command tesseract_command(const std::filesystem::path& tesseract);

// "fra+eng" when `tesseract --list-langs` lists fra, otherwise "eng" (also when
// it cannot be run).
std::string tesseract_language(const std::filesystem::path& tesseract);

}  // namespace brisken::sys
