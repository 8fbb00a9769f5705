#include "store/pdf_text.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/system/ocr.h"
#include "platform/system/programs.h"
#include "platform/text.h"
#include "safety/bounded_runner.h"
#include "store/helpers.h"

namespace brisken {
namespace {

namespace fsys = std::filesystem;

constexpr std::uint64_t pdf_pages_seconds = 45;
constexpr std::size_t script_stdout_cap = 262'144;
constexpr std::size_t script_stderr_cap = 16'384;
// Children without a time limit: their output is cut at 40,000 characters
// anyway; the cap leaves room for white space in front of the text.
constexpr std::size_t converter_stdout_cap = 1 << 20;
constexpr std::size_t converter_stderr_cap = 16 * 1024;
constexpr std::size_t min_usable_chars = 16;

// Prints the text of the first 40 pages with the pypdf package, when installed.
// Run with -P, which keeps the working folder off the module path; -I would
// also drop the user's site packages, where pypdf may live.
constexpr std::string_view pypdf_script = R"py(import sys
try:
    from pypdf import PdfReader
    reader = PdfReader(sys.argv[1])
    blocks = []
    for index in range(min(40, len(reader.pages))):
        text = (reader.pages[index].extract_text() or "").strip()
        if text:
            blocks.append("--- Page %d ---\n%s" % (index + 1, text))
    result = "\n\n".join(blocks).strip()
    if result:
        sys.stdout.buffer.write(result[:40000].encode("utf-8", "replace"))
except Exception:
    pass
)py";

// The last resort: parenthesised strings of the PDF's streams, inflated when
// they are compressed. Inflation is bounded so a crafted stream cannot fill
// the memory.
constexpr std::string_view stream_scrape_script = R"py(import re, sys, zlib
try:
    with open(sys.argv[1], "rb") as handle:
        data = handle.read()
except OSError:
    sys.exit(1)
pieces, size = [], 0
for raw in re.findall(rb"stream[\r\n]+(.*?)[\r\n]+endstream", data, re.S):
    try:
        raw = zlib.decompressobj().decompress(raw, 16 << 20)
    except zlib.error:
        pass
    for run in re.findall(rb"\(([^()]{2,200})\)", raw):
        text = run.decode("latin-1", "ignore")
        if any(c.isalpha() for c in text):
            pieces.append(text)
            size += len(text) + 1
    if size > 40000:
        break
sys.stdout.buffer.write(" ".join(pieces)[:40000].encode("utf-8", "replace"))
)py";

std::string cut(std::string_view text) { return std::string(text::cut_chars(text, max_extracted_chars)); }

// "--- Page 3 ---" or "--- Page 3 (OCR) ---".
bool is_page_heading(std::string_view line) {
    constexpr std::string_view head = "--- Page ", tail = " ---", recognised = " (OCR)";
    line = text::trim(line);
    if (line.size() <= head.size() + tail.size() || !line.starts_with(head) || !line.ends_with(tail)) return false;
    std::string_view number = line.substr(head.size(), line.size() - head.size() - tail.size());
    if (number.ends_with(recognised)) number.remove_suffix(recognised.size());
    return !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The headings that the page readers put before each page are not the
// document's text: a PDF holding fifteen visible characters is not readable
// because its text comes with a heading.
bool has_usable_document_text(std::string_view text) {
    std::string body;
    for (;;) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!is_page_heading(line)) body.append(line).push_back('\n');
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return is_usable_text(body);
}

// The first 40,000 characters of the trimmed text, when it is usable.
std::optional<std::string> usable_prefix(std::string_view decoded) {
    std::string_view trimmed = text::trim(decoded);
    if (!has_usable_document_text(trimmed)) return std::nullopt;
    return cut(trimmed);
}

std::optional<std::string> python_script_text(std::string_view isolation, std::string_view script,
                                              const fsys::path& pdf) {
    proc::Command command;
    command.program = sys::program_path("python3", "/usr/bin/python3").string();
    command.args = {std::string(isolation), "-c", std::string(script), pdf.string()};
    auto run = sys::run_program(std::move(command), converter_stdout_cap, converter_stderr_cap);
    if (!run) return std::nullopt;
    return usable_prefix(text::decode_lossy(run->out));
}

// The PDFKit script's place: the page reader of the Linux stand-in.
std::optional<std::string> pdf_pages_text(const fsys::path& pdf) {
    if (!sys::find_system_program("pdftotext")) return std::nullopt;
    auto work = fs::TempDir::create("brisken-pdf-pages");
    if (!work) return std::nullopt;
    auto command = sys::pdf_pages_command(pdf, work->path());
    if (!command) return std::nullopt;
    auto run = run_bounded(std::move(*command), pdf_pages_seconds, script_stdout_cap, script_stderr_cap);
    if (!run || run->timed_out || !run->status || !sys::exited_cleanly(*run->status)) return std::nullopt;
    return usable_prefix(run->stdout);
}

std::optional<std::string> pdftotext_text(const fsys::path& pdf) {
    auto pdftotext = sys::find_system_program("pdftotext");
    if (!pdftotext) return std::nullopt;
    proc::Command command;
    command.program = pdftotext->string();
    command.args = {"-layout", "-l", "40", sys::path_argument(pdf), "-"};
    auto run = sys::run_program(std::move(command), converter_stdout_cap, converter_stderr_cap);
    if (!run || !sys::exited_cleanly(run->status)) return std::nullopt;
    return usable_prefix(text::decode_lossy(run->out));
}

std::optional<std::string> pypdf_text(const fsys::path& pdf) { return python_script_text("-P", pypdf_script, pdf); }

std::optional<std::string> scraped_text(const fsys::path& pdf) {
    return python_script_text("-I", stream_scrape_script, pdf);
}

std::vector<fsys::path> png_files(const fsys::path& folder) {
    std::vector<fsys::path> images;
    std::error_code error;
    for (fsys::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".png") images.push_back(it->path());
    std::sort(images.begin(), images.end());
    return images;
}

// The first 8 pages rendered at 150 dpi, each recognised on its own. The
// images live in a private folder that goes away with the call.
std::optional<std::string> page_images_text(const fsys::path& pdf) {
    auto pdftoppm = sys::find_system_program("pdftoppm");
    auto tesseract = sys::find_system_program("tesseract");
    if (!pdftoppm || !tesseract) return std::nullopt;
    auto folder = fs::TempDir::create(
        fmt::format("brisken-ocr-{}-{}", ::getpid(), static_cast<std::uint64_t>(now_millis())));
    if (!folder) return std::nullopt;

    proc::Command command;
    command.program = pdftoppm->string();
    command.args = {"-png", "-r", "150", "-l", "8", sys::path_argument(pdf), (folder->path() / "page").string()};
    // Never the inherited streams: in a worker, standard output carries the event lines.
    command.in = proc::Stdio::Null;
    command.out = proc::Stdio::Null;
    command.err = proc::Stdio::Null;
    auto child = proc::spawn(command);
    if (!child) return std::nullopt;
    auto status = proc::wait(child->pid);
    if (!status || !sys::exited_cleanly(*status)) return std::nullopt;

    std::vector<std::string> blocks;
    std::size_t number = 0;
    for (const auto& image : png_files(folder->path())) {
        ++number;
        if (auto text = ocr_image_text(image)) blocks.push_back(fmt::format("--- Page {} (OCR) ---\n{}", number, *text));
    }
    if (blocks.empty()) return std::nullopt;
    return cut(fmt::format("{}", fmt::join(blocks, "\n\n")));
}

}  // namespace

bool is_usable_text(std::string_view text) {
    std::size_t visible = 0;
    for (std::size_t pos = 0; pos < text.size() && visible < min_usable_chars;)
        if (!text::is_white_space(text::next_code_point(text, pos))) ++visible;
    return visible >= min_usable_chars;
}

std::optional<std::string> ocr_image_text(const fsys::path& image) {
    auto tesseract = sys::find_system_program("tesseract");
    if (!tesseract) return std::nullopt;
    proc::Command command = sys::tesseract_command(*tesseract);
    command.args = {sys::path_argument(image), "stdout", "-l", sys::tesseract_language(*tesseract), "--psm", "6"};
    auto run = sys::run_program(std::move(command), converter_stdout_cap, converter_stderr_cap);
    if (!run || !sys::exited_cleanly(run->status)) return std::nullopt;
    std::string decoded = text::decode_lossy(run->out);
    std::string_view trimmed = text::trim(decoded);
    if (trimmed.empty()) return std::nullopt;
    return cut(trimmed);
}

std::string read_pdf_text(const fsys::path& pdf) {
    // Sources of the text layer before any page rendering. Spotlight's stored
    // text, which macOS offers between pypdf and the page images, has no
    // counterpart here.
    using Step = std::optional<std::string> (*)(const fsys::path&);
    static constexpr std::array<Step, 5> steps = {pdf_pages_text, pdftotext_text, pypdf_text, page_images_text,
                                                  scraped_text};
    for (Step step : steps)
        if (auto text = step(pdf)) return std::move(*text);
    return std::string(no_pdf_text_message);
}

}  // namespace brisken
