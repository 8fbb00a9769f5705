// The loopback server that later tests rely on, driven by the real curl.
#include "support/http_server.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/proc.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;

// exit_code stays -1 when curl could not be run or ended without an exit code.
struct Fetched {
    int exit_code = -1;
    std::string out;
};

// --silent and --show-error keep stdout to the body alone while still reporting errors. --max-time
// makes a stuck server fail the test instead of hanging it.
Fetched fetch(std::vector<std::string> args) {
    args.insert(args.begin(), {"--silent", "--show-error", "--max-time", "20"});
    auto ran = proc::run(proc::Command{.program = "/usr/bin/curl", .args = std::move(args)});
    EXPECT_TRUE(ran);
    if (!ran) return {};
    return {proc::exit_code(ran->status).value_or(-1), ran->out};
}

// Two replies on /a: the first is served once, then the second repeats. A handler receives the
// logged request, and its target keeps the query string.
TEST(HttpServer, answers_scripted_routes_in_order_and_logs_each_request) {
    HttpServer server;
    server.on("GET", "/a", Reply::text(200, "first")).on("GET", "/a", Reply::text(201, "then always"));
    server.on("POST", "/echo", [](const test::ReceivedRequest& request) {
        return Reply::json(200, {{"got", request.body}, {"query", request.target}});
    });
    EXPECT_EQ(fetch({server.url("/a")}).out, "first");
    // -w adds the status code after the body, so "201" follows the text.
    EXPECT_EQ(fetch({"-w", "%{http_code}", server.url("/a?x=1")}).out, "then always201");
    EXPECT_EQ(fetch({"-w", "%{http_code}", server.url("/a")}).out, "then always201");
    EXPECT_EQ(fetch({"--data-binary", "corps", "-H", "X-Test: oui", server.url("/echo?q")}).out,
              R"({"got":"corps","query":"/echo?q"})");
    // An unscripted route still answers, with 404 and a text naming the method and path. It is
    // also logged, giving five requests.
    const Fetched unscripted = fetch({"-w", " %{http_code}", server.url("/missing")});
    EXPECT_EQ(unscripted.out, "no scripted reply for GET /missing 404");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3].method, "POST");
    EXPECT_EQ(requests[3].path(), "/echo");
    // Header lookup ignores case.
    EXPECT_EQ(requests[3].header("x-test"), "oui");
    EXPECT_EQ(requests[3].body, "corps");
}

// A 3 MiB upload makes curl send Expect: 100-continue. Finishing under 900 ms shows the server
// answered it instead of letting curl wait out its delay.
TEST(HttpServer, reads_chunked_and_expect_continue_request_bodies) {
    HttpServer server;
    server.on("PUT", "/up", [](const test::ReceivedRequest& request) {
        return Reply::text(200, std::to_string(request.body.size()));
    });
    const std::string large(3 << 20, 'b');
    test::ScratchDir dir;
    const auto file = dir.write("body.bin", large);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch({"-X", "PUT", "--data-binary", fmt::format("@{}", file.string()), server.url("/up")}).out,
              std::to_string(large.size()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);  // curl did not wait out its Expect delay
    // A chunked request body of three bytes is decoded to its 3-byte content.
    EXPECT_EQ(fetch({"-X", "PUT", "-H", "Transfer-Encoding: chunked", "--data-binary", "abc", server.url("/up")}).out,
              "3");
}

TEST(HttpServer, streams_pauses_slow_replies_and_cuts) {
    HttpServer server;
    server.on("GET", "/events", Reply::events().data(json::Value{{"n", 1}}).pause(50ms).done());
    server.on("GET", "/slow", Reply::text(200, "tard").delay(300ms));
    server.on("GET", "/cut", Reply::chunked(200, "text/plain").chunk("début").cut());
    server.on("GET", "/short", Reply::text(200, "0123456789").cut_after(4));
    server.on("GET", "/raw", Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    server.on("GET", "/moved", Reply::redirect(301, "/raw"));

    // An event stream writes each data line followed by a blank line and ends with a [DONE] event.
    EXPECT_EQ(fetch({server.url("/events")}).out, "data: {\"n\":1}\n\ndata: [DONE]\n\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch({server.url("/slow")}).out, "tard");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    const Fetched cut = fetch({server.url("/cut")});
    // A cut after the first chunk makes curl exit with 18 while keeping the bytes already
    // received. So does a body stopped at 4 of its 10 declared bytes.
    EXPECT_EQ(cut.exit_code, 18);
    EXPECT_EQ(cut.out, "début");
    EXPECT_EQ(fetch({server.url("/short")}).exit_code, 18);
    // The raw reply is sent byte for byte, and -L follows the 301 to it.
    EXPECT_EQ(fetch({"-L", server.url("/moved")}).out, "ok");
}

}  // namespace
}  // namespace brisken
