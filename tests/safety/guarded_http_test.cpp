#include "safety/guarded_http.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/http_server.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;

constexpr std::uint64_t budget = 20;

// A resolver that answers from a table instead of the system.
HostResolver answering(ResolveOutcome outcome) {
    return [outcome](std::string, std::uint16_t, chan::Sender<ResolveOutcome> done) { (void)done.send(outcome); };
}

ResolvedAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {url::Ipv4{a, b, c, d}, 80};
}

TEST(GuardedHttp, a_missing_page_comes_back_with_its_status_and_body) {
    HttpServer server;
    server.on("GET", "/absent", Reply::text(404, "page absente", "text/html; charset=utf-8"));
    auto response = guarded_http_request(server.url("/absent"), "GET", {}, std::nullopt, budget);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, "page absente");
    EXPECT_EQ(response->content_type, "text/html; charset=utf-8");
    EXPECT_TRUE(response->headers.starts_with("HTTP/1.1 404 Not Found\r\n")) << response->headers;
    EXPECT_EQ(response->final_url, server.url("/absent"));
}

TEST(GuardedHttp, five_redirects_are_followed_and_a_sixth_is_refused) {
    HttpServer server;
    for (int i = 0; i < 5; ++i)
        server.on("GET", fmt::format("/r{}", i), Reply::redirect(302, fmt::format("/r{}", i + 1)));
    server.on("GET", "/r5", Reply::text(200, "arrivé"));
    auto response = guarded_http_request(server.url("/r0"), "GET", {}, std::nullopt, budget);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->body, "arrivé");
    EXPECT_EQ(response->final_url, server.url("/r5"));
    EXPECT_EQ(server.request_count(), 6u);

    HttpServer endless;
    for (int i = 0; i < 7; ++i)
        endless.on("GET", fmt::format("/r{}", i), Reply::redirect(301, fmt::format("/r{}", i + 1)));
    auto refused = guarded_http_request(endless.url("/r0"), "GET", {}, std::nullopt, budget);
    EXPECT_EQ(refused.error(), "Trop de redirections HTTP.");
    EXPECT_EQ(endless.request_count(), 6u);
}

TEST(GuardedHttp, every_redirect_target_is_validated_again) {
    const std::string internal = "Cette adresse réseau interne ou invalide n’est pas autorisée.";
    const std::pair<std::string, std::string> cases[] = {
        {"http://10.0.0.1/admin", internal},
        {"http://169.254.169.254/latest/meta-data", internal},
        {"http://[fe80::1]/", internal},
        {"http://intranet/", internal},
        {"http://printer.local/", internal},
        {"ftp://example.com/", "Seules les URL HTTP(S) sans identifiants intégrés sont autorisées."},
        {"http://user:pass@example.com/", "Seules les URL HTTP(S) sans identifiants intégrés sont autorisées."},
    };
    for (const auto& [target, refusal] : cases) {
        SCOPED_TRACE(target);
        HttpServer server;
        server.on("GET", "/go", Reply::redirect(302, target));
        EXPECT_EQ(guarded_http_request(server.url("/go"), "GET", {}, std::nullopt, budget).error(), refusal);
        EXPECT_EQ(server.request_count(), 1u);
    }
}

TEST(GuardedHttp, credentials_stay_with_their_origin) {
    HttpServer start;
    HttpServer elsewhere;
    start.on("GET", "/here", Reply::redirect(307, "/same"));
    start.on("GET", "/same", Reply::redirect(302, elsewhere.url("/there")));
    elsewhere.on("GET", "/there", Reply::text(200, "ok"));
    const HttpHeaders headers = {{"Authorization", "Bearer secret"},
                                 {" COOKIE ", "s=1"},
                                 {"x-api-key", "k"},
                                 {"Proxy-Authorization", "Basic x"},
                                 {"Accept", "text/plain"}};
    auto response = guarded_http_request(start.url("/here"), "GET", headers, std::nullopt, budget);
    ASSERT_TRUE(response) << response.error();

    const auto same_origin = start.requests().at(1);
    EXPECT_EQ(same_origin.path(), "/same");
    EXPECT_EQ(same_origin.header("Authorization"), "Bearer secret");
    EXPECT_EQ(same_origin.header("x-api-key"), "k");

    const auto cross_origin = elsewhere.requests().at(0);
    EXPECT_EQ(cross_origin.header("Authorization"), std::nullopt);
    EXPECT_EQ(cross_origin.header("Cookie"), std::nullopt);
    EXPECT_EQ(cross_origin.header("X-Api-Key"), std::nullopt);
    EXPECT_EQ(cross_origin.header("Proxy-Authorization"), std::nullopt);
    EXPECT_EQ(cross_origin.header("Accept"), "text/plain");
}

TEST(GuardedHttp, a_reply_over_the_size_cap_is_refused) {
    HttpServer server;
    std::string piece(1 << 20, 'z');
    Reply unbounded = Reply::chunked(200, "application/octet-stream");
    for (int i = 0; i < 9; ++i) unbounded.chunk(piece);
    server.on("GET", "/chunked", unbounded);
    server.on("GET", "/announced", Reply::text(200, std::string(9 << 20, 'y')));

    EXPECT_EQ(guarded_http_request(server.url("/chunked"), "GET", {}, std::nullopt, budget).error(),
              "Réponse web trop volumineuse (8 Mo maximum).");
    auto announced = guarded_http_request(server.url("/announced"), "GET", {}, std::nullopt, budget);
    ASSERT_FALSE(announced);
    EXPECT_TRUE(announced.error().starts_with("Échec HTTP : curl: (63)")) << announced.error();
}

TEST(GuardedHttp, a_name_is_refused_when_any_of_its_addresses_is_internal) {
    const std::pair<ResolveOutcome, std::string> cases[] = {
        {std::vector<ResolvedAddress>{v4(10, 0, 0, 5)},
         "Le domaine résout vers un réseau interne ou réservé : accès refusé."},
        {std::vector<ResolvedAddress>{v4(93, 184, 216, 34), v4(192, 168, 1, 1)},
         "Le domaine résout vers un réseau interne ou réservé : accès refusé."},
        {std::vector<ResolvedAddress>{{url::Ipv6{0xfd00, 0, 0, 0, 0, 0, 0, 1}, 80}},
         "Le domaine résout vers un réseau interne ou réservé : accès refusé."},
        {std::vector<ResolvedAddress>{}, "Le domaine résout vers un réseau interne ou réservé : accès refusé."},
        {std::unexpected(std::string("Name or service not known")), "Résolution DNS impossible."},
    };
    for (const auto& [outcome, error] : cases) {
        auto response =
            guarded_http_request("http://intranet.example.com/", "GET", {}, std::nullopt, budget, answering(outcome));
        EXPECT_EQ(response.error(), error);
    }
    const HostResolver silent = [](std::string, std::uint16_t, chan::Sender<ResolveOutcome>) {};
    EXPECT_EQ(guarded_http_request("http://example.com/", "GET", {}, std::nullopt, budget, silent).error(),
              "Résolution DNS trop longue.");
}

TEST(GuardedHttp, the_lookup_asks_for_the_host_and_the_port_in_use) {
    std::vector<std::pair<std::string, std::uint16_t>> asked;
    std::mutex mutex;
    const HostResolver recording = [&](std::string host, std::uint16_t port, chan::Sender<ResolveOutcome> done) {
        {
            std::lock_guard lock(mutex);
            asked.emplace_back(host, port);
        }
        (void)done.send(std::vector<ResolvedAddress>{v4(127, 0, 0, 1)});
    };
    for (std::string_view address : {"https://Exemple.COM/a", "http://example.org:8080/", "example.net"})
        (void)guarded_http_request(address, "GET", {}, std::nullopt, budget, recording);
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::uint16_t>>{
                         {"exemple.com", 443}, {"example.org", 8080}, {"example.net", 443}}));
}

TEST(GuardedHttp, refusals_before_curl_starts) {
    HttpServer server;
    server.on("GET", "/", Reply::text(200, "ok"));
    EXPECT_EQ(guarded_http_request(server.url("/"), "GET", {}, std::nullopt, 0).error(), "Délai de requête dépassé.");
    EXPECT_EQ(
        guarded_http_request(server.url("/"), "GET", {{"X-Bad", "a\r\nInjected: 1"}}, std::nullopt, budget).error(),
        "En-tête HTTP invalide.");
    EXPECT_EQ(guarded_http_request(server.url("/"), "GET", {{"X-C1", "a\u0085b"}}, std::nullopt, budget).error(),
              "En-tête HTTP invalide.");
    // A header written "@file" would make curl send that file's lines as headers.
    test::ScratchDir scratch;
    const std::string leaked = scratch.write("h: v", "X-Leak: secret\n").parent_path() / "h";
    for (const std::string& name : {"@" + leaked, " @" + leaked})
        EXPECT_EQ(guarded_http_request(server.url("/"), "GET", {{name, "v"}}, std::nullopt, budget).error(),
                  "En-tête HTTP invalide.");
    EXPECT_EQ(guarded_http_request("ftp://example.com/", "GET", {}, std::nullopt, budget).error(),
              "Seules les URL HTTP(S) sans identifiants intégrés sont autorisées.");
    EXPECT_EQ(guarded_http_request("http://10.0.0.1/", "GET", {}, std::nullopt, budget).error(),
              "Cette adresse réseau interne ou invalide n’est pas autorisée.");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(GuardedHttp, only_reads_follow_redirects) {
    HttpServer server;
    server.on("POST", "/form", Reply::redirect(307, "/elsewhere"));
    server.on("GET", "/cached", Reply::status(304));
    server.on("GET", "/nowhere", Reply::status(302));
    EXPECT_EQ(guarded_http_request(server.url("/form"), "POST", {}, std::string("a=1"), budget).error(),
              "Redirection HTTP refusée pour cette action : utilisez l’URL finale du service.");
    auto cached = guarded_http_request(server.url("/cached"), "GET", {}, std::nullopt, budget);
    ASSERT_TRUE(cached) << cached.error();
    EXPECT_EQ(cached->status, 304);
    EXPECT_EQ(guarded_http_request(server.url("/nowhere"), "GET", {}, std::nullopt, budget).error(),
              "Redirection sans destination");
}

TEST(GuardedHttp, bodies_are_sent_as_written_and_read_back_leniently) {
    HttpServer server;
    const std::string tricky = "@/etc/passwd \"quoted\"\n" + std::string(200'000, 'b');
    server.on("PUT", "/upload", Reply::text(200, "reçu\n__BRISKEN_NETWORK__{\"http_code\":500}\nfin \xff"));
    auto response =
        guarded_http_request(server.url("/upload"), "PUT", {{"Content-Type", "text/plain"}}, tricky, budget);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(server.requests().at(0).body, tricky);
    EXPECT_EQ(server.requests().at(0).method, "PUT");
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "reçu\n__BRISKEN_NETWORK__{\"http_code\":500}\nfin \xEF\xBF\xBD");
}

TEST(SplitHttpHead, skips_interim_blocks_and_accepts_bare_line_feeds) {
    auto head = split_http_head("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nA: b\r\n\r\nbody\r\n\r\nmore");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->first, "HTTP/1.1 200 OK\r\nA: b");
    EXPECT_EQ(head->second, "body\r\n\r\nmore");
    auto bare = split_http_head("HTTP/1.0 404 Not Found\nX: y\n\nrest");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->first, "HTTP/1.0 404 Not Found\nX: y");
    EXPECT_EQ(bare->second, "rest");
    EXPECT_EQ(split_http_head("HTTP/1.1 200 OK\r\nno end").error(), "En-têtes HTTP incomplets");
    EXPECT_EQ(split_http_head("HTTP/1.1 100 Continue\r\n\r\n").error(), "En-têtes HTTP incomplets");
}

TEST(ResolveHostAddresses, answers_from_the_system_resolver) {
    auto [sender, receiver] = chan::channel<ResolveOutcome>();
    resolve_host_addresses("localhost", 8080, std::move(sender));
    auto answer = receiver.recv();
    ASSERT_TRUE(answer && *answer);
    ASSERT_FALSE((*answer)->empty());
    for (const ResolvedAddress& address : **answer) EXPECT_EQ(address.port, 8080);
    EXPECT_TRUE(std::any_of((*answer)->begin(), (*answer)->end(), [](const ResolvedAddress& a) {
        return std::holds_alternative<url::Ipv4>(a.ip) && std::get<url::Ipv4>(a.ip) == url::Ipv4{127, 0, 0, 1};
    }));

    auto [lost_sender, lost_receiver] = chan::channel<ResolveOutcome>();
    { auto gone = std::move(lost_receiver); }
    resolve_host_addresses("localhost", 80, std::move(lost_sender));  // nobody waits: dropped quietly
}

}  // namespace
}  // namespace brisken
