/*
 * Tracks spending at two levels: the turn that is running, and the whole machine over one UTC day.
 * Per-thread slots hold the turn's shared budget and stop flag. record_call_usage reads a reply's
 * usage and adds it atomically to the installed budget, then to the daily file. The daily file is
 * read, updated and rewritten through a temporary file under a process-wide mutex.
 * check_daily_budget compares today's total with the cap taken from the environment. A file that
 * is unreadable or dated another day counts as a fresh day.
 */
#include "engine/budget.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/text.h"
#include "store/data_root.h"

namespace brisken {
namespace {

// Each thread sees only what it installed itself. A worker thread must install the turn's budget,
// for example through ScopedMissionBudget, or its calls are charged only to the daily file.
thread_local std::shared_ptr<MissionBudget> t_mission_budget;
thread_local std::shared_ptr<StopFlag> t_stop_flag;

// Serialises the read-modify-write of the daily file within this process;
// other processes are not excluded, and the last rename wins.
std::mutex g_daily_budget_mutex;

// Used when the variable is unset, not UTF-8, unparsable, or not above 0.
constexpr double default_daily_cap = 15.0;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    // Unsigned addition wraps, so a sum smaller than `a` means it overflowed. The result then
    // sticks at the maximum: max + 1 gives max, not 0.
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// All four keys are marked Required and must parse with their types; a record that fails to read
// makes load_daily_budget start a fresh day.
const json::Field<DailyBudgetState> daily_fields[] = {
    {"day", json::Presence::Required,
     [](const json::Reader& r, json::Node& n, DailyBudgetState& s) -> std::expected<void, std::string> {
         auto v = r.string(n);
         if (!v) return std::unexpected(v.error());
         s.day = std::move(*v);
         return {};
     }},
    {"cost_usd", json::Presence::Required,
     [](const json::Reader& r, json::Node& n, DailyBudgetState& s) -> std::expected<void, std::string> {
         auto v = r.f64(n);
         if (!v) return std::unexpected(v.error());
         s.cost_usd = *v;
         return {};
     }},
    {"tokens", json::Presence::Required,
     [](const json::Reader& r, json::Node& n, DailyBudgetState& s) -> std::expected<void, std::string> {
         auto v = r.u64(n);
         if (!v) return std::unexpected(v.error());
         s.tokens = *v;
         return {};
     }},
    {"calls", json::Presence::Required,
     [](const json::Reader& r, json::Node& n, DailyBudgetState& s) -> std::expected<void, std::string> {
         auto v = r.u64(n);
         if (!v) return std::unexpected(v.error());
         s.calls = *v;
         return {};
     }},
};

std::string serialize_daily_budget(const DailyBudgetState& state) {
    // Writes exactly the four keys that daily_fields reads back.
    json::Ordered record = json::Ordered::object();
    record["day"] = state.day;
    record["cost_usd"] = state.cost_usd;
    record["tokens"] = state.tokens;
    record["calls"] = state.calls;
    return json::dump_pretty(record);
}

// "json.tmp" and the process id in place of the extension: daily_budget.json.tmp4242.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    std::filesystem::path tmp = path;
    // The process id keeps two processes from writing into the same temporary file.
    tmp.replace_extension(fmt::format("json.tmp{}", ::getpid()));
    return tmp;
}

std::optional<double> parse_float(std::string_view text) {
    // from_chars does not accept a leading '+', so a single one is dropped: "+2.5" reads 2.5,
    // while "++1" and "+-1" keep the plus and fail.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text makes the whole value fail, so "5usd" is rejected rather than read as 5.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::shared_ptr<MissionBudget> set_mission_budget(std::shared_ptr<MissionBudget> budget) {
    // Returns the previous occupant, which is what lets the scoped guards restore it.
    return std::exchange(t_mission_budget, std::move(budget));
}

std::shared_ptr<MissionBudget> current_mission_budget() { return t_mission_budget; }

std::shared_ptr<StopFlag> set_stop_flag(std::shared_ptr<StopFlag> flag) {
    return std::exchange(t_stop_flag, std::move(flag));
}

std::shared_ptr<StopFlag> current_stop_flag() { return t_stop_flag; }

std::optional<std::string> mission_budget_stop_reason(std::shared_ptr<MissionBudget> budget) {
    if (!budget) return std::nullopt;
    // Cost is tested first, so a turn over both limits gets the cost text. The limit is 2,000,000
    // micro-dollars, which is 2 $.
    if (budget->cost_micro_usd.load(std::memory_order_relaxed) >= mission_cost_limit_micro_usd)
        return "seuil de coût de 2 $ atteint pour cette mission (agents inclus)";
    if (budget->tokens.load(std::memory_order_relaxed) >= mission_token_limit)
        return "budget de tokens de la mission atteint (agents inclus)";
    return std::nullopt;
}

std::uint64_t cost_to_micro_usd(double cost) {
    // NaN, infinities, zero and negatives all give 0. Small costs can also round to 0: 0.0000004 $
    // is 0.4 micro-dollars and becomes 0, while 0.0123 $ becomes 12300.
    if (!std::isfinite(cost) || cost <= 0) return 0;
    const double micro = std::round(cost * 1'000'000.0);
    // 2^64 exactly; anything at or above it saturates.
    if (micro >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    // Here micro is non-negative and below 2^64, so the cast is defined.
    return static_cast<std::uint64_t>(micro);
}

ReplyUsage reply_usage(const json::Value& reply) {
    ReplyUsage usage;
    // Without an object reply or a "usage" object, the result is zero tokens and zero cost.
    if (!reply.is_object()) return usage;
    const auto found = reply.find("usage");
    if (found == reply.end() || !found->is_object()) return usage;
    if (const auto tokens = found->find("total_tokens"); tokens != found->end()) {
        // Accepts an unsigned or a non-negative signed integer. A negative count or a float such
        // as 12.0 leaves tokens at 0.
        if (tokens->is_number_unsigned())
            usage.tokens = tokens->get<std::uint64_t>();
        else if (tokens->is_number_integer() && tokens->get<std::int64_t>() >= 0)
            usage.tokens = static_cast<std::uint64_t>(tokens->get<std::int64_t>());
    }
    // Any number is taken here, a negative one included. cost_to_micro_usd and record_daily_usage
    // both ignore costs that are not above 0.
    if (const auto cost = found->find("cost"); cost != found->end() && cost->is_number())
        usage.cost = cost->get<double>();
    return usage;
}

void record_call_usage(const json::Value& reply) {
    const ReplyUsage usage = reply_usage(reply);
    // With no budget installed on this thread, only the daily file is charged.
    if (auto budget = current_mission_budget()) {
        if (usage.tokens != 0) budget->tokens.fetch_add(usage.tokens, std::memory_order_relaxed);
        if (const std::uint64_t micro = cost_to_micro_usd(usage.cost); micro != 0)
            budget->cost_micro_usd.fetch_add(micro, std::memory_order_relaxed);
    }
    // A reply with no tokens and no positive cost is not written, so it does not count as a call
    // either.
    if (usage.tokens != 0 || usage.cost > 0) record_daily_usage(usage.tokens, usage.cost);
}

std::optional<double> daily_budget_cap() {
    const char* raw = std::getenv("BRISKEN_DAILY_BUDGET_USD");
    // Compared after trimming and lower-casing, so " OFF " disables the cap. Only the exact text
    // "0" disables it, though: "0.0" parses to 0 and falls back to 15 $ on the next line.
    if (!raw || !text::is_valid_utf8(raw)) return default_daily_cap;
    const std::string value = text::ascii_lower(text::trim(raw));
    for (std::string_view off : {"0", "off", "none", "false"})
        if (value == off) return std::nullopt;
    const auto parsed = parse_float(value);
    if (!parsed || !std::isfinite(*parsed) || *parsed <= 0) return default_daily_cap;
    // Out-of-range values are pulled into range: "1000" gives 500 and "0.05" gives 0.1.
    return std::clamp(*parsed, 0.1, 500.0);
}

std::expected<DailyBudgetState, std::string> check_daily_budget() {
    const std::string today = utc_today();
    const auto cap = daily_budget_cap();
    DailyBudgetState state = load_daily_budget(daily_budget_path(), today);
    // The cap counts as reached at equality: with a 15 $ cap, 15.00 $ spent is refused. A disabled
    // cap never refuses. This check only reads the file and does not take the mutex.
    if (cap && state.cost_usd >= *cap)
        return std::unexpected(
            fmt::format("Plafond budgétaire journalier atteint ({:.2f} $ / {:.2f} $ le {}). Ajustez "
                        "`BRISKEN_DAILY_BUDGET_USD` ou attendez le renouvellement quotidien UTC.",
                        state.cost_usd, *cap, today));
    return state;
}

void record_daily_usage(std::uint64_t tokens, double cost_usd) {
    const std::filesystem::path path = daily_budget_path();
    const std::string today = utc_today();
    // The lock covers the read, the update, the write and the rename together. Without it, two
    // threads could both read the old total and one addition would be lost.
    std::lock_guard lock(g_daily_budget_mutex);
    DailyBudgetState state = load_daily_budget(path, today);
    state.tokens = saturating_add(state.tokens, tokens);
    // An invalid cost adds nothing, but the call is still counted on the next line.
    if (std::isfinite(cost_usd) && cost_usd > 0) state.cost_usd += cost_usd;
    state.calls = saturating_add(state.calls, 1);
    (void)fs::create_dirs(path.parent_path());
    const std::filesystem::path tmp = temporary_sibling(path);
    if (!fs::write_file(tmp, serialize_daily_budget(state))) return;
    std::error_code ignored;
    // rename replaces the target in one step, so a reader finds either the old file or the new
    // one. If the rename fails, the temporary file is removed.
    std::filesystem::rename(tmp, path, ignored);
    if (ignored) std::filesystem::remove(tmp, ignored);
}

DailyBudgetState load_daily_budget(const std::filesystem::path& path, const std::string& today) {
    // Today's date with all counters at zero.
    const DailyBudgetState fresh{today, 0.0, 0, 0};
    const auto content = fs::read_file(path);
    if (!content) return fresh;
    auto state = json::read_record_text(*content, daily_fields, "DailyBudgetState");
    // Counters from an earlier day are not carried over. The day turns over at UTC midnight, and
    // the next write replaces the old file.
    if (!state || state->day != today) return fresh;
    return *state;
}

std::filesystem::path daily_budget_path() { return data_dir() / "daily_budget.json"; }

std::string utc_date_of(std::int64_t unix_seconds) {
    // Times before the epoch are clamped to the epoch, giving 1970-01-01.
    if (unix_seconds < 0) unix_seconds = 0;
    // Civil date from a day count (proleptic Gregorian), after H. Hinnant.
    std::int64_t z = unix_seconds / 86'400 + 719'468;
    const std::int64_t era = z / 146'097;
    const std::int64_t doe = z - era * 146'097;
    // The year within the 400-year era, 0 to 399, with the leap days taken out.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March, so mp 0 is March and mp 11 is February.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // With years starting in March, January and February belong to the next civil year.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::string utc_today() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return utc_date_of(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace brisken
