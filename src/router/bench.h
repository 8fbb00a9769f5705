#pragma once
// The router benchmark: ten realistic French office tasks, each with its own
// small project and deterministic acceptance criteria, run as whole missions
// against chosen models. Every run is checked, recorded in the registry's
// statistics (saved only on request) and scored on a leaderboard. A dry run
// shows, without calling any model, how each task is analysed and routed.
//
// The mission turn, the plan builder and the readers that judge an answer
// belong to areas above the router; they come in through `BenchServices`.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/events.h"
#include "platform/json.h"
#include "router/analysis.h"
#include "router/registry.h"
#include "router/selector.h"
#include "store/session.h"

namespace brisken {

__extension__ typedef __int128 Cents;

struct BenchCase {
    std::string id;
    std::string family;  // "office", "finance", "email_admin", "documentary", "research"
    std::string title;
    std::string prompt;
    std::string mode;
    std::vector<double> expected_amounts;  // euros
    std::vector<std::string> required_phrases;
    std::vector<std::string> forbidden_phrases;
    std::vector<std::string> expected_files;  // relative to the project folder
    std::map<std::string, std::string> source_files;  // name -> content
};

// One run of one case with one model; members in printed order.
struct BenchResult {
    std::string case_id;
    std::string family;
    std::string benchmark_category;  // "finance:complex"
    std::string model_id;
    bool verified = false;
    bool incomplete_check = false;
    std::optional<std::string> error;
    std::uint32_t corrections = 0;
    std::uint64_t tokens = 0;
    double cost_usd = 0.0;
    std::uint32_t latency_ms = 0;
    std::uint32_t checks_passed = 0;
    std::uint32_t checks_total = 0;
    std::vector<std::string> details;
    bool operator==(const BenchResult&) const = default;
};

struct LeaderboardEntry {
    std::string model_id;
    std::uint32_t runs = 0;
    std::uint32_t verified_successes = 0;
    std::uint32_t failures = 0;
    std::uint32_t incomplete_checks = 0;
    std::uint32_t total_corrections = 0;
    double total_cost_usd = 0.0;
    std::uint32_t avg_latency_ms = 0;
    double composite_score = 0.0;  // 0 to 100, one decimal
    bool eligible_for_auto_routing = false;
    bool operator==(const LeaderboardEntry&) const = default;
};

struct BenchReport {
    std::size_t cases_count = 0;
    std::vector<std::string> models;
    std::vector<BenchResult> results;
    std::vector<LeaderboardEntry> leaderboard;
};

struct DryRunRow {
    std::string case_id;
    std::string family;
    std::string domain;      // domain key
    std::string complexity;  // "Simple", "Modérée", "Complexe"
    std::string risk;        // "Faible", "Modéré", "Élevé"
    std::string category;
    std::string fast_model;
    std::string balanced_model;
    std::string expert_model;
    std::uint64_t planned_steps = 0;
    bool operator==(const DryRunRow&) const = default;
};

// The readers of verified missions that judge an answer. A check whose reader
// is missing cannot pass: its detail line says it could not be made.
struct BenchEvidence {
    // The amounts written in figures in a text, in cents.
    std::function<std::vector<Cents>(std::string_view text)> extract_amounts_cents;
    // Success when the text quotes the excerpt (case and spacing ignored).
    std::function<std::expected<void, std::string>(std::string_view text, std::string_view excerpt)>
        check_citation_excerpt;
    // The text of a deliverable file, by its format.
    std::function<std::expected<std::string, std::string>(const std::filesystem::path& file)> extract_source_text;
};

// One mission turn in the orchestrator's benchmark variant: role
// "orchestrator", no images. Nothing, or the turn's error text.
using BenchMission = std::function<std::expected<void, std::string>(
    const Session& session, std::string_view prompt, std::string_view mode, std::string_view selection,
    std::string_view key, EventSink& sink)>;

// The number of steps of the structured plan made for a request, 0 without one.
using BenchPlanSteps = std::function<std::uint64_t(std::string_view request, const RequestAnalysis& analysis,
                                                   const RouteDecision& decision,
                                                   const std::vector<ModelSpec>& models)>;

struct BenchServices {
    BenchMission run_mission;
    BenchPlanSteps planned_steps;
    BenchEvidence evidence;
};

// The ten built-in cases, in order.
std::vector<BenchCase> bench_cases();

// Runs every case with every model, one after the other on this thread, and
// records each outcome in `registry`. A failed run is part of its result.
BenchReport run_bench_case(const std::vector<BenchCase>& cases, const std::vector<std::string>& models,
                           std::vector<ModelSpec>& registry, std::string_view key, const BenchServices& services);

// The checks of a run that returned normally, against its answer and the
// files of its project.
struct BenchChecks {
    std::vector<std::string> details;
    std::uint32_t passed = 0;
    std::uint32_t total = 0;
    bool verified = false;
    bool incomplete = false;
};
BenchChecks check_bench_answer(const BenchCase& bench_case, const std::filesystem::path& project,
                               std::string_view final_text, const BenchEvidence& evidence);

// One entry per model id, best composite score first.
std::vector<LeaderboardEntry> build_leaderboard(const std::vector<BenchResult>& results,
                                                const std::vector<ModelSpec>& registry);
double composite_score(std::uint32_t verified, std::uint32_t failures, std::uint32_t corrections,
                       std::uint32_t runs, double total_cost_usd, std::uint32_t avg_latency_ms);

// Every built-in case analysed and routed for the three automatic profiles.
std::vector<DryRunRow> dry_run_rows(const std::vector<ModelSpec>& registry, const BenchServices& services);

json::Ordered bench_report_json(const BenchReport& report);
json::Ordered dry_run_rows_json(const std::vector<DryRunRow>& rows);
// Printed in place of a report that cannot be serialised.
std::string empty_json_object_text();

// The benchmark's command line: which mode the arguments name, and its options.
enum class BenchMode { None, DryRun, SyncModels, Benchmark };
BenchMode bench_mode(const std::vector<std::string>& args);

struct BenchOptions {
    std::vector<std::string> models;
    std::optional<std::string> family;
    std::optional<std::string> case_id;
    bool save_metrics = false;
};
// The options, or the message of a "--models" value with no id in it.
std::expected<BenchOptions, std::string> parse_bench_options(const std::vector<std::string>& args);
std::vector<BenchCase> filter_bench_cases(std::vector<BenchCase> cases, const BenchOptions& options);

struct BenchOutcome {
    bool handled = false;
    bool failed = false;
};

// `--router-bench-dry`, `--sync-models` and `--router-bench`, in that order of
// precedence, wherever they stand among the arguments. Results go to standard
// output, error messages to standard error.
BenchOutcome run_router_bench(const std::vector<std::string>& args, const BenchServices& services);

// The process exit status of an outcome; none when the arguments were not the benchmark's.
std::optional<int> bench_exit_status(BenchOutcome outcome);

}  // namespace brisken
