/*
 * Sends HTTP tool requests to a local test server and checks the answer text and what the server
 * received. The cases cover how the mode, method and body decide whether a request may be sent,
 * how error statuses and long bodies are reported, and how URLs and resolved addresses are
 * checked. Some calls go through call() so the executor's gates run first, while others call
 * http_request directly with a mode string. request_count shows that refused requests never reach
 * the server.
 */
#include "tools/http_tool.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "handlers_fixture.h"
#include "support/http_server.h"
#include "tools/scheduled_run.h"

namespace brisken {
namespace {

using test::HttpServer;
using test::outcome;
using test::Reply;

// The refusal for a writing request outside auto mode shows the method after trimming and
// capitalising.
std::string mode_refusal(std::string_view method) {
    return fmt::format(
        "✗ Les requêtes HTTP {} (ou avec corps) exigent le mode Automatique en présence de l’utilisateur ; seule la "
        "consultation GET/HEAD est autorisée dans ce mode.",
        method);
}

const std::string unsupported = "✗ Méthode HTTP non supportée (utilisez GET, HEAD, POST, PUT, PATCH ou DELETE).";

class HttpToolTest : public test::HandlersTest {
protected:
    HttpServer server;

    // With the defaults this is a request with no body to "/api".
    std::string request(std::string_view mode, std::string_view method, std::string_view body = {},
                        std::string_view path = "/api") const {
        return outcome(http_request(mode, server.url(path), method, body));
    }
};

TEST_F(HttpToolTest, a_read_reaches_the_loopback_server_and_shows_status_and_body) {
    server.on("GET", "/api", Reply::json(200, {{"ville", "Lyon"}}));
    // The query string reaches the server unchanged in the request target.
    auto answer = call("plan", "http_request", json::Value{{"url", server.url("/api?page=2")}});
    EXPECT_EQ(outcome(answer), fmt::format("✓ Requête GET {} -> Statut HTTP 200\n{{\"ville\":\"Lyon\"}}",
                                           server.url("/api?page=2")));
    ASSERT_EQ(server.request_count(), 1u);
    const test::ReceivedRequest sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/api?page=2");
    EXPECT_EQ(sent.header("Accept"), "application/json, text/plain, */*");
    EXPECT_EQ(sent.header("User-Agent"), "Tormune");
    // A request with no body carries no Content-Type header.
    EXPECT_EQ(sent.header("Content-Type"), std::nullopt);
}

TEST_F(HttpToolTest, writing_requests_need_mode_auto) {
    server.on("HEAD", "/api", Reply::status(204));
    server.on("GET", "/api", Reply::text(200, "lu"));
    // A body turns even GET into a writing request. Methods are trimmed and capitalised (" get "
    // gives GET), the mode name is case-sensitive ("Auto" is refused), and OPTIONS or "GETS" are
    // unsupported even in auto.
    const std::vector<std::tuple<std::string_view, std::string_view, std::string_view, std::string>> refused = {
        // mode, method, body, refusal
        {"acceptEdits", "POST", "{}", mode_refusal("POST")},
        {"acceptEdits", "POST", "", mode_refusal("POST")},  // POST writes even without a body
        {"plan", "delete", "", mode_refusal("DELETE")},
        {"plan", "GET", "{\"q\":1}", mode_refusal("GET")},
        {"acceptEdits", " get ", "x", mode_refusal("GET")},
        {"Auto", "PUT", "", mode_refusal("PUT")},
        {"auto", "OPTIONS", "", unsupported},
        {"auto", "GETS", "", unsupported},
    };
    for (const auto& [mode, method, body, expected] : refused)
        EXPECT_EQ(request(mode, method, body), expected) << mode << " " << method;
    // No refused request, of either kind, reached the server.
    EXPECT_EQ(server.request_count(), 0u);

    for (std::string_view mode : {"plan", "acceptEdits", "auto"}) {
        EXPECT_EQ(request(mode, "HEAD"), fmt::format("✓ Requête HEAD {} -> Statut HTTP 204\n", server.url("/api")));
        // An empty method is sent as GET.
        EXPECT_EQ(request(mode, "", ""), fmt::format("✓ Requête GET {} -> Statut HTTP 200\nlu", server.url("/api")));
    }
}

TEST_F(HttpToolTest, in_auto_the_method_is_normalised_and_the_body_sent_unchanged) {
    server.on("POST", "/api", Reply::json(201, {{"id", 7}}));
    // The body is neither JSON nor ASCII, yet it arrives byte for byte with Content-Type
    // application/json.
    const std::string body = "nom=Élodie&pas du json";
    EXPECT_EQ(request("auto", "  post\t", body),
              fmt::format("✓ Requête POST {} -> Statut HTTP 201\n{{\"id\":7}}", server.url("/api")));
    ASSERT_EQ(server.request_count(), 1u);
    const test::ReceivedRequest sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, body);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
}

TEST_F(HttpToolTest, error_statuses_are_errors_without_the_body) {
    // The response body ("page secrète", "trace interne") must not appear in the error.
    server.on("GET", "/absent", Reply::text(404, "page secrète"));
    server.on("DELETE", "/api", Reply::text(500, "trace interne"));
    EXPECT_EQ(request("plan", "GET", "", "/absent"),
              fmt::format("✗ Requête GET {} : statut HTTP 404", server.url("/absent")));
    EXPECT_EQ(request("auto", "DELETE"), fmt::format("✗ Requête DELETE {} : statut HTTP 500", server.url("/api")));
}

TEST_F(HttpToolTest, long_bodies_show_their_first_twelve_thousand_characters) {
    std::string body;
    // 20,000 characters, the first 12,000 being two-byte "é". Exactly 12,000 "é" are shown, so the
    // cut counts characters, not bytes, where a byte count would keep only 6,000.
    for (int i = 0; i < 20'000; ++i) body += i < 12'000 ? "é" : "z";
    server.on("GET", "/long", Reply::text(200, body));
    std::string shown;
    for (int i = 0; i < 12'000; ++i) shown += "é";
    EXPECT_EQ(request("plan", "GET", "", "/long"),
              fmt::format("✓ Requête GET {} -> Statut HTTP 200\n{}", server.url("/long"), shown));
}

TEST_F(HttpToolTest, addresses_are_checked_first_and_the_guard_stays_whole) {
    // The address error wins over the method error.
    EXPECT_EQ(outcome(http_request("auto", "ftp://example.org/f", "OPTIONS", "")),
              "✗ Seules les URL HTTP(S) sans identifiants intégrés sont autorisées.");
    // A private-range address is refused before any connection is made.
    EXPECT_EQ(outcome(http_request("auto", "http://192.168.1.10/admin", "GET", "")),
              "✗ Cette adresse réseau interne ou invalide n’est pas autorisée.");
    EXPECT_EQ(outcome(call("plan", "http_request", json::Value{{"method", "GET"}})), "✗ Argument manquant : url");

    // A public-looking name that resolves to the loopback is refused by the guard's own lookup.
    server.on("GET", "/api", Reply::text(200, "jamais"));
    const HostResolver to_loopback = [](std::string, std::uint16_t port, chan::Sender<ResolveOutcome> done) {
        (void)done.send(std::vector<ResolvedAddress>{{url::Ipv4{127, 0, 0, 1}, port}});
    };
    const std::string named = fmt::format("http://api.exemple.fr:{}/api", server.port());
    EXPECT_EQ(outcome(http_request("plan", named, "GET", "", to_loopback)),
              "✗ Le domaine résout vers un réseau interne ou réservé : accès refusé.");
    // The server that would answer "jamais" was never reached.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpToolTest, a_scheduled_run_never_writes) {
    // The "threadsafe" style re-runs the test binary for the child instead of forking a process
    // that has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The scheduled-run mark lasts as long as the process: the case runs in a child of its own.
    // Its server is gone before the child exits, so no connection thread is left unjoined.
    EXPECT_EXIT(
        {
            set_scheduled_run_flag();
            const bool passed = [] {
                HttpServer own;
                own.on("GET", "/api", Reply::text(200, "lu"));
                const auto ask = [&](std::string_view method, std::string_view body = {}) {
                    return outcome(http_request("auto", own.url("/api"), method, body));
                };
                const bool refused =
                    ask("DELETE") == mode_refusal("DELETE") && ask("GET", "{}") == mode_refusal("GET");
                const bool read = ask("GET").starts_with("✓ Requête GET");
                // A count of one proves the refused requests never reached the server. The result
                // leaves the child only through its exit code.
                return refused && read && own.request_count() == 1;
            }();
            std::exit(passed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brisken
