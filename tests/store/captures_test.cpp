/*
 * Unit tests for the capture module, in the order it is used: clamping the height, checking the
 * HTML against its site folder, formatting the report and reading the marker lines back, escaping
 * file URLs, pruning the capture folder, post-processing images and launching the headless
 * browser. The launch tests install shell scripts under the program name chromium through
 * sys::ScopedProgramPath, so the arguments, exit statuses, timeouts and missing outputs can be
 * staged on demand.
 */
#include "store/captures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture_images.h"
#include "document_fixtures.h"
#include "platform/system/programs.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// An unset height means 2400. Anything below 600, negatives included, is raised to 600, and
// anything above 6000 is lowered to 6000, so 9000 gives 6000.
TEST(CaptureHeight, is_kept_between_600_and_6000_pixels) {
    EXPECT_EQ(capture_height(std::nullopt), 2400u);
    EXPECT_EQ(capture_height(100), 600u);
    EXPECT_EQ(capture_height(-5), 600u);
    EXPECT_EQ(capture_height(600), 600u);
    EXPECT_EQ(capture_height(1234), 1234u);
    EXPECT_EQ(capture_height(9000), 6000u);
}

TEST(CheckCaptureHtml, reports_the_issues_in_check_order) {
    test::ScratchDir site;
    // These are the files the cases refer to. "mon logo.png" is reached only through its %20
    // escape, and style.css also through an absolute path.
    site.write("images/logo.png", "png");
    site.write("style.css", "body{}");
    site.write("mon logo.png", "png");
    const std::string viewport = "Balise <meta name=\"viewport\"> absente : la page ne s'adaptera pas au mobile.";
    struct Case {
        const char* name;
        std::string html;
        std::vector<std::string> issues;
    };
    // Issues come in check order: viewport, title, h1 count, missing alt, then missing local
    // resources. An empty alt counts as present. A query such as ?v=2 and surrounding spaces are
    // stripped for the lookup, but the query stays in the message. In the src-before-href case,
    // the src targets a, a, c and the href targets b, a give a, c, b, a, so only neighbouring
    // repeats collapse.
    const std::vector<Case> cases = {
        {"a sound page",
         "<html><head><meta name=\"viewport\" content=\"width=device-width\"><title>T</title>"
         "<link href=\"style.css\" rel=stylesheet></head><body><h1>Un</h1><img src=\"images/logo.png?v=2\" alt=\"\"></body></html>",
         {}},
        {"viewport in single quotes and tags in capitals",
         "<META NAME='VIEWPORT'><TITLE>T</TITLE><H1>Un</H1><IMG SRC=\"absent.png\" ALT=\"x\">", {}},
        {"two headings, no title, an image without alt",
         "<meta name=\"viewport\"><h1>A</h1><h1>B</h1><img src=\"images/logo.png\">",
         {"Balise <title> absente.", "2 titres <h1> (un seul recommandé).", "1 image(s) sans attribut alt."}},
        {"no viewport comes first, then no heading",
         "<title>T</title><img src=\"data:image/png;base64,AA\"><img alt=\"a\" src=\"https://x/y.png\"/><img\nsrc=\"#top\">",
         {viewport, "Aucun titre <h1>.", "2 image(s) sans attribut alt."}},
        {"remote, generated and fragment targets are never looked up",
         "<meta name=\"viewport\"><title>T</title><h1>A</h1>"
         "<a href=\"//cdn/x.js\"></a><a href=\"http://a\"></a><a href=\"mailto:a@b\"></a><a href=\"tel:1\"></a>"
         "<a href=\"javascript:void(0)\"></a><img alt=\"\" src=\"{{ image }}\"><img alt=\"\" src=\"${logo}\"><a href=\" \"></a>",
         {}},
        {"a missing file is reported with its query",
         "<meta name=\"viewport\"><title>T</title><h1>A</h1><img alt=\"\" src=\" images/absent.png?v=2 \">",
         {"Ressource locale introuvable : images/absent.png?v=2"}},
        {"src before href; neighbours that repeat are reported once",
         "<meta name=\"viewport\"><title>T</title><h1>A</h1><a href=\"b.html\"></a>"
         "<img alt=\"\" src=\"a.png\"><img alt=\"\" src=\"a.png\"><img alt=\"\" src=\"c.png\"><a href=\"a.png\"></a>",
         {"Ressource locale introuvable : a.png", "Ressource locale introuvable : c.png",
          "Ressource locale introuvable : b.html", "Ressource locale introuvable : a.png"}},
        {"an escaped name is found under its real name",
         "<meta name=\"viewport\"><title>T</title><h1>A</h1><img alt=\"\" src=\"mon%20logo.png\"><a href=\"" +
             (site / "style.css").string() + "\"></a>",
         {}},
    };
    // Relative targets are looked up below site.path(), and the case name labels any failure.
    for (const Case& c : cases) EXPECT_EQ(check_capture_html(c.html, site.path()), c.issues) << c.name;
}

TEST(FormatCaptureReport, starts_with_the_two_markers) {
    // Fields in order: desktop path, mobile path, issues, mobile width.
    CaptureResult result{"/d/1-ordinateur.png", "/d/1-mobile.png", {}, 390};
    const std::string ready =
        "Captures prêtes : vue ordinateur (1440 px) et vue mobile (390 px). Les images te sont montrées dans le "
        "message suivant : examine-les (mise en page, débordements, textes coupés, contrastes, images manquantes, "
        "lisibilité mobile) et corrige ce qui ne va pas avec edit_file ou write_file, puis recapture pour vérifier.";
    // The two marker lines come first, one per image, then the instructions naming the mobile
    // width, then either the no-issue sentence or the issues as dash lines.
    EXPECT_EQ(format_capture_report(result),
              "[CAPTURE:/d/1-ordinateur.png]\n[CAPTURE:/d/1-mobile.png]\n" + ready +
                  "\nContrôles automatiques : aucun problème détecté dans le HTML.");
    result.issues = {"Balise <title> absente.", "Aucun titre <h1>."};
    result.mobile_width = 500;
    std::string report = format_capture_report(result);
    EXPECT_TRUE(report.ends_with("(500 px). Les images te sont montrées dans le message suivant : examine-les (mise en "
                                 "page, débordements, textes coupés, contrastes, images manquantes, lisibilité mobile) "
                                 "et corrige ce qui ne va pas avec edit_file ou write_file, puis recapture pour "
                                 "vérifier.\nContrôles automatiques :\n- Balise <title> absente.\n- Aucun titre <h1>."))
        << report;
    EXPECT_EQ(extract_capture_paths(report), (std::vector<std::string>{"/d/1-ordinateur.png", "/d/1-mobile.png"}));
}

TEST(ExtractCapturePaths, takes_whole_marker_lines_only) {
    // A line counts only when, after trimming the spaces around it and a trailing \r, it is
    // exactly one marker. Text before or after it, or a missing closing bracket, drops the line.
    // An empty path and spaces inside a path are kept.
    EXPECT_EQ(extract_capture_paths("  [CAPTURE:/tmp/a.png]  \r\nvoir [CAPTURE:/tmp/b.png]\n[CAPTURE:]\n"
                                    "[CAPTURE:/tmp/c d.png]\r\n[CAPTURE:/tmp/e.png] fin\n[CAPTURE:/tmp/f.png"),
              (std::vector<std::string>{"/tmp/a.png", "", "/tmp/c d.png"}));
    EXPECT_EQ(extract_capture_paths(""), std::vector<std::string>{});
    EXPECT_EQ(extract_capture_paths("[CAPTURE:/x.png]"), std::vector<std::string>{"/x.png"});
}

// Space, #, double quote, ? and % are percent-encoded, while / and = stay. Valid UTF-8 such as é
// passes unchanged, and an invalid byte such as 0xFF becomes the UTF-8 replacement character.
TEST(FileUrlFromPath, escapes_what_a_url_cannot_hold) {
    EXPECT_EQ(file_url_from_path("/projets/mon site/#1/index.html"), "file:///projets/mon%20site/%231/index.html");
    EXPECT_EQ(file_url_from_path("/a/\"q\"?x=1%/é.html"), "file:///a/%22q%22%3Fx=1%25/é.html");
    EXPECT_EQ(file_url_from_path(std::string("/a/\xff.html")), "file:///a/\xEF\xBF\xBD.html");
}

class CaptureFolder : public ::testing::Test {
protected:
    // Each file gets an explicit modification time, since pruning orders by time and ages by it.
    fsys::path add(std::string_view name, fsys::file_time_type modified) {
        fsys::path path = m_dir.write(name, "png");
        fsys::last_write_time(path, modified);
        return path;
    }
    std::set<std::string> names() const {
        std::set<std::string> names;
        for (const auto& entry : fsys::directory_iterator(m_dir.path())) names.insert(entry.path().filename().string());
        return names;
    }

    test::ScratchDir m_dir;
    const fsys::file_time_type m_now = fsys::file_time_type::clock::now();
};

TEST_F(CaptureFolder, keeps_the_98_newest_images) {
    std::vector<std::string> expected_kept;
    for (int i = 0; i < 120; ++i) {
        // Names and ages run in opposite directions: the order is by time, not by name.
        std::string name = std::to_string(1000 + i) + (i % 2 ? "-mobile.png" : "-ordinateur.png");
        add(name, m_now - std::chrono::minutes(i));
        // Keeping 98 of 120 drops the 22 oldest and leaves room for the two images a capture adds,
        // which is how the slow test ends at 100.
        if (i < 98) expected_kept.push_back(name);
    }
    prune_capture_files(m_dir.path(), m_now);
    EXPECT_EQ(names(), std::set<std::string>(expected_kept.begin(), expected_kept.end()));
}

// Only regular files named digits-ordinateur.png or digits-mobile.png are capture files. Other
// names, folders and symlinks are neither listed nor removed.
TEST_F(CaptureFolder, removes_images_older_than_thirty_days_and_nothing_else) {
    add("1-ordinateur.png", m_now - 31 * 24h);
    // Exactly 30 days old is kept, while two seconds more is removed, so only files strictly older
    // than 30 days go.
    add("2-mobile.png", m_now - 30 * 24h - 2s);
    add("3-mobile.png", m_now - 30 * 24h);
    add("4-mobile.png", m_now + 48h);  // dated in the future: young
    add("abc-mobile.png", m_now - 90 * 24h);
    add("-mobile.png", m_now - 90 * 24h);
    add("5-mobile.jpg", m_now - 90 * 24h);
    add("6-cadre-mobile.html", m_now - 90 * 24h);
    fsys::create_directory(m_dir / "7-ordinateur.png");
    fsys::create_symlink(m_dir / "abc-mobile.png", m_dir / "8-mobile.png");

    auto listed = list_capture_files(m_dir.path());
    std::set<std::string> listed_names;
    for (const CaptureFile& file : listed) listed_names.insert(file.path.filename().string());
    EXPECT_EQ(listed_names, (std::set<std::string>{"1-ordinateur.png", "2-mobile.png", "3-mobile.png", "4-mobile.png"}));

    prune_capture_files(m_dir.path(), m_now);
    EXPECT_EQ(names(), (std::set<std::string>{"3-mobile.png", "4-mobile.png", "abc-mobile.png", "-mobile.png",
                                              "5-mobile.jpg", "6-cadre-mobile.html", "7-ordinateur.png", "8-mobile.png"}));
    prune_capture_files(m_dir / "absent", m_now);  // a folder that cannot be listed is left alone
}

// Desktop images wider than 1000 are scaled to 1000 wide with their ratio kept, and at least one
// row high. Mobile images are cropped to their left 390 columns and never widened.
TEST(PostprocessCaptureImage, scales_the_desktop_view_and_crops_the_mobile_view) {
    test::ScratchDir dir;
    const test::Rgb red{220, 30, 30}, blue{20, 40, 200};
    struct Case {
        const char* name;
        int width, height, split;
        CaptureView view;
        int stored_width, stored_height;
    };
    // 1440x2400 gives 1000x1667 because 2400 * 1000 / 1440 = 1666.7. 3000x1 gives 1000x1 rather
    // than zero rows. 500x700 mobile is cropped to 390x700.
    const std::vector<Case> cases = {
        {"a desktop window", 1440, 2400, 720, CaptureView::Desktop, 1000, 1667},
        {"a narrow desktop page stays as it is", 800, 300, 400, CaptureView::Desktop, 800, 300},
        {"a very flat page keeps one row", 3000, 1, 1500, CaptureView::Desktop, 1000, 1},
        {"a mobile window", 500, 700, 390, CaptureView::Mobile, 390, 700},
        {"a mobile image already narrow", 300, 700, 390, CaptureView::Mobile, 300, 700},
    };
    for (const Case& c : cases) {
        fsys::path image = dir / (std::string(c.name) + ".png");
        test::write_two_colour_png(image, c.width, c.height, c.split, red, blue);
        ASSERT_TRUE(postprocess_capture_image(image, c.view).has_value()) << c.name;
        auto stored = test::read_png(image);
        ASSERT_TRUE(stored.has_value()) << c.name;
        EXPECT_EQ(stored->width, c.stored_width) << c.name;
        EXPECT_EQ(stored->height, c.stored_height) << c.name;
        EXPECT_TRUE(test::near(stored->at(0, 0), red)) << c.name;
        // The bottom-right pixel is blue when the split falls inside the stored width, or when a
        // scaled desktop image keeps its right part. For the 300-wide mobile image split at 390,
        // the whole image is red.
        const bool right_kept = c.split < c.stored_width || (c.view == CaptureView::Desktop && c.split < c.width);
        EXPECT_TRUE(test::near(stored->at(stored->width - 1, stored->height - 1), right_kept ? blue : red)) << c.name;
    }
}

TEST(PostprocessCaptureImage, an_unreadable_image_is_an_error) {
    test::ScratchDir dir;
    // A text file with a .png name and a missing file both fail, with the prefix followed by some
    // further detail.
    for (const fsys::path& path : {dir.write("texte.png", "pas une image"), dir / "absent.png"}) {
        auto done = postprocess_capture_image(path, CaptureView::Desktop);
        ASSERT_FALSE(done.has_value()) << path;
        EXPECT_TRUE(done.error().starts_with("Capture illisible : ")) << done.error();
        EXPECT_GT(done.error().size(), std::string("Capture illisible : ").size());
    }
}

// The real browser is exercised by the slow tests; these fakes play the parts
// it cannot be made to play on demand.
class FakeBrowser : public ::testing::Test {
protected:
    void install(std::string_view body) {
        // emplace destroys the previous ScopedProgramPath before making the new one, so each
        // install replaces the earlier fake.
        m_browser.emplace("chromium", test::write_program(m_dir / "chromium", "#!/bin/sh\n" + std::string(body)));
    }
    test::ScratchDir m_dir;
    std::optional<sys::ScopedProgramPath> m_browser;
};

TEST_F(FakeBrowser, is_given_a_private_profile_the_window_size_and_the_url_last) {
    const fsys::path args = m_dir / "args";
    // The fake writes each argument on its own line. It appends "present" when the --user-data-dir
    // folder exists during the run, and writes a file at the --screenshot path so the run counts
    // as a capture.
    install("printf '%s\\n' \"$@\" > '" + args.string() + "'\n"
            "for a in \"$@\"; do case \"$a\" in\n"
            "  --user-data-dir=*) [ -d \"${a#--user-data-dir=}\" ] && echo present >> '" + args.string() + "';;\n"
            "  --screenshot=*) printf png > \"${a#--screenshot=}\";;\n"
            "esac; done\n");
    // TMPDIR is pointed into the scratch folder, so the profile's location can be checked and
    // found empty afterwards.
    test::ScopedEnv tmpdir("TMPDIR", (m_dir / "tmp").c_str());
    fsys::create_directory(m_dir / "tmp");
    const fsys::path output = m_dir / "shot.png";
    ASSERT_TRUE(run_headless_capture("https://exemple.fr/page", 1440, 2400, output).has_value());

    std::vector<std::string> lines;
    std::istringstream in(m_dir.read("args"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "--headless=new");
    EXPECT_EQ(lines.back(), "present") << "the profile folder exists while the browser runs";
    // The URL is the last argument; it sits one line above because "present" was appended after
    // the arguments.
    EXPECT_EQ(lines[lines.size() - 2], "https://exemple.fr/page");
    auto has = [&](const std::string& arg) { return std::find(lines.begin(), lines.end(), arg) != lines.end(); };
    for (const char* arg : {"--disable-gpu", "--hide-scrollbars", "--virtual-time-budget=4000", "--window-size=1440,2400",
                            "--disable-background-networking", "--disable-sync", "--disable-component-update"})
        EXPECT_TRUE(has(arg)) << arg;
    EXPECT_TRUE(has("--screenshot=" + output.string()));
    // --no-sandbox is passed only when the process runs as root.
    EXPECT_EQ(has("--no-sandbox"), ::geteuid() == 0);
    auto profile = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("--user-data-dir="); });
    ASSERT_NE(profile, lines.end());
    EXPECT_TRUE(profile->starts_with("--user-data-dir=" + (m_dir / "tmp").string() + "/")) << *profile;
    EXPECT_TRUE(fsys::is_empty(m_dir / "tmp")) << "the profile goes away after the run";
}

TEST_F(FakeBrowser, reports_each_way_a_capture_can_fail) {
    const fsys::path output = m_dir / "shot.png";
    {
        // A chromium path that does not exist yields the install message.
        sys::ScopedProgramPath none("chromium", m_dir / "absent");
        EXPECT_EQ(run_headless_capture("https://a.fr", 1440, 600, output),
                  std::unexpected(std::string("Google Chrome (ou Edge, Brave, Chromium) est nécessaire pour les captures : "
                                              "installez-le dans /Applications.")));
    }
    // A browser that exits cleanly without writing the screenshot file is a failure.
    install("exit 0\n");
    EXPECT_EQ(run_headless_capture("https://a.fr", 1440, 600, output),
              std::unexpected(std::string("Chrome n'a produit aucune capture pour cette page.")));

    install("sleep 30\n");
    const auto start = std::chrono::steady_clock::now();
    // The extra argument shortens the wait, so the 30-second sleep is cut off well under 10 s, yet
    // the message text stays the same.
    EXPECT_EQ(run_headless_capture("https://a.fr", 1440, 600, output, 1),
              std::unexpected(std::string("La capture a dépassé 60 s (page trop lourde ou bloquée).")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // Whatever the exit status, an image written is a capture.
    install("for a in \"$@\"; do case \"$a\" in --screenshot=*) printf png > \"${a#--screenshot=}\";; esac; done\nexit 3\n");
    EXPECT_TRUE(run_headless_capture("https://a.fr", 1440, 600, output).has_value());

    // A file without execute permission makes the launch itself fail, reported with the command
    // prefix.
    fsys::path not_executable = m_dir.write("not-executable", "#!/bin/sh\n");
    fsys::permissions(not_executable, fsys::perms::owner_read | fsys::perms::owner_write);
    m_browser.emplace("chromium", not_executable);
    auto failed = run_headless_capture("https://a.fr", 1440, 600, output);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Impossible de lancer la commande : ")) << failed.error();
}

}  // namespace
}  // namespace brisken
