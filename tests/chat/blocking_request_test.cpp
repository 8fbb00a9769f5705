/*
 * Runs the blocking OpenRouter request layer against a scripted loopback HttpServer and checks
 * both what the server received and what comes back to the caller. request_json_once makes one
 * attempt and returns a RequestFailure whose final flag says whether another try could help.
 * request_json_with_retry builds on it: transient statuses and connection errors are retried, a
 * refused output limit is lowered, and the attempt count is added to the error text. complete_once
 * wraps a single chat completion. Retry pauses go through an injected RetryPause callback, so the
 * tests record the schedule instead of sleeping. TMPDIR points at a scratch directory, so request
 * body files can be shown to be removed afterwards.
 */
#include "chat/blocking_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/ui_language.h"
#include "chat/curl_request.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;

// Fake key. The masking test at the end looks for it inside error text.
constexpr std::string_view key = "sk-or-v1-test-key";
// Path the server sees for a completion: the base's /api/v1 followed by the relative path
// "chat/completions".
constexpr std::string_view completions = "/api/v1/chat/completions";

// Builds the {"error":{"message":...}} shape that the error mapping reads the service message
// from.
json::Value service_error(std::string_view message) { return {{"error", {{"message", message}}}}; }

// Minimal successful completion: one assistant choice with the given content, plus a usage block.
// Passing nullptr gives a null content, which the empty-reply test uses.
json::Value completion(json::Value content) {
    return {{"choices", json::Value::array({{{"message", {{"role", "assistant"}, {"content", std::move(content)}}}}})},
            {"usage", {{"total_tokens", 12}, {"cost", 0.0001}}}};
}

// Shared fixture for the request tests. Each test gets a fresh server, a fresh pause log and its
// own scratch TMPDIR.
class BlockingRequest : public ::testing::Test {
protected:
    // Loopback base URL. Relative paths such as "models" are joined onto it.
    std::string base() const { return m_server.url("/api/v1"); }
    // Returns a RetryPause that only appends the asked-for pause to m_pauses, so retry tests
    // finish at once and can assert the exact pause sequence.
    RetryPause recorder() {
        return [this](std::chrono::milliseconds pause) { m_pauses.push_back(pause); };
    }
    // Lists the scratch directory. It is TMPDIR for the test, so any request body file left behind
    // would show up here.
    std::vector<std::filesystem::path> leftover_files() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(m_tmp.path())) found.push_back(entry.path());
        return found;
    }

    // Scripted routes answer in the order they were added, and the last reply for a route repeats
    // for every later request.
    HttpServer m_server;
    std::vector<std::chrono::milliseconds> m_pauses;
    // Declared before m_tmpdir because members are built in declaration order and m_tmpdir's
    // initializer reads m_tmp.path().
    test::ScratchDir m_tmp;
    // Sets TMPDIR for the whole test and restores it when the fixture is destroyed.
    test::ScopedEnv m_tmpdir{"TMPDIR", m_tmp.path().c_str()};
};

TEST_F(BlockingRequest, a_get_sends_the_key_and_headers_and_returns_the_parsed_reply) {
    m_server.on("GET", "/api/v1/auth/key", Reply::json(200, {{"data", {{"label", "x"}}}}));
    // The key arrives with leading spaces and a trailing newline. The Authorization check below
    // shows it is trimmed before use.
    auto reply = request_json_once(base(), "auth/key", std::string("  ") + std::string(key) + "\n", std::nullopt, 20);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ((*reply)["data"]["label"], "x");

    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/v1/auth/key");
    EXPECT_EQ(requests[0].header("Authorization"), fmt::format("Bearer {}", key));
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("X-Title"), "Tormune");
    // A std::nullopt body produces a GET with no body at all.
    EXPECT_EQ(requests[0].body, "");
}

// Compares against apply_provider_defaults of the same body, so the test shows the preferences are
// added on the way out without copying their values here.
TEST_F(BlockingRequest, a_post_carries_the_body_with_provider_preferences) {
    m_server.on("POST", std::string(completions), Reply::json(200, completion("ok")));
    const json::Value body = {{"model", "m"}, {"messages", json::Value::array()}};
    auto reply = request_json_once(base(), "chat/completions", key, body, 30);
    ASSERT_TRUE(reply) << reply.error().message;
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].json_body(), apply_provider_defaults("chat/completions", body));
}

// A body of 3 MiB plus a quote, a backslash and a newline. It is far over the 64 KiB inline line
// limit and holds characters that need escaping. It must reach the server byte for byte through a
// file.
TEST_F(BlockingRequest, a_body_too_long_for_a_configuration_line_arrives_whole_and_leaves_no_file) {
    m_server.on("POST", std::string(completions), Reply::json(200, completion("ok")));
    m_server.on("POST", "/api/v1/failing", Reply::json(500, service_error("boom")));
    const json::Value body = {{"model", "m"}, {"text", std::string(3 * 1024 * 1024, 'x') + "\"\\\n"}};
    auto reply = request_json_once(base(), "chat/completions", key, body, 60);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(m_server.requests().at(0).json_body(), apply_provider_defaults("chat/completions", body));
    // The same large body sent to a 500 route. The check after it shows the body file is removed
    // on the failure path as well as on success.
    auto failed = request_json_once(base(), "failing", key, body, 60);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(leftover_files().empty());
}

// 429 and 503 are retried. The pauses double, 1500 ms then 3000 ms, and the third reply (200) is
// returned.
TEST_F(BlockingRequest, transient_statuses_are_retried_with_growing_pauses) {
    m_server.on("GET", "/api/v1/models", Reply::json(429, service_error("slow")))
        .on("GET", "/api/v1/models", Reply::json(503, service_error("overloaded")))
        .on("GET", "/api/v1/models", Reply::json(200, {{"data", json::Value::array()}}));
    auto reply = request_json_with_retry(base(), "models", key, std::nullopt, recorder());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(m_pauses, (std::vector<std::chrono::milliseconds>{1500ms, 3000ms}));
    EXPECT_EQ(m_server.request_count(), 3u);
}

TEST_F(BlockingRequest, three_transient_failures_give_the_last_message_with_the_attempt_count) {
    // Only two replies are scripted, so the 502 repeats for the third attempt. The error carries
    // that last message and the count of 3 attempts, with two pauses between them.
    m_server.on("GET", "/api/v1/models", Reply::json(500, service_error("first")))
        .on("GET", "/api/v1/models", Reply::json(502, service_error("last")));
    auto reply = request_json_with_retry(base(), "models", key, std::nullopt, recorder());
    EXPECT_EQ(reply.error(), "OpenRouter (502) : last (après 3 tentatives)");
    EXPECT_EQ(m_pauses, (std::vector<std::chrono::milliseconds>{1500ms, 3000ms}));
    EXPECT_EQ(m_server.request_count(), 3u);
}

// 401, 404 and 400 are final: one request, no pause, and the mapped message is returned as is.
TEST_F(BlockingRequest, final_statuses_are_returned_at_once) {
    struct Case {
        int status;
        json::Value body;
        std::string error;
    };
    const Case cases[] = {
        {401, service_error("No auth"), "OpenRouter (401) : Clé API refusée. Vérifiez votre clé OpenRouter."},
        {404, service_error("No allowed providers: all ignored by data policy"),
         "OpenRouter (404) : Le modèle demandé est indisponible : aucun de ses hébergeurs ne respecte la protection "
         "des données d’Tormune. Choisissez un autre modèle."},
        {400, service_error("max_tokens too large"), "OpenRouter (400) : max_tokens too large"},
    };
    for (const Case& c : cases) {
        // Each case gets its own server, so request counts do not add up across cases; m_pauses is
        // cleared for the same reason.
        HttpServer server;
        server.on("GET", "/api/v1/models", Reply::json(c.status, c.body));
        m_pauses.clear();
        auto reply = request_json_with_retry(server.url("/api/v1"), "models", key, std::nullopt, recorder());
        EXPECT_EQ(reply.error(), c.error);
        EXPECT_TRUE(m_pauses.empty());
        EXPECT_EQ(server.request_count(), 1u) << c.status;
    }
}

// A 400 naming the context length triggers two lowered retries. The first request has no
// max_tokens, the second sets 8192, the third 2048, then the error is returned. Lowering does not
// call the pause callback.
TEST_F(BlockingRequest, a_refused_output_limit_is_lowered_twice_then_given_up) {
    m_server.on("POST", std::string(completions),
                Reply::json(400, service_error("This endpoint's maximum context length is 8000 tokens")));
    auto reply = request_json_with_retry(base(), "chat/completions", key, json::Value{{"model", "m"}}, recorder());
    EXPECT_EQ(reply.error(), "OpenRouter (400) : This endpoint's maximum context length is 8000 tokens");
    EXPECT_TRUE(m_pauses.empty());
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[0].json_body().contains("max_tokens"));
    EXPECT_EQ(requests[1].json_body()["max_tokens"], 8192);
    EXPECT_EQ(requests[2].json_body()["max_tokens"], 2048);
}

// 64000 is refused, lowered to 8192, and the second reply (200) is returned.
TEST_F(BlockingRequest, a_lowered_limit_that_succeeds_returns_the_reply) {
    m_server.on("POST", std::string(completions), Reply::json(400, service_error("max_tokens: 64000 > 32000")))
        .on("POST", std::string(completions), Reply::json(200, completion("ok")));
    auto reply =
        request_json_with_retry(base(), "chat/completions", key, json::Value{{"max_tokens", 64000}}, recorder());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(m_server.requests().at(1).json_body()["max_tokens"], 8192);
}

// Traced cases: an absent, negative or non-number limit, or one above 8192, becomes 8192. 8192 and
// 4000 become 2048. 2048 and 1800 stay, and the call returns false. Matching ignores case and also
// accepts max_completion_tokens and "maximum context length". A 500, or a 400 that names no limit,
// changes nothing.
TEST(LowerOutputLimitOnError, lowers_only_for_a_400_naming_the_limit) {
    struct Case {
        json::Value max_tokens;  // null: absent
        std::string error;
        bool changed;
        json::Value after;
    };
    const std::string limit_error = "OpenRouter (400) : MAX_TOKENS too high";
    const Case cases[] = {
        {nullptr, limit_error, true, 8192},
        {-1, limit_error, true, 8192},
        {"big", limit_error, true, 8192},
        {100000, "OpenRouter (400) : max_completion_tokens", true, 8192},
        {8192, limit_error, true, 2048},
        {4000, "OpenRouter (400) : Maximum context length exceeded", true, 2048},
        {2048, limit_error, false, 2048},
        {1800, "OpenRouter (400) : maximum context length", false, 1800},
        {100000, "OpenRouter (500) : max_tokens", false, 100000},
        {100000, "OpenRouter (400) : bad request", false, 100000},
    };
    for (const Case& c : cases) {
        json::Value body = {{"model", "m"}};
        // The field is set only when the case has a value, so the first row really has no
        // max_tokens.
        if (!c.max_tokens.is_null()) body["max_tokens"] = c.max_tokens;
        EXPECT_EQ(lower_output_limit_on_error(body, c.error), c.changed) << c.max_tokens << " " << c.error;
        EXPECT_EQ(body["max_tokens"], c.after) << c.max_tokens << " " << c.error;
    }
}

// The key sent with trailing spaces. The service echoes the trimmed key and the returned text
// shows the mask in its place.
TEST_F(BlockingRequest, the_key_never_shows_in_an_error_text) {
    m_server.on("GET", "/api/v1/models",
                Reply::json(400, service_error(fmt::format("invalid key {} for this route", key))));
    auto reply = request_json_with_retry(base(), "models", std::string(key) + "  ", std::nullopt, recorder());
    EXPECT_EQ(reply.error(), "OpenRouter (400) : invalid key [clé masquée] for this route");
}

TEST_F(BlockingRequest, a_connection_cut_after_the_status_is_a_failure_worth_repeating) {
    // Status 200 is sent, then the connection is cut after 100 bytes of a roughly 5000-byte body.
    // curl ends with code 18, which is classed as not final, so a retry would repeat it.
    m_server.on("GET", "/api/v1/models", Reply::json(200, {{"data", std::string(5000, 'x')}}).cut_after(100));
    auto reply = request_json_once(base(), "models", key, std::nullopt, 20);
    ASSERT_FALSE(reply);
    EXPECT_FALSE(reply.error().final);
    EXPECT_TRUE(reply.error().message.starts_with("Connexion OpenRouter interrompue ou délai dépassé (curl : (18) "))
        << reply.error().message;
}

TEST_F(BlockingRequest, curl_failures_are_classed_by_exit_code) {
    m_server.on("GET", "/api/v1/models", Reply::json(200, {{"data", 1}}).delay(3s));
    // A 0.3 timeout against a 3 s server delay gives curl code 28, not final. A malformed base URL
    // gives code 3, which is final because repeating cannot help.
    auto timed_out = request_json_once(base(), "models", key, std::nullopt, 0.3);
    ASSERT_FALSE(timed_out);
    EXPECT_FALSE(timed_out.error().final);
    EXPECT_TRUE(
        timed_out.error().message.starts_with("Connexion OpenRouter interrompue ou délai dépassé (curl : (28) "))
        << timed_out.error().message;

    auto malformed = request_json_once("http://[not-an-address", "models", key, std::nullopt, 5);
    ASSERT_FALSE(malformed);
    EXPECT_TRUE(malformed.error().final);
    EXPECT_TRUE(malformed.error().message.starts_with("Connexion OpenRouter interrompue ou délai dépassé (curl : (3) "))
        << malformed.error().message;
}

TEST_F(BlockingRequest, a_refused_connection_is_retried_then_reported) {
    // The server is built and destroyed inside the lambda, so its port is closed by the time the
    // request runs. Connecting fails with curl code 7.
    const std::string closed_base = [] {
        HttpServer gone;
        return gone.url("/api/v1");
    }();
    auto reply = request_json_with_retry(closed_base, "models", key, std::nullopt, recorder());
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("Connexion OpenRouter interrompue ou délai dépassé (curl : (7) "));
    // The refusal is retried: three attempts and two pauses, with the attempt count after the curl
    // detail.
    EXPECT_TRUE(reply.error().ends_with(". (après 3 tentatives)")) << reply.error();
    EXPECT_EQ(m_pauses.size(), 2u);
}

// The stop flag must end a running request long before the 5 s server delay or the 60 timeout. The
// failure is not final and has no curl detail.
TEST_F(BlockingRequest, a_raised_stop_flag_ends_the_request_early) {
    m_server.on("GET", "/api/v1/models", Reply::json(200, {{"data", 1}}).delay(5s));
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        // Waiting until the server has logged the request ensures the flag is raised while curl is
        // connected, not before the call starts.
        m_server.wait_for_requests(1);
        stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    auto reply = request_json_once(base(), "models", key, std::nullopt, 60, &stop);
    raiser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), (RequestFailure{"Connexion OpenRouter interrompue ou délai dépassé.", false}));
}

TEST_F(BlockingRequest, an_unusable_key_fails_before_any_request) {
    // An empty key, a blank key and a key containing a tab are each refused before any network
    // activity. The single-attempt form returns a final failure.
    for (std::string_view bad : {"", "   ", "sk-or\tkey"}) {
        auto reply = request_json_with_retry(base(), "models", bad, std::nullopt, recorder());
        EXPECT_FALSE(reply);
    }
    EXPECT_EQ(request_json_once(base(), "models", " ", std::nullopt, 5).error(),
              (RequestFailure{"Ajoutez votre clé API OpenRouter dans Réglages.", true}));
    EXPECT_EQ(m_server.request_count(), 0u);
    EXPECT_TRUE(m_pauses.empty());
}

// complete_once takes no base URL, so ScopedBuiltinBaseUrl points the built-in base at this
// fixture's server. TearDown restores French, so a test that switches to English does not affect
// later ones.
class CompleteOnce : public BlockingRequest {
protected:
    void TearDown() override { set_ui_language(UiLanguage::French); }
    // m_server belongs to the base class, which is fully built before this member, so its URL is
    // ready here.
    testing::ScopedBuiltinBaseUrl m_seam{m_server.url("/api/v1")};
};

TEST_F(CompleteOnce, sends_the_default_model_for_auto_and_returns_the_trimmed_text) {
    m_server.on("POST", std::string(completions), Reply::json(200, completion("  Bonjour.\n")));
    // "auto", blank and empty model names all select the default model. The reply "  Bonjour.\n"
    // is returned trimmed.
    for (std::string_view model : {"auto", "  ", ""}) {
        auto text = complete_once(key, model, "Tu es bref.", "Salue.", recorder());
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, "Bonjour.");
    }
    // The result is not checked. This call only shows that a named model is sent trimmed of its
    // spaces, and it is the fourth request.
    auto named = complete_once(key, " openai/gpt-x ", "s", "u", recorder());
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 4u);
    const json::Value body = requests[0].json_body();
    EXPECT_EQ(body["model"], "anthropic/claude-haiku-5.5");
    // The default body asks for at most 1800 output tokens and low reasoning effort, and sends the
    // system prompt before the user prompt.
    EXPECT_EQ(body["max_tokens"], 1800);
    EXPECT_EQ(body["reasoning"], (json::Value{{"effort", "low"}}));
    EXPECT_EQ(body["messages"], json::Value::parse(R"([{"role":"system","content":"Tu es bref."},
                                                       {"role":"user","content":"Salue."}])"));
    EXPECT_EQ(requests[3].json_body()["model"], "openai/gpt-x");
}

TEST_F(CompleteOnce, an_empty_reply_and_an_empty_key_are_told_in_the_ui_language) {
    // Three empty shapes: whitespace-only content, null content, and no choices at all. Each one
    // gives the empty-reply error.
    m_server.on("POST", std::string(completions), Reply::json(200, completion("  \n ")))
        .on("POST", std::string(completions), Reply::json(200, completion(nullptr)))
        .on("POST", std::string(completions), Reply::json(200, {{"choices", json::Value::array()}}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(complete_once(key, "auto", "s", "u", recorder()).error(), "L’IA n’a renvoyé aucun texte. Réessayez.");
    // The key-less calls send nothing. That is why four requests are expected overall: three in
    // the loop and one in English, which gets the repeated no-choices reply.
    EXPECT_EQ(complete_once(" ", "auto", "s", "u").error(), "Clé OpenRouter requise : ajoutez-la dans Réglages.");
    set_ui_language(UiLanguage::English);
    EXPECT_EQ(complete_once(key, "auto", "s", "u", recorder()).error(),
              "AI returned an empty response. Please try again.");
    EXPECT_EQ(complete_once("", "auto", "s", "u").error(), "OpenRouter API key required: add it in Settings.");
    EXPECT_EQ(m_server.request_count(), 4u);
}

}  // namespace
}  // namespace brisken
