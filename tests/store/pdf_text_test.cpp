/*
 * Exercises the document text readers: the threshold for usable extracted text, PDF reading that
 * falls back from a page reader to pdftotext and, when those give too little, to stream scraping
 * or OCR before settling on a fixed sentence, and image OCR through tesseract. Program lookup and
 * running are checked here too, since those readers depend on them. ScopedProgramPath redirects a
 * program name to another path, often a missing one, so a test can force a given step to be
 * skipped. The FakeTesseract fixture swaps tesseract for a shell script that records its
 * arguments, so the tests can check the language choice and how output is trimmed and capped.
 */
#include "store/pdf_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_fixtures.h"
#include "platform/proc.h"
#include "platform/system/ocr.h"
#include "platform/system/programs.h"
#include "store/documents.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

namespace fsys = std::filesystem;

fsys::path fixture(std::string_view name) { return test::document_fixtures() / name; }

bool folder_is_empty(const fsys::path& folder) { return fsys::is_empty(folder); }

// On the cases below, 15 letters fail and 16 pass, and spaces, tabs, line feeds and Unicode spaces
// are not counted. So "abcd efgh ijkl mnop" passes on its 16 letters, sixteen accented letters
// pass too, and the empty string fails.
TEST(IsUsableText, needs_sixteen_characters_that_are_not_white_space) {
    struct Case {
        std::string text;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"abcdefghijklmno", false},
        {"abcdefghijklmnop", true},
        {"  abcd efgh\n ijkl\tmno  ", false},
        {"abcd efgh ijkl mnop", true},
        // No-break and ideographic spaces are white space too.
        {"abcd\u00A0efgh\u3000ijkl\u2003mno", false},
        {"éèêëàâäôöûüçîïÿœ", true},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_usable_text(c.text), c.usable) << c.text;
}

TEST(ReadPdfText, reads_the_text_layer_page_by_page) {
    // The page reader puts a "--- Page N ---" header before each page and a blank line between
    // pages; the expected string shows both pages of the fixture.
    EXPECT_EQ(read_pdf_text(fixture("texte.pdf")),
              "--- Page 1 ---\nRapport annuel 2024\nLe chiffre progresse.\n\n--- Page 2 ---\nDeuxième page du rapport");
    // read_document returns the same text as a success, whatever the extension's case.
    test::ScratchDir dir;
    // The copy has an upper-case extension, so read_document has to match the suffix without
    // regard to case to reach the PDF reader.
    fsys::copy_file(fixture("texte.pdf"), dir / "RAPPORT.PDF");
    auto text = read_document(dir / "RAPPORT.PDF");
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->starts_with("--- Page 1 ---\nRapport annuel 2024")) << *text;
}

TEST(ReadPdfText, falls_back_to_pdftotext_when_the_page_reader_cannot_run) {
    // Without python3 neither the page reader nor the scripts run; pdftotext alone reads the layout.
    test::ScratchDir dir;
    sys::ScopedProgramPath no_python("python3", dir / "absent");
    std::string text = read_pdf_text(fixture("texte.pdf"));
    // No "--- Page" header means the text came from pdftotext and not from the page reader.
    EXPECT_EQ(text.find("--- Page"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("Rapport annuel 2024")) << text;
    EXPECT_NE(text.find("Deuxième page du rapport"), std::string::npos) << text;
}

TEST(ReadPdfText, scrapes_the_streams_of_a_file_no_reader_understands) {
    test::ScratchDir dir;
    // With tesseract unfindable, OCR cannot supply the text, so the result must come from scraping
    // the file's compressed streams.
    sys::ScopedProgramPath no_tesseract("tesseract", dir / "absent");
    // Compressed stream strings with a letter are kept ("42" is not).
    EXPECT_EQ(read_pdf_text(fixture("flux.pdf")), "Bonjour tout le monde ceci vient du flux");
}

TEST(ReadPdfText, too_little_text_or_no_file_gives_the_closing_sentence) {
    test::ScratchDir dir;
    // tesseract is made unfindable here too, so no OCR step can rescue the short file.
    sys::ScopedProgramPath no_tesseract("tesseract", dir / "absent");
    // Fifteen visible characters are not enough for any step.
    EXPECT_EQ(read_pdf_text(fixture("court.pdf")), "PDF détecté (document probablement scanné sans texte reconnu).");
    // A file that does not exist gives the same closing sentence instead of an error.
    EXPECT_EQ(read_pdf_text(dir / "absent.pdf"), "PDF détecté (document probablement scanné sans texte reconnu).");
    // read_document wraps that sentence as a success value, so callers see no failure for a
    // missing PDF.
    auto text = read_document(dir / "absent.pdf");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "PDF détecté (document probablement scanné sans texte reconnu).");
}

TEST(ReadPdfText, leaves_no_temporary_folder_behind) {
    const fsys::path text = fixture("texte.pdf"), short_text = fixture("court.pdf");  // before TMPDIR moves
    test::ScratchDir temp;
    // The readers' temporary folders are expected under TMPDIR. An empty scratch folder after both
    // calls shows that the full-text path and the short-text path each remove what they made.
    test::ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
    read_pdf_text(text);
    read_pdf_text(short_text);
    EXPECT_TRUE(folder_is_empty(temp.path()));
}

// PATH here has an empty entry at each end and one in the middle. Lookup still finds programs in
// "premier" first, and it passes over a directory bearing the program's name to reach "second".
TEST(FindSystemProgram, looks_in_the_usual_folders_then_the_search_path) {
    test::ScratchDir dir;
    const fsys::path first = test::write_program(dir / "premier" / "brisken-outil", "#!/bin/sh\n");
    const fsys::path second = test::write_program(dir / "second" / "brisken-outil", "#!/bin/sh\n");
    test::write_program(dir / "second" / "brisken-seul", "#!/bin/sh\n");
    fsys::create_directories(dir / "premier" / "brisken-seul");  // a folder is not a program
    const std::string path = ":" + (dir / "premier").string() + "::" + (dir / "second").string() + ":";
    test::ScopedEnv search_path("PATH", path.c_str());

    EXPECT_EQ(sys::find_system_program("brisken-outil"), first);
    EXPECT_EQ(sys::find_system_program("brisken-seul"), dir / "second" / "brisken-seul");
    EXPECT_EQ(sys::find_system_program("brisken-introuvable"), std::nullopt);
    // /usr/bin comes before the search path.
    test::write_program(dir / "premier" / "sh", "#!/bin/sh\n");
    // This expectation relies on /usr/bin/sh existing on the machine running the test.
    EXPECT_EQ(sys::find_system_program("sh"), fsys::path("/usr/bin/sh"));
    {
        // An override wins over both the usual folders and PATH. An override to a missing path
        // yields nullopt rather than falling back to PATH, and leaving the block restores the
        // plain lookup.
        sys::ScopedProgramPath moved("brisken-outil", second);
        EXPECT_EQ(sys::find_system_program("brisken-outil"), second);
        sys::ScopedProgramPath missing("brisken-outil", dir / "absent");
        EXPECT_EQ(sys::find_system_program("brisken-outil"), std::nullopt);
    }
    EXPECT_EQ(sys::find_system_program("brisken-outil"), first);
    // With PATH unset, a program outside the usual folders cannot be found.
    test::ScopedEnv no_path("PATH", nullptr);
    EXPECT_EQ(sys::find_system_program("brisken-outil"), std::nullopt);
}

TEST(RunProgram, keeps_the_first_bytes_of_each_stream_and_drains_the_rest) {
    // Far more than a pipe holds on each stream: a child blocked on a full pipe would never end.
    proc::Command command{.program = "/bin/sh",
                          .args = {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero | tr '\\0' e >&2; exit 4"}};
    // The limits are 1000 bytes of standard output and 10 of standard error. The child writes
    // 300000 zero bytes and 200000 'e' bytes; the rest is read and dropped so the child reaches
    // its exit 4, which does not count as a clean exit.
    auto run = sys::run_program(command, 1000, 10);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->out, std::string(1000, '\0'));
    EXPECT_EQ(run->err, std::string(10, 'e'));
    EXPECT_FALSE(sys::exited_cleanly(run->status));
    EXPECT_EQ(proc::exit_code(run->status), 4);

    // A program that cannot be started gives an error value with a non-empty message, not a run
    // with a status.
    auto missing = sys::run_program({.program = "/nonexistent/brisken-program"}, 10, 10);
    ASSERT_FALSE(missing.has_value());
    EXPECT_FALSE(missing.error().empty());
}

// Only a relative path whose first character is '-' gets a "./" prefix. An absolute path, or a
// relative one where the dash starts a later component, is passed unchanged.
TEST(PathArgument, keeps_a_relative_path_from_reading_as_an_option) {
    EXPECT_EQ(sys::path_argument("-rapport.pdf"), "./-rapport.pdf");
    EXPECT_EQ(sys::path_argument("--help"), "./--help");
    EXPECT_EQ(sys::path_argument("/tmp/-rapport.pdf"), "/tmp/-rapport.pdf");
    EXPECT_EQ(sys::path_argument("dossier/-a.pdf"), "dossier/-a.pdf");
}

// tesseract speaks through --list-langs and its "stdout" output base; a fake
// one shows the language choice that the installed data decides.
class FakeTesseract : public ::testing::Test {
protected:
    // The script answers --list-langs with a header line followed by `languages`, whose \n
    // sequences printf turns into line feeds. Any other call writes its arguments one per line to
    // the "args" file, prints `recognised` and exits with `status`.
    fsys::path install(std::string_view languages, std::string_view recognised, int status = 0) {
        std::string script = "#!/bin/sh\n"
                             "if [ \"$1\" = --list-langs ]; then\n"
                             "  printf 'List of available languages in \"/usr/share/tessdata/\" (2):\\n" +
                             std::string(languages) +
                             "'\n  exit 0\nfi\n"
                             "printf '%s\\n' \"$@\" > '" + (m_dir / "args").string() + "'\n"
                             "printf '" + std::string(recognised) + "'\n"
                             "exit " + std::to_string(status) + "\n";
        fsys::path program = test::write_program(m_dir / "tesseract", script);
        // emplace destroys any earlier override before making the new one, so a second install in
        // the same test replaces the first.
        m_override.emplace("tesseract", program);
        return program;
    }
    std::string arguments() const { return m_dir.read("args"); }

    test::ScratchDir m_dir;
    // Held in an optional so install can create and replace the override after the fixture is
    // built. Members are destroyed in reverse order, so it is released before m_dir.
    std::optional<sys::ScopedProgramPath> m_override;
};

TEST_F(FakeTesseract, recognises_in_french_and_english_when_french_is_installed) {
    fsys::path image = m_dir.write("photo.png", "png");
    // The listed "fra " has a trailing space and still counts as French. The surrounding spaces,
    // line feed and form feed of the output are trimmed away.
    install("eng\\nfra \\nosd\\n", "  Bonjour le monde  \\n\\f");
    EXPECT_EQ(ocr_image_text(image), "Bonjour le monde");
    // tesseract gets, in this order, the image, the output base stdout, -l fra+eng and page
    // segmentation mode 6.
    EXPECT_EQ(arguments(), image.string() + "\nstdout\n-l\nfra+eng\n--psm\n6\n");
    // read_document puts a fixed heading and a blank line before the recognised text.
    EXPECT_EQ(read_document(image), "Texte extrait par OCR de l'image :\n\nBonjour le monde");
}

TEST_F(FakeTesseract, recognises_in_english_alone_without_french_data) {
    // "francais" is not the name fra, so English alone is used.
    install("eng\\nfrancais\\nosd\\n", "Hello");
    EXPECT_EQ(ocr_image_text(m_dir.write("scan.tiff", "tiff")), "Hello");
    EXPECT_NE(arguments().find("\n-l\neng\n"), std::string::npos) << arguments();
    // A tesseract path that does not exist still yields "eng" as the language.
    EXPECT_EQ(sys::tesseract_language(m_dir / "absent"), "eng");
}

TEST_F(FakeTesseract, nothing_recognised_gives_the_image_sentence) {
    const std::string no_text = "Image détectée (aucun texte reconnu par OCR).";
    // Output made only of white space and a form feed counts as nothing recognised.
    install("eng\\n", " \\n\\f\\n");
    // The upper-case JPG extension still routes read_document to OCR.
    fsys::path image = m_dir.write("vide.JPG", "jpg");
    EXPECT_EQ(ocr_image_text(image), std::nullopt);
    EXPECT_EQ(read_document(image), no_text);

    // A non-zero exit discards whatever text tesseract printed.
    install("eng\\n", "texte partiel", 1);
    EXPECT_EQ(ocr_image_text(image), std::nullopt);
    EXPECT_EQ(read_document(image), no_text);

    // With tesseract unfindable, read_document gives the same sentence rather than an error.
    sys::ScopedProgramPath missing("tesseract", m_dir / "absent");
    EXPECT_EQ(read_document(image), no_text);
}

TEST_F(FakeTesseract, recognised_text_is_cut_at_forty_thousand_characters) {
    fsys::path image = m_dir.write("long.png", "png");
    std::string long_text;
    for (int i = 0; i < 45'000; ++i) long_text += "é";
    install("eng\\n", long_text);
    auto text = ocr_image_text(image);
    ASSERT_TRUE(text.has_value());
    // Each "é" is two UTF-8 bytes, so 45000 of them make 90000 bytes. The cap keeps 40000
    // characters, which are the first 80000 bytes, and the cut does not split a character.
    EXPECT_EQ(*text, long_text.substr(0, 80'000));
}

}  // namespace
}  // namespace brisken
