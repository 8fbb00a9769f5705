// Recognition with the real tesseract and page rendering with the real poppler tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_fixtures.h"
#include "platform/proc.h"
#include "platform/system/programs.h"
#include "store/documents.h"
#include "store/pdf_text.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

namespace fsys = std::filesystem;

fsys::path fixture(std::string_view name) { return test::document_fixtures() / name; }

// Page images of the text PDF, rendered once per process: a PNG with text and
// grey pages for scanned PDFs.
class Scans : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new test::ScratchDir;
        test::run_or_fail("/usr/bin/pdftoppm", {"-png", "-r", "150", "-f", "1", "-l", "1", "-singlefile",
                                                fixture("texte.pdf").string(), (s_dir->path() / "texte").string()});
        test::run_or_fail("/usr/bin/pdftoppm",
                          {"-gray", "-r", "150", fixture("texte.pdf").string(), (s_dir->path() / "gris").string()});
    }
    static void TearDownTestSuite() { delete s_dir; }

    // A scanned PDF made of the grey pages named, in order.
    static fsys::path scanned_pdf(std::string_view name, const std::vector<std::string>& pages) {
        std::vector<std::string> args = {std::string(BRISKEN_TEST_DATA) + "/documents/make_fixtures.py", "scan",
                                         (s_dir->path() / name).string()};
        for (const std::string& page : pages) args.push_back((s_dir->path() / page).string());
        proc::Command command{.program = "/usr/bin/python3", .args = args};
        auto run = proc::run(command);
        EXPECT_TRUE(run && run->status == 0) << (run ? run->err : run.error());
        return s_dir->path() / name;
    }

    static inline test::ScratchDir* s_dir = nullptr;
};

TEST_F(Scans, an_image_with_text_is_recognised) {
    auto text = read_document(s_dir->path() / "texte.png");
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_TRUE(text->starts_with("Texte extrait par OCR de l'image :\n\nRapport annuel 2024\n")) << *text;
    EXPECT_NE(text->find("Le chiffre progresse."), std::string::npos) << *text;
}

TEST_F(Scans, an_image_without_text_says_so) {
    EXPECT_EQ(read_document(fixture("blanc.png")), "Image détectée (aucun texte reconnu par OCR).");
    EXPECT_EQ(ocr_image_text(fixture("blanc.png")), std::nullopt);
}

TEST_F(Scans, a_scanned_pdf_is_recognised_page_by_page) {
    std::string text = read_pdf_text(scanned_pdf("scan.pdf", {"gris-1.pgm", "gris-2.pgm"}));
    EXPECT_TRUE(text.starts_with("--- Page 1 (OCR) ---\nRapport annuel 2024\n")) << text;
    EXPECT_NE(text.find("\n\n--- Page 2 (OCR) ---\nDeuxi"), std::string::npos) << text;
    EXPECT_NE(text.find("page du rapport"), std::string::npos) << text;
}

TEST_F(Scans, at_most_ten_pages_of_a_scan_are_recognised) {
    std::vector<std::string> pages(10, "gris-2.pgm");
    pages.push_back("gris-1.pgm");
    std::string text = read_pdf_text(scanned_pdf("onze.pdf", pages));
    EXPECT_NE(text.find("--- Page 10 (OCR) ---\nDeuxi"), std::string::npos) << text;
    EXPECT_EQ(text.find("--- Page 11"), std::string::npos) << text;
    EXPECT_EQ(text.find("Rapport annuel"), std::string::npos) << text;
}

TEST_F(Scans, without_the_page_reader_the_page_images_are_recognised) {
    // No pdftotext: the page reader and pdftotext steps cannot run, so the
    // pdftoppm images go to tesseract one by one, in a folder removed afterwards.
    test::ScratchDir temp;
    test::ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
    sys::ScopedProgramPath no_pdftotext("pdftotext", temp.path() / "absent");
    std::string text = read_pdf_text(scanned_pdf("scan-images.pdf", {"gris-1.pgm", "gris-2.pgm"}));
    EXPECT_TRUE(text.starts_with("--- Page 1 (OCR) ---\nRapport annuel 2024\n")) << text;
    EXPECT_NE(text.find("\n\n--- Page 2 (OCR) ---\nDeuxi"), std::string::npos) << text;
    EXPECT_TRUE(fsys::is_empty(temp.path()));
}

}  // namespace
}  // namespace brisken
