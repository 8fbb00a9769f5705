/*
 * Turns a project file into text for display by picking a reader from a fixed table keyed on the
 * lower-cased extension; any other extension goes to read_text_file. Word, RTF and OpenDocument
 * files go through the system converter, .xlsx through an inline Python script, CSV and TSV
 * through read_text_file and then summarize_csv_table, images through ocr_image_text, and PDFs
 * through read_pdf_text. Each reader returns the text, or in the expected's error a message meant
 * for the user. Child-process output is capped at converter_stdout_cap bytes before it is decoded
 * and cut to max_extracted_chars characters.
 */
#include "store/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/system/document_converters.h"
#include "platform/system/programs.h"
#include "platform/text.h"
#include "store/helpers.h"
#include "store/pdf_text.h"

namespace brisken {

namespace {

// Returned both when the reported size is over the limit and when the bounded read finds more
// bytes than the size promised.
constexpr std::string_view too_large_message = "Ce fichier dépasse 1 Mo. Ouvrez-le dans votre éditeur habituel.";
// Also covers open, fstat and read failures and files that are not regular, not only invalid
// UTF-8.
constexpr std::string_view not_text_message = "Ce fichier ne contient pas du texte UTF-8 lisible.";
// The {} receives the converter's start error; fmt::runtime is needed because the format string is
// a runtime value, not a literal checked at compile time.
constexpr std::string_view word_start_failure = "Impossible de lire le document Word/RTF : {}";
constexpr std::string_view word_unreadable_message = "Format de document non lisible par textutil.";
constexpr std::string_view excel_start_failure = "Impossible d’extraire le fichier Excel : {}";
// Used as a success value: an image with recognised text is never reported as an error.
constexpr std::string_view image_text_template = "Texte extrait par OCR de l'image :\n\n{}";
constexpr std::string_view no_image_text_message = "Image détectée (aucun texte reconnu par OCR).";
constexpr std::string_view table_summary_template =
    "Tableau : {} lignes de données (en-tête non comprise), {} colonnes : {}.\n\n{}";

// A cut at 40,000 characters needs at most four bytes each (and a cut
// character at the end of the kept bytes must not count as one of them).
constexpr std::size_t converter_stdout_cap = 4 * max_extracted_chars + 4;
// Caps the workbook script's error output, which becomes the message shown when the script fails.
constexpr std::size_t converter_stderr_cap = 64 * 1024;

// Prints the values of every sheet of an .xlsx workbook, one row a line.
constexpr std::string_view workbook_script = R"py(import sys, zipfile
import xml.etree.ElementTree as ET

def texts(node):
    return "".join(t.text or "" for t in node.iter() if t.tag.endswith("}t"))

def child(node, ending):
    return next((c for c in node if c.tag.endswith(ending)), None)

def value(cell, shared):
    v, inline = child(cell, "}v"), child(cell, "}is")
    if cell.get("t") == "s" and v is not None and v.text:
        try:
            index = int(v.text)
        except ValueError:
            return v.text
        return shared[index] if 0 <= index < len(shared) else v.text
    if inline is not None:
        return texts(inline)
    if v is not None and v.text:
        return v.text
    return None

sys.stdout.reconfigure(encoding="utf-8", errors="replace")
with zipfile.ZipFile(sys.argv[1]) as book:
    names = book.namelist()
    shared = []
    if "xl/sharedStrings.xml" in names:
        root = ET.fromstring(book.read("xl/sharedStrings.xml"))
        shared = [texts(si) for si in root.iter() if si.tag.endswith("}si")]
    sheets = sorted(n for n in names if n.startswith("xl/worksheets/sheet") and n.endswith(".xml"))
    for number, name in enumerate(sheets, 1):
        print("--- Feuille %d ---" % number)
        for row in ET.fromstring(book.read(name)).iter():
            if not row.tag.endswith("}row"):
                continue
            values = [value(c, shared) for c in row if c.tag.endswith("}c")]
            values = [v for v in values if v is not None]
            if any(values):
                print(" | ".join(values))
)py";

// Read means end of file was reached without going over max_text_file_bytes.
enum class ReadOutcome { Read, TooLarge, Failed };

// Reads at most one byte past the limit, so a file that grew after its status
// was taken, or a device that never ends, cannot fill the memory.
ReadOutcome read_bounded(const std::filesystem::path& path, std::string& content) {
    // O_NONBLOCK: a FIFO put in the file's place must not hang the caller.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // An open failure maps to the generic not-text message, not to the system's error text.
    if (fd < 0) return ReadOutcome::Failed;
    struct stat info {};
    // The type check runs on the opened descriptor, so it describes the file actually read;
    // directories, FIFOs and devices are rejected here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return ReadOutcome::Failed;
    }
    std::array<char, 64 * 1024> buffer{};
    ReadOutcome outcome = ReadOutcome::Read;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried rather than treated as failure.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            outcome = ReadOutcome::Failed;
            break;
        }
        if (got == 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(got));
        // Checked after each chunk: exactly 1,000,000 bytes ends with Read on the next zero-byte
        // read, while 1,000,001 gives TooLarge.
        if (content.size() > max_text_file_bytes) {
            outcome = ReadOutcome::TooLarge;
            break;
        }
    }
    ::close(fd);
    return outcome;
}

// Keeps the first max_extracted_chars characters of the decoded text.
std::string cut(std::string_view text) { return std::string(text::cut_chars(text, max_extracted_chars)); }

std::string python3_path() { return sys::program_path("python3", "/usr/bin/python3").string(); }

std::expected<std::string, std::string> read_word_document(const std::filesystem::path& path) {
    // Converter output beyond converter_stdout_cap bytes is not kept.
    auto run = sys::convert_document_to_text(path, converter_stdout_cap);
    if (!run) return std::unexpected(fmt::format(fmt::runtime(word_start_failure), run.error()));
    // A converter that started but exited uncleanly yields a fixed message; its error output is
    // not shown.
    if (!sys::exited_cleanly(run->status)) return std::unexpected(std::string(word_unreadable_message));
    return cut(text::decode_lossy(run->out));
}

std::expected<std::string, std::string> read_workbook(const std::filesystem::path& path) {
    proc::Command command;
    command.program = python3_path();
    // -I: a module file in the working folder must not replace the standard library's.
    command.args = {"-I", "-c", std::string(workbook_script), path.string()};
    auto run = sys::run_program(std::move(command), converter_stdout_cap, converter_stderr_cap);
    if (!run) return std::unexpected(fmt::format(fmt::runtime(excel_start_failure), run.error()));
    // The script's trimmed error output, such as a Python traceback, becomes the user's message.
    if (!sys::exited_cleanly(run->status))
        return std::unexpected(std::string(text::trim(text::decode_lossy(run->err))));
    return cut(text::decode_lossy(run->out));
}

// Inherits read_text_file's size and UTF-8 rules; its error message passes through unchanged.
std::expected<std::string, std::string> read_table(const std::filesystem::path& path) {
    auto table = read_text_file(path);
    if (!table) return table;
    return summarize_csv_table(*table);
}

// Never fails: no recognised text yields a success message instead of an error.
std::expected<std::string, std::string> read_image(const std::filesystem::path& path) {
    if (auto text = ocr_image_text(path)) return fmt::format(fmt::runtime(image_text_template), *text);
    return std::string(no_image_text_message);
}

// read_pdf_text returns a plain string, so a PDF never produces an error here.
std::expected<std::string, std::string> read_pdf(const std::filesystem::path& path) { return read_pdf_text(path); }

using Reader = std::expected<std::string, std::string> (*)(const std::filesystem::path&);

struct ReaderByExtension {
    std::string_view extension;
    Reader reader;
};

// Searched linearly by exact match on lower_extension's result, which is lower-case and has no
// dot; the array size must equal the number of entries.
constexpr std::array<ReaderByExtension, 15> readers = {{
    {"doc", read_word_document}, {"docx", read_word_document}, {"rtf", read_word_document},
    {"odt", read_word_document}, {"xlsx", read_workbook},       {"csv", read_table},
    {"tsv", read_table},         {"png", read_image},           {"jpg", read_image},
    {"jpeg", read_image},        {"tif", read_image},           {"tiff", read_image},
    {"bmp", read_image},         {"webp", read_image},          {"pdf", read_pdf},
}};

// Splits on '\n' and drops one trailing '\r', so CRLF files split like LF files; the remainder is
// always pushed, so "a\nb\n" gives "a", "b", "" and empty input gives one empty line.
std::vector<std::string_view> split_lines(std::string_view body) {
    std::vector<std::string_view> lines;
    for (;;) {
        std::size_t end = body.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(body);
            return lines;
        }
        std::string_view line = body.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        body.remove_prefix(end + 1);
    }
}

// Counts candidates in the header only. Commas win ties, so a header with none of the three gives
// ','; "a;b;c" gives ';'; one semicolon and one tab with no commas gives '\t'.
char table_separator(std::string_view header) {
    auto count = [header](char c) { return std::count(header.begin(), header.end(), c); };
    auto commas = count(','), semicolons = count(';'), tabs = count('\t');
    if (commas >= semicolons && commas >= tabs) return ',';
    return semicolons > tabs ? ';' : '\t';
}

}  // namespace

// Checks the reported size first for a quick refusal, then reads with a byte limit because the
// file can change between stat and read.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
    struct stat info {};
    // Only here does the user see the system's error text, for a path whose status cannot be read.
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(fs::error_text(errno));
    if (static_cast<std::uint64_t>(info.st_size) > max_text_file_bytes)
        return std::unexpected(std::string(too_large_message));
    std::string content;
    switch (read_bounded(path, content)) {
    case ReadOutcome::TooLarge:
        return std::unexpected(std::string(too_large_message));
    case ReadOutcome::Failed:
        return std::unexpected(std::string(not_text_message));
    case ReadOutcome::Read:
        break;
    }
    // The whole content must be valid UTF-8, otherwise the not-text message is returned.
    if (!text::is_valid_utf8(content)) return std::unexpected(std::string(not_text_message));
    return content;
}

std::expected<std::string, std::string> read_document(const std::filesystem::path& path) {
    // "Report.DOCX" gives "docx"; ".bashrc" gives "", which falls through to read_text_file.
    const std::string extension = lower_extension(path);
    for (const auto& [known, reader] : readers)
        if (known == extension) return reader(path);
    return read_text_file(path);
}

std::string summarize_csv_table(std::string_view table) {
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    while (table.starts_with(byte_order_mark)) table.remove_prefix(byte_order_mark.size());

    std::string_view header;
    std::size_t rows = 0;
    bool header_found = false;
    // Blank or whitespace-only lines are skipped; the first remaining line is the header and each
    // later one counts as a data row.
    for (std::string_view line : split_lines(table)) {
        if (text::trim(line).empty()) continue;
        if (header_found) {
            ++rows;
        } else {
            header = line;
            header_found = true;
        }
    }

    // With no non-blank line the header stays empty: the separator is ',' and one empty column
    // name is counted.
    const char separator = table_separator(header);
    std::vector<std::string_view> names;
    // Splits the header on the separator and trims each name, so "a, b ,c" gives "a", "b", "c";
    // quotes are not interpreted.
    for (std::string_view rest = header;;) {
        std::size_t end = rest.find(separator);
        names.push_back(text::trim(rest.substr(0, end)));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // The text shown is the BOM-stripped input, blank lines included, cut to max_extracted_chars
    // characters.
    return fmt::format(fmt::runtime(table_summary_template), rows, names.size(), fmt::join(names, ", "),
                       text::cut_chars(table, max_extracted_chars));
}

}  // namespace brisken
