/*
 * Checks the budget module: the per-mission cost and token limits, and the per-thread installation
 * of mission budgets and stop flags. It also covers rounding reply costs to integer micro-dollars,
 * reading usage from replies, and the daily spending file with its cap taken from the environment.
 * The DailyBudget fixture deletes the daily file and clears the installed budget before each test,
 * and keeps the cap variable unset, so tests start from zero spending and the default cap. Usage
 * recorded through record_call_usage lands both in the installed mission budget and in the daily
 * file.
 */
#include "engine/budget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <thread>

#include "support/private_data_root.h"
#include "platform/fs.h"
#include "store/data_root.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

using test::ScopedEnv;

// Wraps a usage object the way a completion reply carries it.
json::Value reply_with_usage(json::Value usage) { return json::Value{{"usage", std::move(usage)}}; }

// Returns the daily file's raw text, or an empty string when it cannot be read.
std::string read_daily_file() {
    auto text = fs::read_file(daily_budget_path());
    return text ? *text : std::string();
}

// Creates the parent folder first, since it may not exist yet. An ASSERT failure in a void helper
// ends only the helper, not the calling test.
void write_daily_file(std::string_view content) {
    ASSERT_TRUE(fs::create_dirs(daily_budget_path().parent_path()));
    ASSERT_TRUE(fs::write_file(daily_budget_path(), content));
}

class DailyBudget : public ::testing::Test {
protected:
    // Removing the file and the installed budget keeps each test independent of earlier tests and
    // earlier runs.
    void SetUp() override {
        std::filesystem::remove(daily_budget_path());
        set_mission_budget(nullptr);
    }
    void TearDown() override { set_mission_budget(nullptr); }

    // Keeps the cap variable unset for the whole test, so the default cap applies unless a case
    // sets it.
    ScopedEnv m_cap{"BRISKEN_DAILY_BUDGET_USD", nullptr};
};

// Cost is checked before tokens, so at 2 000 000 micro-dollars and 900 000 tokens the cost reason
// wins. Each limit is reached at equality, one unit below stops nothing, and a null budget never
// stops.
TEST(MissionBudgetLimits, cost_comes_first_then_tokens) {
    struct Case {
        std::uint64_t micro;
        std::uint64_t tokens;
        std::optional<std::string> reason;
    };
    const std::string cost = "seuil de coût de 2 $ atteint pour cette mission (agents inclus)";
    const std::string tokens = "budget de tokens de la mission atteint (agents inclus)";
    const Case cases[] = {
        {1'999'999, 899'999, std::nullopt},
        {2'000'000, 900'000, cost},
        {2'000'000, 0, cost},
        {1'000, 900'000, tokens},
    };
    for (const Case& c : cases) {
        auto budget = std::make_shared<MissionBudget>();
        budget->cost_micro_usd = c.micro;
        budget->tokens = c.tokens;
        EXPECT_EQ(mission_budget_stop_reason(budget), c.reason) << c.micro << " " << c.tokens;
    }
    EXPECT_EQ(mission_budget_stop_reason(nullptr), std::nullopt);
}

// A ScopedMissionBudget restores the budget it replaced when it exits. A new thread sees no budget
// even while one is installed, so a worker must install it itself, as the concurrency test below
// does.
TEST(MissionBudgetSlots, nested_installs_restore_each_other_and_threads_start_empty) {
    auto outer = std::make_shared<MissionBudget>();
    auto inner = std::make_shared<MissionBudget>();
    {
        ScopedMissionBudget first(outer);
        EXPECT_EQ(current_mission_budget(), outer);
        {
            ScopedMissionBudget second(inner);
            EXPECT_EQ(current_mission_budget(), inner);
            std::shared_ptr<MissionBudget> seen_by_thread = inner;
            std::thread([&] { seen_by_thread = current_mission_budget(); }).join();
            EXPECT_EQ(seen_by_thread, nullptr);
        }
        EXPECT_EQ(current_mission_budget(), outer);
    }
    EXPECT_EQ(current_mission_budget(), nullptr);

    // The stop flag is shared: a request made through the installed slot is still visible on the
    // caller's pointer after the scope ends.
    auto flag = std::make_shared<StopFlag>();
    {
        ScopedStopFlag installed(flag);
        current_stop_flag()->request();
    }
    EXPECT_TRUE(flag->is_requested());
    EXPECT_EQ(current_stop_flag(), nullptr);
}

TEST(CostToMicroUsd, rounds_halves_away_from_zero_and_saturates) {
    const std::pair<double, std::uint64_t> cases[] = {
        {0.0000004, 0},
        {0.0000005, 1},
        {0.0000025, 3},
        {1.0, 1'000'000},
        {0.0012, 1200},
        {-1.0, 0},
        {std::numeric_limits<double>::infinity(), 0},
        {1e20, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& [cost, micro] : cases) EXPECT_EQ(cost_to_micro_usd(cost), micro) << cost;
}

// Tokens count only when total_tokens is a non-negative integer, so -5, 12.0 and a string all give
// 0. Cost accepts integers and fractions alike.
TEST(ReplyUsage, reads_only_non_negative_integer_tokens_and_any_number_cost) {
    struct Case {
        json::Value reply;
        std::uint64_t tokens;
        double cost;
    };
    const Case cases[] = {
        {json::Value::object(), 0, 0.0},
        {json::Value::array(), 0, 0.0},
        {reply_with_usage({{"total_tokens", 1200}, {"cost", 0}}), 1200, 0.0},
        {reply_with_usage({{"total_tokens", -5}}), 0, 0.0},
        {reply_with_usage({{"total_tokens", 12.0}}), 0, 0.0},
        {reply_with_usage({{"total_tokens", "12"}, {"cost", 1}}), 0, 1.0},
        {reply_with_usage({{"cost", 0.25}}), 0, 0.25},
    };
    for (const Case& c : cases) {
        const ReplyUsage usage = reply_usage(c.reply);
        EXPECT_EQ(usage.tokens, c.tokens) << c.reply;
        EXPECT_EQ(usage.cost, c.cost) << c.reply;
    }
}

// 0.0000004 $ is under half a micro-dollar, so the mission budget gains nothing. The daily file
// still keeps the exact double and counts the call.
TEST_F(DailyBudget, a_call_is_counted_in_the_turn_budget_and_the_daily_file) {
    auto budget = std::make_shared<MissionBudget>();
    ScopedMissionBudget installed(budget);
    record_call_usage(reply_with_usage({{"total_tokens", 1200}, {"cost", 0.0000004}}));
    EXPECT_EQ(budget->tokens, 1200u);
    EXPECT_EQ(budget->cost_micro_usd, 0u);  // rounds to nothing
    record_call_usage(reply_with_usage({{"cost", 1}}));
    EXPECT_EQ(budget->cost_micro_usd, 1'000'000u);

    const DailyBudgetState state = load_daily_budget(daily_budget_path(), utc_today());
    EXPECT_EQ(state.tokens, 1200u);
    EXPECT_DOUBLE_EQ(state.cost_usd, 1.0000004);
    EXPECT_EQ(state.calls, 2u);
    // The daily file is indented JSON with day, cost_usd, tokens and calls in that order.
    EXPECT_EQ(read_daily_file(), fmt::format("{{\n  \"day\": \"{}\",\n  \"cost_usd\": {},\n  \"tokens\": 1200,\n  "
                                             "\"calls\": 2\n}}",
                                             utc_today(), json::Value(1.0000004).dump()));
}

// A reply without usage and a reply with zero tokens and zero cost record nothing, and the daily
// file is not even created.
TEST_F(DailyBudget, a_reply_without_usage_changes_nothing) {
    auto budget = std::make_shared<MissionBudget>();
    ScopedMissionBudget installed(budget);
    record_call_usage(json::Value{{"choices", json::Value::array()}});
    record_call_usage(reply_with_usage({{"total_tokens", 0}, {"cost", 0}}));
    EXPECT_EQ(budget->tokens, 0u);
    EXPECT_FALSE(std::filesystem::exists(daily_budget_path()));
}

// Two threads each record 20 calls of 50 tokens and 0.001 $. The totals must be exactly 2000
// tokens, 40 000 micro-dollars and 40 calls, so no update is lost.
TEST_F(DailyBudget, two_threads_adding_at_once_lose_nothing) {
    auto budget = std::make_shared<MissionBudget>();
    auto worker = [&] {
        ScopedMissionBudget installed(budget);
        for (int i = 0; i < 20; ++i) record_call_usage(reply_with_usage({{"total_tokens", 50}, {"cost", 0.001}}));
    };
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    EXPECT_EQ(budget->tokens, 2000u);
    EXPECT_EQ(budget->cost_micro_usd, 40'000u);
    EXPECT_EQ(load_daily_budget(daily_budget_path(), utc_today()).calls, 40u);
}

// Unset, unparsable, negative or non-finite values give the default cap of 15. off, none, false
// and 0 disable the cap, but 0.0 does not. Other values are clamped to between 0.1 and 500, and
// surrounding spaces are trimmed.
TEST_F(DailyBudget, the_cap_is_read_from_the_environment) {
    struct Case {
        const char* value;
        std::optional<double> cap;
    };
    const Case cases[] = {
        {nullptr, 15.0}, {" OFF ", std::nullopt}, {"0", std::nullopt}, {"none", std::nullopt}, {"false", std::nullopt},
        {"0.0", 15.0},   {"0.01", 0.1},           {"1000", 500.0},     {"abc", 15.0},          {"-3", 15.0},
        {"inf", 15.0},   {"nan", 15.0},           {" 42.5 ", 42.5},
    };
    for (const Case& c : cases) {
        ScopedEnv env("BRISKEN_DAILY_BUDGET_USD", c.value);
        EXPECT_EQ(daily_budget_cap(), c.cap) << (c.value ? c.value : "(unset)");
    }
}

// 14.999 spent is below the cap, so the check passes and returns the state. 15.0 equals the cap
// and is refused with a message showing both amounts.
TEST_F(DailyBudget, a_day_at_the_cap_is_refused_and_one_just_below_starts) {
    const std::string today = utc_today();
    write_daily_file(fmt::format(R"({{"day":"{}","cost_usd":14.999,"tokens":5,"calls":1}})", today));
    auto below = check_daily_budget();
    ASSERT_TRUE(below);
    EXPECT_EQ(below->tokens, 5u);

    // This file is an array rather than an object, yet it loads as 15.0 spent, so a positional
    // form is accepted too.
    write_daily_file(fmt::format(R"(["{}",15.0,5,1])", today));
    EXPECT_EQ(check_daily_budget().error(),
              fmt::format("Plafond budgétaire journalier atteint (15.00 $ / 15.00 $ le {}). Ajustez "
                          "`BRISKEN_DAILY_BUDGET_USD` ou attendez le renouvellement quotidien UTC.",
                          today));
    // Disabling the cap lets the same fully spent day start.
    ScopedEnv off("BRISKEN_DAILY_BUDGET_USD", "off");
    EXPECT_TRUE(check_daily_budget());
}

// Another day, a missing calls field, a duplicated key or text that is not JSON all load as today
// with nothing spent. The next record then starts the count over.
TEST_F(DailyBudget, another_day_or_a_damaged_file_counts_as_nothing_spent) {
    const std::string today = utc_today();
    const std::string damaged[] = {
        R"({"day":"1999-01-01","cost_usd":99.0,"tokens":5,"calls":1})",
        fmt::format(R"({{"day":"{}","cost_usd":99.0,"tokens":5}})", today),  // no calls
        fmt::format(R"({{"day":"{}","cost_usd":99.0,"tokens":5,"calls":1,"calls":2}})", today),
        "not json",
    };
    for (const std::string& content : damaged) {
        write_daily_file(content);
        EXPECT_EQ(load_daily_budget(daily_budget_path(), today), (DailyBudgetState{today, 0.0, 0, 0})) << content;
        EXPECT_TRUE(check_daily_budget()) << content;
        record_daily_usage(7, 0.5);
        EXPECT_EQ(load_daily_budget(daily_budget_path(), today), (DailyBudgetState{today, 0.5, 7, 1})) << content;
    }
}

// Counters already at the 64-bit maximum stay there instead of wrapping, and a NaN or negative
// cost leaves cost_usd unchanged.
TEST_F(DailyBudget, counters_saturate_and_odd_costs_are_not_added) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    write_daily_file(fmt::format(R"({{"day":"{}","cost_usd":1.0,"tokens":{},"calls":{}}})", utc_today(), max, max));
    record_daily_usage(10, std::numeric_limits<double>::quiet_NaN());
    record_daily_usage(10, -2.0);
    const DailyBudgetState state = load_daily_budget(daily_budget_path(), utc_today());
    EXPECT_EQ(state.tokens, max);
    EXPECT_EQ(state.calls, max);
    EXPECT_EQ(state.cost_usd, 1.0);
}

// Seconds since the epoch become a calendar date. A negative count yields the epoch day, and a
// leap day is among the cases.
TEST(UtcDate, converts_seconds_to_a_proleptic_gregorian_date) {
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {0, "1970-01-01"},
        {-86'400, "1970-01-01"},
        {951'868'799, "2000-02-29"},
        {1'796'860'800, "2026-12-10"},
    };
    for (const auto& [seconds, date] : cases) EXPECT_EQ(utc_date_of(seconds), date) << seconds;
    // Today's date always has the ten-character year-month-day form.
    EXPECT_EQ(utc_today().size(), 10u);
}

}  // namespace
}  // namespace brisken
