/*
 * Builds the commands of the OCR chain: an isolated python3 run of an embedded script that reads a
 * PDF, and tesseract runs limited to one thread. The script takes each page's text from pdftotext.
 * It renders pages with too little text through pdftoppm and recognises them with tesseract, then
 * prints labelled page blocks capped at 40000 characters. tesseract_language asks tesseract which
 * languages it has, so the chain can choose French plus English or English alone.
 */
#include "platform/system/ocr.h"

#include <string_view>

#include "platform/system/programs.h"
#include "platform/text.h"

namespace brisken::sys {
namespace {

// Arguments: the PDF, the folder for page images, then the paths of pdftotext,
// pdfinfo, pdftoppm and tesseract (empty when missing).
constexpr std::string_view pdf_pages_script = R"py(import ctypes, os, re, signal, subprocess, sys, time

pdf, work, pdftotext, pdfinfo, pdftoppm, tesseract = sys.argv[1:7]
MAX_PAGES, MAX_OCR_PAGES, MAX_CHARS = 40, 10, 40000
# Ends on its own before the caller's 45-second limit, so no program it started
# is left behind writing into the page folder.
deadline = time.monotonic() + 40
# One thread per recognition: tesseract's OpenMP threads crawl when several
# recognitions share the processors.
ocr_environment = dict(os.environ, OMP_THREAD_LIMIT="1")
libc = ctypes.CDLL(None, use_errno=True)

def die_with_parent():
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG

def run(args, env=None):
    try:
        return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              env=env, preexec_fn=die_with_parent, timeout=max(0.1, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        sys.exit(1)

def longer_sides():
    sides = {}
    if pdfinfo:
        info = run([pdfinfo, "-f", "1", "-l", str(MAX_PAGES), pdf]).stdout.decode("utf-8", "replace")
        for number, width, height in re.findall(r"^Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+)", info, re.M):
            sides[int(number)] = max(float(width), float(height))
    return sides

def language():
    listed = run([tesseract, "--list-langs"], ocr_environment).stdout.decode("utf-8", "replace").splitlines()
    return "fra+eng" if "fra" in (line.strip() for line in listed) else "eng"

def recognise(number, side, lang):
    # About 2000 pixels on the longer side, at most 2.5 times the page box and
    # at least 600 pixels.
    scale = max(1.0, min(2000.0 / side, 2.5)) if side > 0 else 1.0
    longest = max(600, round(side * scale)) if side > 0 else 2000
    prefix = os.path.join(work, "page-%d" % number)
    image = prefix + ".png"
    try:
        shown = run([pdftoppm, "-f", str(number), "-l", str(number), "-png", "-scale-to", str(longest),
                     "-singlefile", pdf, prefix])
        if shown.returncode != 0 or not os.path.isfile(image):
            return ""
        seen = run([tesseract, image, "stdout", "-l", lang], ocr_environment)
        return seen.stdout.decode("utf-8", "replace").strip() if seen.returncode == 0 else ""
    finally:
        if os.path.exists(image):
            os.remove(image)

listing = run([pdftotext, "-l", str(MAX_PAGES), pdf, "-"])
if listing.returncode != 0:
    sys.exit(1)
text = listing.stdout.decode("utf-8", "replace")
pages = text.split("\f")
if text.endswith("\f"):
    pages.pop()
can_recognise = bool(pdftoppm and tesseract)
blocks, sent, sides, lang = [], 0, None, None
for number, own in enumerate(pages[:MAX_PAGES], 1):
    own = own.strip()
    if len("".join(own.split())) > 10:
        blocks.append("--- Page %d ---\n%s" % (number, own))
        continue
    if can_recognise and sent < MAX_OCR_PAGES:
        sent += 1
        if sides is None:
            sides, lang = longer_sides(), language()
        seen = recognise(number, sides.get(number, 0.0), lang)
        if seen:
            blocks.append("--- Page %d (OCR) ---\n%s" % (number, seen))
            continue
    if own:
        blocks.append("--- Page %d ---\n%s" % (number, own))
sys.stdout.buffer.write("\n\n".join(blocks)[:MAX_CHARS].encode("utf-8", "replace"))
)py";

// A missing tool becomes an empty argument. The script tests these arguments for emptiness:
// without pdfinfo pages render at 2000 pixels, and without pdftoppm or tesseract nothing is
// recognised.
std::string found(std::string_view name) {
    auto path = find_system_program(name);
    return path ? path->string() : std::string();
}

}  // namespace

// The six arguments after the script fill pdf, work, pdftotext, pdfinfo, pdftoppm and tesseract,
// in that order. In the script a page keeps its own text when it has more than 10 non-whitespace
// characters; a page reading only "Page 3" (5 characters) goes to recognition instead, while the
// ten-page budget lasts. path_argument keeps a PDF named "-x.pdf" from being read as an option by
// the tools.
std::optional<proc::Command> pdf_pages_command(const std::filesystem::path& pdf, const std::filesystem::path& work_dir) {
    std::string pdftotext = found("pdftotext");
    if (pdftotext.empty()) return std::nullopt;
    proc::Command command;
    command.program = program_path("python3", "/usr/bin/python3").string();
    command.args = {"-I", "-c", std::string(pdf_pages_script), path_argument(pdf), work_dir.string(),
                    pdftotext, found("pdfinfo"), found("pdftoppm"), found("tesseract")};
    return command;
}

// Only the program and the one-thread environment entry are set; callers add their own arguments.
proc::Command tesseract_command(const std::filesystem::path& tesseract) {
    proc::Command command;
    command.program = tesseract.string();
    command.env["OMP_THREAD_LIMIT"] = "1";
    return command;
}

// Reads at most 64 KiB of the listing and 16 KiB of errors. The exit status is not examined:
// whatever was printed is scanned. Each line is trimmed and compared whole, so "fra" matches but
// "frk" or "fra_vert" do not.
std::string tesseract_language(const std::filesystem::path& tesseract) {
    proc::Command command = tesseract_command(tesseract);
    command.args = {"--list-langs"};
    auto listed = run_program(std::move(command), 64 * 1024, 16 * 1024);
    if (!listed) return "eng";
    const std::string out = text::decode_lossy(listed->out);
    std::string_view rest = out;
    while (!rest.empty()) {
        // The last line may lack a newline: end is then npos, substr takes the rest, and the loop
        // stops after checking it.
        std::size_t end = rest.find('\n');
        if (text::trim(rest.substr(0, end)) == "fra") return "fra+eng";
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return "eng";
}

}  // namespace brisken::sys
