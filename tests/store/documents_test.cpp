/*
 * Checks the document reader from the outside. read_text_file accepts only UTF-8 files up to one
 * million bytes and returns fixed French messages otherwise. read_document picks a converter by
 * extension and sometimes by content, and summarize_csv_table heads a table with its row and
 * column counts. Converted documents come from the shared fixture folder built once per process,
 * and everything else is written into a fresh ScratchDir per test. Two tests change the process
 * working folder and put it back before asserting.
 */
#include "store/documents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "document_fixtures.h"
#include "platform/fs.h"
#include "platform/system/programs.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

namespace fsys = std::filesystem;

// Both messages are compared in full, and read_document gives the same ones for any extension read
// as plain text.
const std::string too_large = "Ce fichier dépasse 1 Mo. Ouvrez-le dans votre éditeur habituel.";
const std::string not_text = "Ce fichier ne contient pas du texte UTF-8 lisible.";

TEST(ReadTextFile, reads_utf8_files_up_to_one_megabyte_unchanged) {
    test::ScratchDir dir;
    // The last case is 999,998 bytes of 'a' plus the two-byte é, 1,000,000 bytes in all, so the
    // limit is counted in bytes and a file ending exactly there must pass whole.
    const std::vector<std::string> contents = {
        "",
        "  Été, ligne 1\r\nligne 2\n\n",
        std::string(1'000'000, 'a'),
        std::string(999'998, 'a') + "\xC3\xA9",  // ends exactly at the limit on a two-byte character
    };
    // The empty file must read as an empty string, not as an error.
    for (const std::string& content : contents) {
        auto read = read_text_file(dir.write("f.txt", content));
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, content);
    }
}

TEST(ReadTextFile, refuses_what_is_not_a_small_utf8_file) {
    test::ScratchDir dir;
    fsys::path fifo = dir / "tube";
    // The pipe never gets a writer, so a plain blocking open for reading would not return.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        fsys::path path;
        std::string error;
    };
    // Each case must fail with its exact message: 1,000,001 bytes is one over the limit and gives
    // too_large, while bad UTF-8, a folder, a pipe and an endless device all give not_text.
    const std::vector<Case> cases = {
        {"one byte over the limit", dir.write("big.txt", std::string(1'000'001, 'a')), too_large},
        {"a single invalid byte", dir.write("latin1.txt", "caf\xE9 cr\xE8me"), not_text},
        {"a cut character at the end", dir.write("cut.txt", "abc\xC3"), not_text},
        {"a folder", dir.path(), not_text},
        // Neither may block nor read without end.
        {"a named pipe without writer", fifo, not_text},
        {"a device that never ends", "/dev/zero", not_text},
    };
    for (const Case& c : cases) {
        auto read = read_text_file(c.path);
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error(), c.error) << c.name;
    }
}

TEST(ReadTextFile, a_missing_file_gives_the_system_error_text) {
    test::ScratchDir dir;
    auto read = read_text_file(dir / "absent.txt");
    ASSERT_FALSE(read.has_value());
    // The error must be non-empty and must not be one of the fixed messages, which all start with
    // Ce fichier, so a missing file reports the system's own text.
    EXPECT_EQ(read.error().find("Ce fichier"), std::string::npos);
    EXPECT_FALSE(read.error().empty());
}

TEST(ReadTextFile, follows_symbolic_links) {
    test::ScratchDir dir;
    dir.write("vrai.txt", "contenu");
    // The link points at vrai.txt, so the target's contents are expected, not anything about the
    // link itself.
    fsys::create_symlink(dir / "vrai.txt", dir / "lien.txt");
    auto read = read_text_file(dir / "lien.txt");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, "contenu");
}


// --- read_document ----------------------------------------------------------

const std::string word_unreadable = "Format de document non lisible par textutil.";

fsys::path fixture(std::string_view name) { return test::document_fixtures() / name; }

TEST(ReadDocument, converts_word_rtf_and_opendocument_files_to_text) {
    test::ScratchDir dir;
    // The upper-case copy checks that the extension is matched whatever its case; both paths
    // expect the same text.
    fsys::copy_file(fixture("lettre.docx"), dir / "COPIE.DOCX");
    struct Case {
        fsys::path path;
        std::string text;
    };
    const std::string docx_text =
        "Objet : réunion annuelle\nBonjour à tous\tfin\nAvant\naprès\nNom\tÂge\nZoé\t31\nSigné : l’équipe\n";
    const std::vector<Case> cases = {
        {fixture("lettre.docx"), docx_text},
        {dir / "COPIE.DOCX", docx_text},
        {fixture("lettre.odt"), "Compte rendu\nPrésents :   Léa\tet Marc.\nFin de ligne\nPremier point\nVille\tNîmes\nNote finale\n"},
        // Hidden destinations (fonts, colours, information) give no text; \uN escapes and
        // code-page bytes both become UTF-8.
        {fixture("lettre.rtf"), "Café crème brûlée\nL’été € 12\tfin\n"},
        {fixture("lettre.doc"), "Rapport Word 97\nLe café est prêt à l’heure.\n"},
    };
    for (const Case& c : cases) {
        auto text = read_document(c.path);
        ASSERT_TRUE(text.has_value()) << c.path << ": " << text.error();
        EXPECT_EQ(*text, c.text) << c.path;
    }
}

// Each file's extension names a different Word format from its content, so the reader must
// recognise RTF and OpenDocument from the bytes; the RTF result equals that of lettre.rtf.
TEST(ReadDocument, reads_word_files_by_their_content_not_their_name) {
    test::ScratchDir dir;
    fsys::copy_file(fixture("lettre.rtf"), dir / "vraiment-rtf.doc");
    fsys::copy_file(fixture("lettre.odt"), dir / "opendocument.docx");
    auto rtf = read_document(dir / "vraiment-rtf.doc");
    ASSERT_TRUE(rtf.has_value()) << rtf.error();
    EXPECT_EQ(*rtf, "Café crème brûlée\nL’été € 12\tfin\n");
    auto odt = read_document(dir / "opendocument.docx");
    ASSERT_TRUE(odt.has_value()) << odt.error();
    EXPECT_TRUE(odt->starts_with("Compte rendu\n")) << *odt;
}

TEST(ReadDocument, word_text_is_cut_at_forty_thousand_characters) {
    auto text = read_document(fixture("long.docx"));
    ASSERT_TRUE(text.has_value()) << text.error();
    // count_chars counts characters, not bytes: 40,000 é take 80,000 bytes, so a cut made in bytes
    // would leave only 20,000 characters.
    EXPECT_EQ(text::count_chars(*text), 40'000u);
    EXPECT_EQ(*text, [] {
        std::string expected;
        for (int i = 0; i < 40'000; ++i) expected += "é";
        return expected;
    }());
}

TEST(ReadDocument, word_files_that_cannot_be_read_give_the_converter_error) {
    test::ScratchDir dir;
    // All four, the absent file included, give the same fixed message, unlike the missing .csv
    // case below, which gives the system error.
    const std::vector<fsys::path> unreadable = {
        dir / "absent.docx",
        dir.write("texte.rtf", "pas du RTF"),
        dir.write("faux.doc", "pas un document Word"),
        dir.write("archive.odt", "PK\x03\x04 tronqué"),
    };
    for (const fsys::path& path : unreadable) {
        auto text = read_document(path);
        ASSERT_FALSE(text.has_value()) << path;
        EXPECT_EQ(text.error(), word_unreadable) << path;
    }
}

TEST(ReadDocument, a_converter_that_cannot_start_names_the_system_error) {
    test::ScratchDir dir;
    // Both programs point at a path that does not exist, so whichever one a format uses fails to
    // start.
    sys::ScopedProgramPath no_python("python3", dir / "absent" / "python3");
    sys::ScopedProgramPath no_catdoc("catdoc", dir / "absent" / "catdoc");
    const std::string word_prefix = "Impossible de lire le document Word/RTF : ";
    const std::string excel_prefix = "Impossible d’extraire le fichier Excel : ";
    struct Case {
        fsys::path path;
        std::string prefix;
    };
    for (const Case& c : std::vector<Case>{{fixture("lettre.docx"), word_prefix},
                                           {fixture("lettre.doc"), word_prefix},
                                           {fixture("comptes.xlsx"), excel_prefix}}) {
        auto text = read_document(c.path);
        ASSERT_FALSE(text.has_value()) << c.path;
        EXPECT_TRUE(text.error().starts_with(c.prefix)) << text.error();
        // The message must carry some system text after the prefix, hence the length check.
        EXPECT_GT(text.error().size(), c.prefix.size()) << text.error();
    }
}

TEST(ReadDocument, prints_every_sheet_of_a_workbook_in_member_name_order) {
    // sheet10 sorts before sheet2; a shared-string index outside the table is
    // printed as it is; cells without a value are skipped and a row with only
    // empty values is left out.
    auto text = read_document(fixture("comptes.xlsx"));
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text,
              "--- Feuille 1 ---\n"
              "Produit | Prix\n"
              "Café moulu | 4.5 | promo\n"
              "9 | 7\n"
              "--- Feuille 2 ---\n"
              "10 | dix\n"
              "--- Feuille 3 ---\n"
              "Deuxième feuille\n");

    auto empty = read_document(fixture("vide.xlsx"));
    ASSERT_TRUE(empty.has_value()) << empty.error();
    // A workbook whose sheets give no rows still prints one heading per sheet.
    EXPECT_EQ(*empty, "--- Feuille 1 ---\n--- Feuille 2 ---\n");
}

TEST(ReadDocument, a_workbook_that_is_not_an_archive_gives_the_script_error) {
    test::ScratchDir dir;
    auto text = read_document(dir.write("faux.xlsx", "ceci n'est pas un classeur"));
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(text.error().ends_with("zipfile.BadZipFile: File is not a zip file")) << text.error();
    // Trimming must change nothing, so the script's error output is passed on without leading or
    // trailing whitespace.
    EXPECT_EQ(text.error(), std::string(text::trim(text.error())));
}

// The converters run in the caller's working folder, which for the agent is the
// project: a module file there must not replace the standard library's.
TEST(ReadDocument, module_files_in_the_working_folder_are_not_imported) {
    test::ScratchDir project;
    for (const char* module : {"zipfile.py", "re.py", "xml.py"})
        project.write(module, "raise SystemExit('module du projet importé')\n");
    const fsys::path before = fsys::current_path();
    // The working folder belongs to the whole process, so it is put back before any assertion can
    // end the test early.
    fsys::current_path(project.path());
    auto workbook = read_document(fixture("comptes.xlsx"));
    auto letter = read_document(fixture("lettre.docx"));
    fsys::current_path(before);
    ASSERT_TRUE(workbook.has_value()) << workbook.error();
    EXPECT_TRUE(workbook->starts_with("--- Feuille 1 ---\nProduit | Prix\n")) << *workbook;
    ASSERT_TRUE(letter.has_value()) << letter.error();
    EXPECT_TRUE(letter->starts_with("Objet : réunion annuelle\n")) << *letter;
}

TEST(ReadDocument, a_relative_name_that_starts_with_a_dash_is_read_as_a_file) {
    test::ScratchDir dir;
    // Names starting with a dash could be taken as options by a converter; reading them by bare
    // relative name from inside the folder checks they are passed as files.
    fsys::copy_file(fixture("lettre.doc"), dir / "-lettre.doc");
    fsys::copy_file(fixture("texte.pdf"), dir / "-texte.pdf");
    const fsys::path before = fsys::current_path();
    fsys::current_path(dir.path());
    auto word = read_document("-lettre.doc");
    auto pdf = read_document("-texte.pdf");
    fsys::current_path(before);
    EXPECT_EQ(word, "Rapport Word 97\nLe café est prêt à l’heure.\n");
    ASSERT_TRUE(pdf.has_value());
    EXPECT_TRUE(pdf->starts_with("--- Page 1 ---\nRapport annuel 2024")) << *pdf;
}

TEST(ReadDocument, other_extensions_are_read_as_text_files) {
    test::ScratchDir dir;
    struct Case {
        fsys::path path;
        std::expected<std::string, std::string> result;
    };
    // The pptx and xls cases get no converter here, so their binary bytes fail the UTF-8 check,
    // and a .log past the limit is refused like any text file.
    const std::vector<Case> cases = {
        {dir.write("notes.md", "# Titre\n"), "# Titre\n"},
        {dir.write("LISEZMOI", "sans extension"), "sans extension"},
        // A hidden file named after an extension has none.
        {dir.write(".csv", "a;b\n1;2\n"), "a;b\n1;2\n"},
        {dir.write("diapos.pptx", "PK\x03\x04\xff\xfe binaire"), std::unexpected(not_text)},
        {dir.write("ancien.xls", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), std::unexpected(not_text)},
        {dir.write("gros.log", std::string(1'000'001, 'x')), std::unexpected(too_large)},
    };
    for (const Case& c : cases) EXPECT_EQ(read_document(c.path), c.result) << c.path;
}

TEST(ReadDocument, tables_are_summarised_whatever_the_case_of_their_extension) {
    test::ScratchDir dir;
    const std::string table = "Nom;Ville\nLéa;Nîmes\n";
    // One data row is counted because the header is left out, and the table follows unchanged
    // after a blank line.
    const std::string summary =
        "Tableau : 1 lignes de données (en-tête non comprise), 2 colonnes : Nom, Ville.\n\n" + table;
    // Upper-case .CSV and .tsv take the same path as .csv.
    for (const char* name : {"a.csv", "B.CSV", "c.tsv"}) EXPECT_EQ(read_document(dir.write(name, table)), summary) << name;

    // A missing table gives the system text for ENOENT rather than a fixed message, and invalid
    // UTF-8 is refused before any summary.
    auto missing = read_document(dir / "absent.csv");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), fs::error_text(ENOENT));
    EXPECT_EQ(read_document(dir.write("latin1.csv", "caf\xE9;prix\n")), std::unexpected(not_text));
}

TEST(SummarizeCsvTable, counts_rows_and_columns_and_keeps_the_text) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        std::string table;
        std::string summary;
    };
    // The separator is chosen from the header line by count: in a;b;c\td two semicolons beat one
    // tab, while a tie goes to the comma over the semicolon and to the tab over the semicolon.
    // Blank lines are not counted as rows, byte-order marks are removed from the kept text too,
    // names are trimmed of spaces, and an empty table still reports one column with an empty name.
    const std::vector<Case> cases = {
        {"byte-order mark, semicolons and an empty line", bom + "Nom;Âge;Ville\n\nLéa;31;Nîmes\nMarc;40;Lyon\n",
         "Tableau : 2 lignes de données (en-tête non comprise), 3 colonnes : Nom, Âge, Ville.\n\n"
         "Nom;Âge;Ville\n\nLéa;31;Nîmes\nMarc;40;Lyon\n"},
        {"every leading mark is dropped", bom + bom + "x,y\n1,2", "Tableau : 1 lignes de données (en-tête non comprise), 2 colonnes : x, y.\n\nx,y\n1,2"},
        {"a tie goes to the comma", "a;b,c\n", "Tableau : 0 lignes de données (en-tête non comprise), 2 colonnes : a;b, c.\n\na;b,c\n"},
        {"tabs beat semicolons", "a\tb\tc;d;e\n1\t2\t3\n",
         "Tableau : 1 lignes de données (en-tête non comprise), 3 colonnes : a, b, c;d;e.\n\na\tb\tc;d;e\n1\t2\t3\n"},
        {"semicolons beat tabs", "a;b;c\td\n", "Tableau : 0 lignes de données (en-tête non comprise), 3 colonnes : a, b, c\td.\n\na;b;c\td\n"},
        {"blank lines before the header, CRLF, spaces and empty names", "\r\n  \r\n nom , ,prix \r\n1,,2\r\n \r\n",
         "Tableau : 1 lignes de données (en-tête non comprise), 3 colonnes : nom, , prix.\n\n\r\n  \r\n nom , ,prix \r\n1,,2\r\n \r\n"},
        {"an empty table", "", "Tableau : 0 lignes de données (en-tête non comprise), 1 colonnes : .\n\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(summarize_csv_table(c.table), c.summary) << c.name;
}

TEST(SummarizeCsvTable, cuts_the_text_at_forty_thousand_characters) {
    std::string table = "a,b\n";
    while (text::count_chars(table) < 50'000) table += "é,ï\n";
    std::string summary = summarize_csv_table(table);
    // The loop stops at exactly 50,000 characters: 4 header characters plus 12,499 rows of 4
    // characters each. Rows are counted on the whole table, and only the text after the heading is
    // cut to 40,000 characters.
    const std::string head = "Tableau : 12499 lignes de données (en-tête non comprise), 2 colonnes : a, b.\n\n";
    ASSERT_TRUE(summary.starts_with(head)) << summary.substr(0, 200);
    EXPECT_EQ(summary.substr(head.size()), std::string(text::cut_chars(table, 40'000)));
}

}  // namespace
}  // namespace brisken
