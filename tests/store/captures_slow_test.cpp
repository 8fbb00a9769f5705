// Page captures with the real headless browser, of a local page and of a page
// served on the loopback interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "capture_images.h"
#include "store/captures.h"
#include "store/data_root.h"
#include "support/temp_dir.h"
#include "support/private_data_root.h"

namespace brisken {
namespace {

namespace fsys = std::filesystem;

// These are the colours the page's stylesheet paints, so pixel checks on a capture can tell the
// top bar from the body.
const test::Rgb bar_colour{192, 57, 43};        // #c0392b
const test::Rgb background_colour{46, 139, 87};  // #2e8b57

// Builds a page with a viewport meta tag and a 100-pixel bar across the top over a coloured body,
// so every capture has known colours at the top and further down. The doubled braces are literal
// CSS braces for fmt, and `extra` is appended to the body.
std::string page_html(std::string_view extra) {
    return fmt::format(
        "<!doctype html><html><head><meta name=\"viewport\" content=\"width=device-width\">"
        "<style>body{{margin:0;background:#2e8b57}} .bar{{height:100px;background:#c0392b}}</style></head>"
        "<body><div class=\"bar\"></div>{}</body></html>",
        extra);
}

class Captures : public ::testing::Test {
protected:
    // Each test starts with an empty capture folder, so the name and count checks see only what
    // that test's capture wrote.
    void SetUp() override {
        fsys::remove_all(capture_dir());
    }
    // Lists the file names directly in the capture folder, without recursing.
    static std::set<std::string> capture_names() {
        std::set<std::string> names;
        for (const auto& entry : fsys::directory_iterator(capture_dir())) names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(Captures, a_local_page_gives_a_desktop_and_a_framed_mobile_view_and_its_checks) {
    test::ScratchDir site;
    test::write_two_colour_png(site / "logo.png", 40, 40, 20, bar_colour, background_colour);
    const fsys::path page = site.write(
        "index.html", page_html("<h1>Un</h1><h1>Deux</h1><img src=\"logo.png\"><link href=\"absent.css\" rel=\"stylesheet\">"));

    // A local file with a height of 700 gives a 1440 by 700 desktop window, and 700 is also the
    // height of the mobile image checked below.
    auto result = screenshot_page(file_url_from_path(page), page, 700);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->issues, (std::vector<std::string>{"Balise <title> absente.", "2 titres <h1> (un seul recommandé).",
                                                        "1 image(s) sans attribut alt.",
                                                        "Ressource locale introuvable : absent.css"}));
    // A local page gets the 390-pixel framed mobile view, while the loopback test expects 500 for
    // a web address.
    EXPECT_EQ(result->mobile_width, 390u);

    const std::string desktop_name = result->desktop_path.filename().string();
    ASSERT_TRUE(desktop_name.ends_with("-ordinateur.png")) << desktop_name;
    // The stamp is the prefix both names share: for "123-ordinateur.png" it is "123".
    const std::string stamp = desktop_name.substr(0, desktop_name.size() - std::string("-ordinateur.png").size());
    EXPECT_EQ(result->desktop_path.parent_path(), capture_dir());
    EXPECT_EQ(result->mobile_path, capture_dir() / (stamp + "-mobile.png"));
    // Only the two images remain, so the intermediate page used to frame the mobile view was
    // deleted after use.
    EXPECT_EQ(capture_names(), (std::set<std::string>{stamp + "-ordinateur.png", stamp + "-mobile.png"}))
        << "the frame page is gone";

    // 1440 x 700 scaled to 1000 wide.
    auto desktop = test::read_png(result->desktop_path);
    ASSERT_TRUE(desktop.has_value());
    EXPECT_EQ(desktop->width, 1000);
    // 700 * 1000 / 1440 = 486.1, stored as 486.
    EXPECT_EQ(desktop->height, 486);
    // The 100-pixel bar scales to about 69 rows, so row 20 is inside it and row 480 is well below
    // it.
    EXPECT_TRUE(test::near(desktop->at(500, 20), bar_colour));
    EXPECT_TRUE(test::near(desktop->at(500, 480), background_colour));

    // The page in its 390-pixel frame, the rest of the window cropped away.
    auto mobile = test::read_png(result->mobile_path);
    ASSERT_TRUE(mobile.has_value());
    EXPECT_EQ(mobile->width, 390);
    EXPECT_EQ(mobile->height, 700);
    // Columns 10 and 385 both show the bar, so the page fills the whole 390-pixel frame width and
    // nothing of the surrounding window is left.
    EXPECT_TRUE(test::near(mobile->at(10, 20), bar_colour));
    EXPECT_TRUE(test::near(mobile->at(385, 20), bar_colour));
    EXPECT_TRUE(test::near(mobile->at(195, 690), background_colour));

    // Round trip: the marker lines the report writes must give back exactly the two image paths,
    // desktop first.
    std::string report = format_capture_report(*result);
    EXPECT_EQ(extract_capture_paths(report),
              (std::vector<std::string>{result->desktop_path.string(), result->mobile_path.string()}));
    // The issues come last in the report, one per line after a dash, in the order of
    // result->issues.
    EXPECT_TRUE(report.ends_with("\n- Ressource locale introuvable : absent.css")) << report;
}

TEST_F(Captures, a_page_whose_path_reads_like_an_html_entity_is_framed_all_the_same) {
    // Unescaped in the frame's src attribute, "&copy." would turn into "©.".
    test::ScratchDir site;
    const fsys::path page = site.write("r&copy.d/index.html", page_html("<title>T</title><h1>Un</h1>"));
    auto result = screenshot_page(file_url_from_path(page), page, 600);
    ASSERT_TRUE(result.has_value()) << result.error();
    auto mobile = test::read_png(result->mobile_path);
    ASSERT_TRUE(mobile.has_value());
    // The middle column shows the page's own colours, so the frame loaded the page rather than a
    // broken path.
    EXPECT_TRUE(test::near(mobile->at(195, 20), bar_colour));
    EXPECT_TRUE(test::near(mobile->at(195, 590), background_colour));
}

// A page server on the loopback interface, answering every request with one page.
class LoopbackPage {
public:
    explicit LoopbackPage(std::string html) : m_html(std::move(html)) {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_socket, 16) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback socket";
        m_port = ntohs(address.sin_port);
        // The serving thread is started last, after m_port and the socket are set, because it
        // reads them through this.
        m_thread = std::thread([this] { serve(); });
    }
    // Setting m_stop lets serve() leave its loop within one 50 ms poll timeout. The socket is
    // closed only after the join, so the thread never polls a closed descriptor.
    ~LoopbackPage() {
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}/", m_port); }

private:
    // Handles one connection at a time. It reads until the blank line ending the headers, 2 s of
    // silence or the end of the stream, ignores what was asked, and answers every request with the
    // same page and Connection: close.
    void serve() {
        while (!m_stop) {
            pollfd watched{m_socket, POLLIN, 0};
            // The short timeout bounds how long the destructor's join waits for the loop to see
            // m_stop.
            if (::poll(&watched, 1, 50) <= 0) continue;
            int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            // Only the headers are waited for, and a request body is never read.
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd readable{client, POLLIN, 0};
                if (::poll(&readable, 1, 2000) <= 0) break;
                ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            std::string reply = fmt::format(
                "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                m_html.size(), m_html);
            // MSG_NOSIGNAL keeps a client that has already closed its end from raising SIGPIPE in
            // the test process.
            ssize_t sent = ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            (void)sent;
            ::close(client);
        }
    }

    std::string m_html;
    int m_socket = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(Captures, a_web_address_gives_the_browser_mobile_view_without_checks) {
    LoopbackPage server(page_html("<h1>Un</h1><h1>Deux</h1>"));
    // With no local path and no height, the default height of 2400 applies. There is no file to
    // read, so the HTML checks do not run even though the page has two h1 headings.
    auto result = screenshot_page(server.url(), std::nullopt, std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->issues.empty());
    EXPECT_EQ(result->mobile_width, 500u);

    auto desktop = test::read_png(result->desktop_path);
    ASSERT_TRUE(desktop.has_value());
    EXPECT_EQ(desktop->width, 1000);
    // 2400 * 1000 / 1440 = 1666.7, stored as 1667.
    EXPECT_EQ(desktop->height, 1667);
    EXPECT_TRUE(test::near(desktop->at(500, 20), bar_colour));

    auto mobile = test::read_png(result->mobile_path);
    ASSERT_TRUE(mobile.has_value());
    EXPECT_EQ(mobile->width, 500);
    // The browser's own mobile view is 500 wide and keeps the full 2400-pixel height, with no
    // frame or crop.
    EXPECT_EQ(mobile->height, 2400);
    EXPECT_TRUE(test::near(mobile->at(490, 20), bar_colour));
    EXPECT_TRUE(test::near(mobile->at(250, 2000), background_colour));
    EXPECT_TRUE(format_capture_report(*result).ends_with(
        "\nContrôles automatiques : aucun problème détecté dans le HTML."));
}

TEST_F(Captures, a_capture_leaves_at_most_one_hundred_images) {
    fsys::create_directories(capture_dir());
    const auto now = fsys::file_time_type::clock::now();
    std::set<std::string> oldest;
    for (int i = 0; i < 120; ++i) {
        const std::string name = fmt::format("{}-mobile.png", 5000 + i);
        const fsys::path path = capture_dir() / name;
        test::write_two_colour_png(path, 4, 4, 2, bar_colour, background_colour);
        // File i is dated 120 - i minutes ago, so the lowest numbers are the oldest.
        fsys::last_write_time(path, now - std::chrono::minutes(120 - i));
        // 120 old images plus the 2 the capture writes make 122. Ending at 100 removes the 22
        // oldest, which are i = 0 to 21.
        if (i < 22) oldest.insert(name);
    }
    test::ScratchDir site;
    const fsys::path page = site.write("index.html", page_html("<title>T</title><h1>Un</h1>"));
    auto result = screenshot_page(file_url_from_path(page), page, 600);
    ASSERT_TRUE(result.has_value()) << result.error();

    std::set<std::string> names = capture_names();
    EXPECT_EQ(names.size(), 100u);
    for (const std::string& name : oldest) EXPECT_FALSE(names.contains(name)) << name;
    EXPECT_TRUE(names.contains(result->desktop_path.filename().string()));
    EXPECT_TRUE(names.contains(result->mobile_path.filename().string()));
}

}  // namespace
}  // namespace brisken
