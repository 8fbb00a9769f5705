/*
 * Checks how one model reply's "usage" object is counted. add_response_usage adds its total_tokens
 * and cost to per-call counters, to an optional MissionBudget shared by pointer, and to the daily
 * budget file for the current UTC day. emit_usage_event prints the same usage as one event line on
 * standard output. All fixture tests share one file at daily_budget_path(), so each starts by
 * removing it.
 */
#include "chat/usage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/private_data_root.h"
#include "store/data_root.h"

namespace brisken {
namespace {

// Wraps a usage object as `{"usage": ...}`, the shape the functions read from a reply.
json::Value reply_with_usage(json::Value usage) { return json::Value{{"usage", std::move(usage)}}; }

class UsageAccounting : public ::testing::Test {
protected:
    // Without this, calls and tokens written by an earlier test would add to this test's daily
    // counts.
    void SetUp() override { std::filesystem::remove(daily_budget_path()); }
    // Reads the daily state for utc_today(), i.e. the same day add_response_usage writes to.
    DailyBudgetState today() const { return load_daily_budget(daily_budget_path(), utc_today()); }
};

TEST_F(UsageAccounting, a_reply_raises_the_totals_the_budget_and_the_daily_file) {
    UsageCounters counters{.budget = std::make_shared<MissionBudget>()};
    add_response_usage(counters, reply_with_usage({{"total_tokens", 1200}, {"cost", 0}}));
    add_response_usage(counters, reply_with_usage({{"total_tokens", 300}, {"cost", 0.0000005}}));
    EXPECT_EQ(counters.tokens, 1500u);
    EXPECT_DOUBLE_EQ(counters.cost, 0.0000005);
    EXPECT_EQ(counters.budget->tokens, 1500u);
    // 0.0000005 USD is half a micro-dollar, and the test expects it counted as 1. The next test
    // expects 0.4 of a micro-dollar to count as 0, while the dollar totals keep the exact value.
    EXPECT_EQ(counters.budget->cost_micro_usd, 1u);
    EXPECT_EQ(today().calls, 2u);
    EXPECT_EQ(today().tokens, 1500u);
}

TEST_F(UsageAccounting, a_reply_without_usage_records_nothing) {
    UsageCounters counters;
    add_response_usage(counters, json::Value{{"choices", json::Value::array()}});
    add_response_usage(counters, "not an object");
    // A negative token count and a cost given as a string are both expected to count as no usage.
    // The daily file must not even be created, as checked below.
    add_response_usage(counters, reply_with_usage({{"total_tokens", -5}, {"cost", "1"}}));
    EXPECT_EQ(counters.tokens, 0u);
    EXPECT_FALSE(std::filesystem::exists(daily_budget_path()));
}

TEST_F(UsageAccounting, a_tiny_cost_counts_in_dollars_but_not_in_micro_dollars) {
    UsageCounters counters{.budget = std::make_shared<MissionBudget>()};
    add_response_usage(counters, reply_with_usage({{"cost", 0.0000004}}));
    EXPECT_EQ(counters.budget->cost_micro_usd, 0u);
    EXPECT_DOUBLE_EQ(counters.cost, 0.0000004);
    EXPECT_DOUBLE_EQ(today().cost_usd, 0.0000004);
}

// Two threads each add 1000 tokens to one MissionBudget. A total of 2000 shows that neither
// addition was lost.
TEST_F(UsageAccounting, concurrent_replies_share_one_budget_without_losing_additions) {
    auto budget = std::make_shared<MissionBudget>();
    auto work = [&] {
        UsageCounters counters{.budget = budget};
        add_response_usage(counters, reply_with_usage({{"total_tokens", 1000}}));
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(budget->tokens, 2000u);
}

TEST(UsageEvent, is_written_as_one_line_only_when_something_was_used) {
    // The usage goes into "data" as a JSON string, with cost printed as 0.0 and missing tokens as
    // 0. A reply with zero tokens and zero cost, or with no usage at all, prints nothing.
    const std::pair<json::Value, std::string> cases[] = {
        {reply_with_usage({{"total_tokens", 1200}, {"cost", 0}}),
         R"({"data":"{\"cost\":0.0,\"tokens\":1200}","kind":"usage"})"
         "\n"},
        {reply_with_usage({{"cost", 0.25}}), R"({"data":"{\"cost\":0.25,\"tokens\":0}","kind":"usage"})"
                                             "\n"},
        {reply_with_usage({{"total_tokens", 0}, {"cost", 0}}), ""},
        {json::Value::object(), ""},
    };
    for (const auto& [reply, line] : cases) {
        ::testing::internal::CaptureStdout();
        emit_usage_event(reply);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), line) << reply;
    }
}

}  // namespace
}  // namespace brisken
