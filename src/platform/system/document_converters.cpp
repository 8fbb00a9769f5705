/*
 * Turns a word-processing document into UTF-8 text by running an external converter through proc:
 * files that start with the compound-file signature go to catdoc, everything else to python3
 * running the embedded script. The script reads the whole file, treats it as RTF when it begins
 * with {\rtf after leading whitespace, otherwise opens it as a zip and uses word/document.xml for
 * docx or content.xml for odt, and writes the text to standard output. Standard output and
 * standard error are both capped through run_program.
 */
#include "platform/system/document_converters.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string_view>

namespace brisken::sys {
namespace {

// The textutil part: docx, odt and RTF to UTF-8 text. Exits with status 1 and
// a message on standard error for anything else.
constexpr std::string_view office_text_script = R"py(import re, sys, zipfile
import xml.etree.ElementTree as ET

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
TEXT = "{urn:oasis:names:tc:opendocument:xmlns:text:1.0}"
TABLE = "{urn:oasis:names:tc:opendocument:xmlns:table:1.0}"
OFFICE = "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}"

def docx_runs(node, out):
    for child in node:
        tag = child.tag
        if tag == W + "t":
            out.append(child.text or "")
        elif tag == W + "tab":
            out.append("\t")
        elif tag in (W + "br", W + "cr"):
            out.append("\n")
        elif tag == W + "noBreakHyphen":
            out.append("-")
        elif tag in (W + "p", W + "tbl"):
            pass
        else:
            docx_runs(child, out)

def docx_blocks(node, lines):
    for child in node:
        if child.tag == W + "p":
            out = []
            docx_runs(child, out)
            lines.append("".join(out))
        elif child.tag == W + "tbl":
            for row in child.iter(W + "tr"):
                cells = []
                for cell in row.findall(W + "tc"):
                    inner = []
                    docx_blocks(cell, inner)
                    cells.append(" ".join(t for t in inner if t))
                lines.append("\t".join(cells))
        else:
            docx_blocks(child, lines)

def docx_text(archive):
    root = ET.fromstring(archive.read("word/document.xml"))
    lines = []
    docx_blocks(root, lines)
    return "\n".join(lines) + "\n"

def odt_inline(node, out):
    if node.text:
        out.append(node.text)
    for child in node:
        tag = child.tag
        if tag == TEXT + "s":
            out.append(" " * int(child.get(TEXT + "c", "1")))
        elif tag == TEXT + "tab":
            out.append("\t")
        elif tag == TEXT + "line-break":
            out.append("\n")
        elif tag in (TEXT + "note", OFFICE + "annotation"):
            pass
        else:
            odt_inline(child, out)
        if child.tail:
            out.append(child.tail)

def odt_blocks(node, lines):
    for child in node:
        if child.tag in (TEXT + "p", TEXT + "h"):
            out = []
            odt_inline(child, out)
            lines.append("".join(out))
        elif child.tag == TABLE + "table-row":
            cells = []
            for cell in child.findall(TABLE + "table-cell"):
                inner = []
                odt_blocks(cell, inner)
                cells.append(" ".join(t for t in inner if t))
            lines.append("\t".join(cells))
        elif child.tag != OFFICE + "annotation":
            odt_blocks(child, lines)

def odt_text(archive):
    root = ET.fromstring(archive.read("content.xml"))
    body = root.find(OFFICE + "body")
    lines = []
    odt_blocks(body if body is not None else root, lines)
    return "\n".join(lines) + "\n"

RTF_TOKEN = re.compile(rb"\\([a-zA-Z]{1,32})(-?\d{1,10})? ?|\\'([0-9a-fA-F]{2})|\\(.)|([{}])|[\r\n]+|([^\\{}\r\n]+)", re.S)
RTF_SKIPPED = {b"fonttbl", b"colortbl", b"stylesheet", b"info", b"pict", b"object", b"header", b"headerl",
               b"headerr", b"headerf", b"footer", b"footerl", b"footerr", b"footerf", b"listtable",
               b"listoverridetable", b"revtbl", b"rsidtbl", b"generator", b"xmlnstbl", b"themedata",
               b"colorschememapping", b"datastore", b"latentstyles", b"fldinst", b"filetbl"}
RTF_CHARACTERS = {b"par": "\n", b"line": "\n", b"sect": "\n", b"page": "\n", b"row": "\n", b"tab": "\t",
                  b"cell": "\t", b"emdash": "\u2014", b"endash": "\u2013", b"bullet": "\u2022",
                  b"lquote": "\u2018", b"rquote": "\u2019", b"ldblquote": "\u201c", b"rdblquote": "\u201d",
                  b"emspace": "\u2003", b"enspace": "\u2002", b"qmspace": "\u2005"}
RTF_SYMBOLS = {b"~": "\u00a0", b"_": "\u2011", b"\\": "\\", b"{": "{", b"}": "}", b"\n": "\n", b"\r": "\n"}
RTF_CHARSETS = {b"mac": "mac_roman", b"pc": "cp437", b"pca": "cp850"}

def rtf_text(data):
    codec = "cp1252"
    out, pending = [], bytearray()
    skipping, uc, to_skip, stack = False, 1, 0, []
    pos = 0

    def flush():
        if pending:
            out.append(pending.decode(codec, "replace"))
            pending.clear()

    def emit(text):
        flush()
        if not skipping:
            out.append(text)

    while pos < len(data):
        match = RTF_TOKEN.match(data, pos)
        if match is None:  # a lone backslash at the very end
            break
        pos = match.end()
        word, arg, hexbyte, symbol, brace, plain = match.groups()
        if brace is not None:
            flush()
            if brace == b"{":
                stack.append((skipping, uc))
            elif stack:
                skipping, uc = stack.pop()
            to_skip = 0
        elif word == b"bin" and arg:
            pos += max(0, int(arg))
            to_skip = max(0, to_skip - 1)
        elif word == b"u" and arg:
            value = int(arg)
            emit(chr(value + 65536 if value < 0 else value))
            to_skip = uc
        elif to_skip and plain is None:
            to_skip -= 1
        elif word is not None:
            if word in RTF_SKIPPED:
                skipping = True
            elif word == b"ansicpg" and arg:
                codec = "cp" + arg.decode()
                try:
                    b"".decode(codec)
                except LookupError:
                    codec = "cp1252"
            elif word in RTF_CHARSETS:
                codec = RTF_CHARSETS[word]
            elif word == b"uc" and arg:
                uc = max(0, int(arg))
            elif word in RTF_CHARACTERS:
                emit(RTF_CHARACTERS[word])
        elif hexbyte is not None:
            if not skipping:
                pending.append(int(hexbyte, 16))
        elif symbol is not None:
            if symbol == b"*":
                skipping = True
            elif symbol in RTF_SYMBOLS:
                emit(RTF_SYMBOLS[symbol])
        elif plain is not None:
            count = min(to_skip, len(plain))
            plain, to_skip = plain[count:], to_skip - count
            if plain:
                emit(plain.decode(codec, "replace"))
    flush()
    # \\u escapes write UTF-16 halves; a pair becomes one character here.
    return "".join(out).encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")

def main(path):
    with open(path, "rb") as handle:
        data = handle.read()
    if data.lstrip().startswith(b"{\\rtf"):
        return rtf_text(data)
    if zipfile.is_zipfile(path):
        with zipfile.ZipFile(path) as archive:
            names = set(archive.namelist())
            if "word/document.xml" in names:
                return docx_text(archive)
            if "content.xml" in names:
                return odt_text(archive)
    sys.exit("format de document inconnu")

sys.stdout.buffer.write(main(sys.argv[1]).encode("utf-8", "replace"))
)py";

// Word 97-2003 files are OLE compound files.
bool is_compound_file(const std::filesystem::path& path) {
    // The first eight bytes a compound file starts with, compared whole and byte for byte.
    static constexpr std::array<unsigned char, 8> signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // O_NONBLOCK keeps open from hanging on a FIFO with no writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one; an open failure counts as not a compound file, which
    // sends the path to the Python script.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    std::array<unsigned char, 8> head{};
    // One read only: a file shorter than eight bytes, a short read or a read error all give false.
    ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    return got == static_cast<ssize_t>(head.size()) && head == signature;
}

}  // namespace

// out_cap goes to run_program with the command, next to the fixed err_cap.
std::expected<ProgramOutput, std::string> convert_document_to_text(const std::filesystem::path& path,
                                                                   std::size_t out_cap) {
    // 16 KiB of standard error is kept, a limit that does not depend on out_cap.
    constexpr std::size_t err_cap = 16 * 1024;
    proc::Command command;
    // The converter is chosen by content, not by file extension, so a renamed compound file still
    // reaches catdoc and an RTF or zip named .doc still reaches the script.
    if (is_compound_file(path)) {
        // -w: no wrapping of long lines; -d: UTF-8 whatever the locale.
        command.program = program_path("catdoc", "/usr/bin/catdoc").string();
        command.args = {"-w", "-d", "utf-8", path_argument(path)};
    } else {
        // Everything that is not a compound file comes here, plain text and unknown formats
        // included, and the script rejects those.
        command.program = program_path("python3", "/usr/bin/python3").string();
        command.args = {"-I", "-c", std::string(office_text_script), path.string()};
    }
    // Whatever run_program returns, output or error text, is passed back unchanged.
    return run_program(std::move(command), out_cap, err_cap);
}

}  // namespace brisken::sys
