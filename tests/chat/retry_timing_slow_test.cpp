// The one test of the retry loop on the real clock: the pauses are the behaviour.
#include <gtest/gtest.h>

#include <chrono>

#include "chat/blocking_request.h"
#include "support/http_server.h"

namespace brisken {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;

// Two 503 replies and then a 200, so the request succeeds on its third attempt after two pauses.
TEST(RetryTiming, waits_one_and_a_half_then_three_seconds_between_attempts) {
    HttpServer server;
    server.on("GET", "/api/v1/models", Reply::json(503, {{"error", {{"message", "busy"}}}}))
        .on("GET", "/api/v1/models", Reply::json(503, {{"error", {{"message", "busy"}}}}))
        .on("GET", "/api/v1/models", Reply::json(200, {{"data", json::Value::array()}}));
    // Measured on the steady clock, so changes to wall time do not affect the duration.
    const auto started = std::chrono::steady_clock::now();
    auto reply = request_json_with_retry(server.url("/api/v1"), "models", "sk-or-v1-timing", std::nullopt);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(reply) << reply.error();
    // At least 1.5 s plus 3 s of pauses; the upper bound leaves room for slow machines while still
    // catching extra pauses.
    EXPECT_GE(took, 4500ms);
    EXPECT_LT(took, 9s);
    EXPECT_EQ(server.request_count(), 3u);
}

}  // namespace
}  // namespace brisken
