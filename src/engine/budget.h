#pragma once
// Spending and stopping controls around a mission turn: the turn's shared
// budget, the phone's stop request, and the machine's daily budget file.
//
// The budget and the stop flag reach the code that needs them through
// per-thread slots: a thread that works for a turn installs them for as long
// as it works, and every model call made on that thread finds them there.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/json.h"

namespace brisken {

// The spending of one turn, every thread working for it included. Counters
// only grow, by relaxed atomic additions.
struct MissionBudget {
    std::atomic<std::uint64_t> tokens{0};
    std::atomic<std::uint64_t> cost_micro_usd{0};
};

inline constexpr std::uint64_t mission_cost_limit_micro_usd = 2'000'000;
inline constexpr std::uint64_t mission_token_limit = 900'000;

// A shared request to stop a running phone mission; only ever set.
struct StopFlag {
    std::atomic<bool> requested{false};
    void request() { requested.store(true, std::memory_order_release); }
    bool is_requested() const { return requested.load(std::memory_order_acquire); }
};

// data/daily_budget.json: the spending of the machine on one UTC day.
struct DailyBudgetState {
    std::string day;
    double cost_usd = 0.0;
    std::uint64_t tokens = 0;
    std::uint64_t calls = 0;
    bool operator==(const DailyBudgetState&) const = default;
};

// Replaces the calling thread's slot and hands back what it held, so nested
// installs restore each other.
std::shared_ptr<MissionBudget> set_mission_budget(std::shared_ptr<MissionBudget> budget);
std::shared_ptr<MissionBudget> current_mission_budget();
std::shared_ptr<StopFlag> set_stop_flag(std::shared_ptr<StopFlag> flag);
std::shared_ptr<StopFlag> current_stop_flag();

// Installs a budget for the life of the object, then puts the previous one back.
class ScopedMissionBudget {
public:
    explicit ScopedMissionBudget(std::shared_ptr<MissionBudget> budget)
        : m_previous(set_mission_budget(std::move(budget))) {}
    ~ScopedMissionBudget() { set_mission_budget(std::move(m_previous)); }
    ScopedMissionBudget(const ScopedMissionBudget&) = delete;
    ScopedMissionBudget& operator=(const ScopedMissionBudget&) = delete;

private:
    std::shared_ptr<MissionBudget> m_previous;
};

class ScopedStopFlag {
public:
    explicit ScopedStopFlag(std::shared_ptr<StopFlag> flag) : m_previous(set_stop_flag(std::move(flag))) {}
    ~ScopedStopFlag() { set_stop_flag(std::move(m_previous)); }
    ScopedStopFlag(const ScopedStopFlag&) = delete;
    ScopedStopFlag& operator=(const ScopedStopFlag&) = delete;

private:
    std::shared_ptr<StopFlag> m_previous;
};

// The cost text first, then the token text, or nothing below both limits.
std::optional<std::string> mission_budget_stop_reason(std::shared_ptr<MissionBudget> budget);

// Dollars to micro-dollars, halves away from zero, saturating at the top of
// the range; 0 for a cost that is not a finite number above 0.
std::uint64_t cost_to_micro_usd(double cost);

// The usage of a reply: "usage.total_tokens" when a non-negative integer,
// "usage.cost" when any number; 0 otherwise.
struct ReplyUsage {
    std::uint64_t tokens = 0;
    double cost = 0.0;
};
ReplyUsage reply_usage(const json::Value& reply);

// Accounts one blocking chat-completion reply in the thread's mission budget
// and in the daily budget.
void record_call_usage(const json::Value& reply);

// Today's state, or the refusal text when the daily cap is reached.
std::expected<DailyBudgetState, std::string> check_daily_budget();
// Adds one call to today's counters and rewrites the file; never fails visibly.
void record_daily_usage(std::uint64_t tokens, double cost_usd);
DailyBudgetState load_daily_budget(const std::filesystem::path& path, const std::string& today);
std::filesystem::path daily_budget_path();
// "2026-12-10", from the system clock (1970-01-01 before the epoch).
std::string utc_today();
// The same date for a given count of seconds since the epoch.
std::string utc_date_of(std::int64_t unix_seconds);

// The daily cap from BRISKEN_DAILY_BUDGET_USD: nullopt when disabled.
std::optional<double> daily_budget_cap();

}  // namespace brisken
