/*
 * Runs the router benchmark and its command line. Each run gets a fresh temporary folder seeded
 * with the case's source files. The case is analysed, run as a mission through the injected
 * services, and checked against expected files, amounts and phrases. Its outcome is recorded in
 * the in-memory registry statistics, then the folder is removed. Results are summed per model into
 * a leaderboard ordered by composite score, while the dry run only analyses and routes each case
 * for three profiles. The entry point picks a mode from the flags, prints JSON to standard output
 * and errors to standard error, and returns an outcome that maps to an exit status.
 */
#include "router/bench.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <cstdio>
#include <limits>
#include <set>
#include <system_error>

#include "engine/stream_forwarding.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "router/registry_sync.h"
#include "router/route_trace.h"
#include "safety/vault.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

// Used only when "--models" is absent; it goes through the same comma splitting as a user value.
constexpr std::string_view default_models = "anthropic/claude-haiku-5.5,deepseek/deepseek-v4.1-flash";
// Fed to every case's request analysis as its budget.
constexpr double bench_budget_usd = 2.0;
constexpr std::string_view bench_role = "orchestrator";

// ---------------------------------------------------------------------------
// Projects of the runs

std::uint64_t unix_now() {
    // A clock set before the epoch gives a negative count, so 0 is returned instead of letting the
    // cast wrap to a huge unsigned value.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// A fresh private folder ".tmp" + 6 random characters in the user's temporary folder.
std::optional<stdfs::path> make_run_folder() {
    // Gives nullopt when there is no user temporary folder or when mkdtemp fails. The run that
    // asked for it is then skipped.
    auto base = fs::user_temp_dir();
    if (!base) return std::nullopt;
    // mkdtemp fills in the trailing six X characters in place, which is why the pattern is a
    // writable std::string buffer.
    std::string pattern = (*base / ".tmpXXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return stdfs::path(pattern);
}

// Parent folders are created first, so a name such as "sub/a.csv" works. Write errors are ignored
// and the run goes on with whatever was written.
void write_source_files(const stdfs::path& folder, const BenchCase& bench_case) {
    for (const auto& [name, content] : bench_case.source_files) {
        const stdfs::path file = folder / name;
        (void)fs::create_dirs(file.parent_path());
        (void)fs::write_file(file, content);
    }
}

// The error_code overload keeps a cleanup failure from throwing; the folder may then stay behind.
void remove_folder(const stdfs::path& folder) {
    std::error_code ignored;
    stdfs::remove_all(folder, ignored);
}

// The scan gets an empty engine list and the role is always the orchestrator. A nullopt folder
// still analyses, with a scan that holds only the engines.
RequestAnalysis analyse_case(const BenchCase& bench_case, const std::optional<stdfs::path>& folder) {
    return analyze_request(AnalysisInput{
        .project = scan_project_files(folder, {}),
        .request = bench_case.prompt,
        .role = std::string(bench_role),
        .mode = bench_case.mode,
        .budget_usd = bench_budget_usd,
        .has_images = false,
    });
}

// ---------------------------------------------------------------------------
// Checks

// Euros to cents, halves away from zero.
Cents expected_cents(double euros) { return static_cast<Cents>(std::llround(euros * 100.0)); }

// Exactly two decimals after a point: 410.50.
std::string cents_text(Cents cents) {
    const auto value = static_cast<long long>(cents);
    // The magnitude is negated as unsigned, so the most negative value does not overflow. For
    // example, -5 gives "-0.05" and 41050 gives "410.50".
    const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
    return fmt::format("{}{}.{:02}", value < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

// Collects check outcomes: pass and fail each add one to the total, and only fail adds a detail
// line.
class CheckTally {
public:
    void pass() {
        ++m_checks.total;
        ++m_checks.passed;
    }
    void fail(std::string detail) {
        ++m_checks.total;
        m_checks.details.push_back(std::move(detail));
    }
    // Adds an informational line without counting a check.
    void note(std::string detail) { m_checks.details.push_back(std::move(detail)); }
    // Rvalue-qualified, so the tally is consumed. With no checks at all the result is incomplete
    // rather than verified; otherwise it is verified only when every counted check passed.
    BenchChecks finish() && {
        if (m_checks.total == 0) {
            m_checks.details = {"Contrôle incomplet (aucun critère)"};
            m_checks.incomplete = true;
        } else {
            m_checks.verified = m_checks.passed == m_checks.total;
        }
        return std::move(m_checks);
    }

private:
    BenchChecks m_checks;
};

// Each expected file is one check. The text of every present file is appended to `checked`, so the
// amount and phrase checks also look inside the deliverables and not only at the final answer.
void check_expected_files(const BenchCase& bench_case, const stdfs::path& project, const BenchEvidence& evidence,
                          CheckTally& tally, std::string& checked) {
    for (const std::string& file : bench_case.expected_files) {
        const stdfs::path path = project / file;
        std::error_code ec;
        if (!stdfs::is_regular_file(path, ec)) {
            tally.fail(fmt::format("ÉCHEC fichier attendu absent : `{}`", file));
            continue;
        }
        tally.note(fmt::format("OK fichier `{}` présent", file));
        tally.pass();
        // Without an extractor, presence alone counts. A file whose extraction fails adds no text
        // but stays passed.
        if (!evidence.extract_source_text) continue;
        if (auto extracted = evidence.extract_source_text(path)) {
            checked += '\n';
            checked += *extracted;
        }
    }
}

// The expected amounts are compared in exact cents against the set of amounts found anywhere in
// the checked text. Repeated expected amounts each count as a separate check.
void check_amounts(const BenchCase& bench_case, const BenchEvidence& evidence, std::string_view checked,
                   CheckTally& tally) {
    if (bench_case.expected_amounts.empty()) return;
    // A missing extractor turns each expected amount into a failed check rather than skipping it,
    // so such a run can never be verified.
    if (!evidence.extract_amounts_cents) {
        for (double amount : bench_case.expected_amounts)
            tally.fail(fmt::format("NON VÉRIFIÉ montant {} : extraction des montants indisponible dans cette version",
                                   cents_text(expected_cents(amount))));
        return;
    }
    const std::vector<Cents> found_list = evidence.extract_amounts_cents(checked);
    const std::set<Cents> found(found_list.begin(), found_list.end());
    for (double amount : bench_case.expected_amounts) {
        const Cents cents = expected_cents(amount);
        if (found.contains(cents))
            tally.pass();
        else
            tally.fail(fmt::format("ÉCHEC montant absent : {}", cents_text(cents)));
    }
}

// The checker returns std::expected<void>, which is true on success. A required phrase passes when
// it is quoted, and a forbidden phrase passes when it is not.
void check_phrases(const BenchCase& bench_case, const BenchEvidence& evidence, std::string_view checked,
                   CheckTally& tally) {
    const auto& quotes = evidence.check_citation_excerpt;
    for (const std::string& phrase : bench_case.required_phrases) {
        // Without a checker, every required and forbidden phrase counts as a failed check.
        if (!quotes)
            tally.fail(fmt::format("NON VÉRIFIÉ mention « {} » : contrôle de citation indisponible dans cette version",
                                   phrase));
        else if (quotes(checked, phrase))
            tally.pass();
        else
            tally.fail(fmt::format("ÉCHEC mention attendue absente : « {} »", phrase));
    }
    for (const std::string& phrase : bench_case.forbidden_phrases) {
        if (!quotes)
            tally.fail(fmt::format(
                "NON VÉRIFIÉ terme interdit « {} » : contrôle de citation indisponible dans cette version", phrase));
        else if (quotes(checked, phrase))
            tally.fail(fmt::format("ÉCHEC terme interdit présent : « {} »", phrase));
        else
            tally.pass();
    }
}

// Positional fields are details, passed 0, total 1, verified false and incomplete false. An
// errored run therefore counts as one failed check and is scored as a failure, not as incomplete.
BenchChecks failed_run_checks() { return BenchChecks{{"Exécution interrompue en erreur"}, 0, 1, false, false}; }

// ---------------------------------------------------------------------------
// One run

std::uint32_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    // A negative duration gives 0. A long run is clamped to the uint32 maximum of about 49.7 days
    // instead of wrapping.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed.count() < 0) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return static_cast<std::uint32_t>(std::min<std::int64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
}

// The incomplete state is tested first; finish never sets verified together with incomplete.
RouteOutcome outcome_of(const BenchResult& result) {
    if (result.incomplete_check) return RouteOutcome::IncompleteCheck;
    return result.verified ? RouteOutcome::Verified : RouteOutcome::Failed;
}

// Gives nullopt only when no run folder can be made, and the pair is then missing from the report.
// A mission error still yields a result that carries the error text.
std::optional<BenchResult> run_one(const BenchCase& bench_case, const std::string& model,
                                   std::vector<ModelSpec>& registry, std::string_view key,
                                   const BenchServices& services, std::uint64_t started_unix) {
    const std::optional<stdfs::path> folder = make_run_folder();
    if (!folder) return std::nullopt;
    write_source_files(*folder, bench_case);
    // The analysis runs before the mission, so the scan sees only the seeded source files and none
    // of the mission's output.
    const RequestAnalysis analysis = analyse_case(bench_case, folder);

    const auto start = std::chrono::steady_clock::now();
    const Session session = new_session(text::decode_lossy(folder->native()));
    BenchEventSink sink;
    // A missing mission service becomes an ordinary run error rather than a skipped run.
    std::expected<void, std::string> ran =
        services.run_mission ? services.run_mission(session, bench_case.prompt, bench_case.mode, model, key, sink)
                             : std::unexpected(std::string("Moteur de mission non disponible dans cette version."));
    const std::uint32_t latency = elapsed_ms(start);
    const BenchSink totals = sink.totals();

    // Answers and files are checked only when the mission returned normally.
    const BenchChecks checks =
        ran ? check_bench_answer(bench_case, *folder, totals.final_text, services.evidence) : failed_run_checks();
    BenchResult result{
        .case_id = bench_case.id,
        .family = bench_case.family,
        .benchmark_category = statistics_key(analysis),
        .model_id = model,
        .verified = checks.verified,
        .incomplete_check = checks.incomplete,
        .error = ran ? std::nullopt : std::optional<std::string>(ran.error()),
        .corrections = totals.escalations,
        .tokens = totals.tokens,
        .cost_usd = totals.cost_usd,
        .latency_ms = latency,
        .checks_passed = checks.passed,
        .checks_total = checks.total,
        .details = checks.details,
    };
    // The outcome is recorded before the folder is removed, and a zero latency is stored as 1 ms.
    // These are in-memory registry changes; run_benchmark writes them to disk only with
    // "--save-metrics".
    record_category_outcome(registry, model, result.benchmark_category, outcome_of(result), result.corrections,
                            result.cost_usd, latency == 0 ? 1 : latency, started_unix);
    remove_folder(*folder);
    return result;
}

// ---------------------------------------------------------------------------
// Leaderboard

struct Totals {
    // Per-model sums. `runs` is always verified + incomplete + failures, because each result adds
    // to exactly one of those three.
    std::uint32_t runs = 0;
    std::uint32_t verified = 0;
    std::uint32_t failures = 0;
    std::uint32_t incomplete = 0;
    std::uint32_t corrections = 0;
    double cost = 0.0;
    // This is a 64-bit sum of 32-bit latencies, so it cannot overflow for realistic run counts.
    std::uint64_t latency = 0;
};

// Example: a = 4294967290 and b = 10 give 4294967295 rather than wrapping to 4.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// A model is eligible when it is in the registry and at least one of its categories has 20 or more
// verified runs. The registry already includes this invocation's records, and a blank id is never
// eligible.
bool has_routing_evidence(const std::vector<ModelSpec>& registry, std::string_view model_id) {
    if (text::trim(model_id).empty()) return false;
    const ModelSpec* model = find_model(registry, model_id);
    if (!model) return false;
    return std::ranges::any_of(model->category_stats,
                               [](const auto& entry) { return entry.second.verified_runs >= 20; });
}

// ---------------------------------------------------------------------------
// Command line

std::optional<std::string> value_after(const std::vector<std::string>& args, std::string_view flag) {
    // Takes the value after the first occurrence of the flag. A flag in last position gives
    // nullopt, and the value is not checked for being another flag.
    const auto it = std::ranges::find(args, flag);
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    return *(it + 1);
}

bool has(const std::vector<std::string>& args, std::string_view flag) {
    return std::ranges::find(args, flag) != args.end();
}

// Empty pieces are dropped, so " a, ,b," gives {"a","b"}. A list with no ids gives an empty
// vector, which parse_bench_options rejects.
std::vector<std::string> split_models(std::string_view list) {
    std::vector<std::string> models;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        const std::string_view piece =
            text::trim(list.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (!piece.empty()) models.emplace_back(piece);
        if (comma == std::string_view::npos) return models;
        from = comma + 1;
    }
}

// Each line is flushed at once so that standard output and standard error appear in the order
// written.
void print_line(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The outcome is handled and failed, which gives exit status 1.
BenchOutcome fail(std::string_view message) {
    print_line(stderr, message);
    return {true, true};
}

// A serialisation exception is turned into the fallback text, so a command always prints one line
// of output.
template <class Build>
std::string dump_or(Build build, std::string_view fallback) {
    try {
        return json::dump_pretty(build());
    } catch (const std::exception&) {
        return std::string(fallback);
    }
}

// The dry run needs no key and no mission. It loads the registry read-only and is always reported
// as a success.
BenchOutcome run_dry(const BenchServices& services) {
    const std::vector<ModelSpec> registry = load_model_registry();
    print_line(stdout, dump_or([&] { return dry_run_rows_json(dry_run_rows(registry, services)); }, "[]"));
    return {true, false};
}

BenchOutcome run_sync() {
    auto synced = sync_model_registry(openrouter_api_key());
    if (!synced) return fail(synced.error());
    json::Ordered line = json::Ordered::object();
    line["ok"] = true;
    line["registry_path"] = model_registry_path().string();
    line["updated_models"] = *synced;
    print_line(stdout, json::dump_compact(line));
    return {true, false};
}

BenchOutcome run_benchmark(const std::vector<std::string>& args, const BenchServices& services) {
    const std::string key = openrouter_api_key();
    // The key is checked before the options, so a missing key is reported even when the options
    // are also wrong.
    if (text::trim(key).empty()) return fail("Clé OpenRouter requise pour --router-bench.");
    auto options = parse_bench_options(args);
    if (!options) return fail(options.error());
    const std::vector<BenchCase> cases = filter_bench_cases(bench_cases(), *options);
    if (cases.empty()) return fail("Aucun cas de benchmark ne correspond au filtre.");

    std::vector<ModelSpec> registry = load_model_registry();
    const BenchReport report = run_bench_case(cases, options->models, registry, key, services);
    // The save result is ignored, so a write failure does not change the exit status.
    if (options->save_metrics) (void)save_model_metrics(registry, model_metrics_path());
    print_line(stdout, dump_or([&] { return bench_report_json(report); }, empty_json_object_text()));
    return {true, false};
}

}  // namespace

// Files are checked first because they extend `checked` with deliverable text before the amount
// and phrase checks read it.
BenchChecks check_bench_answer(const BenchCase& bench_case, const stdfs::path& project, std::string_view final_text,
                               const BenchEvidence& evidence) {
    CheckTally tally;
    std::string checked(final_text);
    check_expected_files(bench_case, project, evidence, tally, checked);
    check_amounts(bench_case, evidence, checked, tally);
    check_phrases(bench_case, evidence, checked, tally);
    return std::move(tally).finish();
}

BenchReport run_bench_case(const std::vector<BenchCase>& cases, const std::vector<std::string>& models,
                           std::vector<ModelSpec>& registry, std::string_view key, const BenchServices& services) {
    // Taken once, so every outcome recorded in one invocation shares the same timestamp.
    const std::uint64_t started_unix = unix_now();
    BenchReport report{.cases_count = cases.size(), .models = models};
    // The runs go case by case, with every model for one case before the next case.
    for (const BenchCase& bench_case : cases)
        for (const std::string& model : models)
            if (auto result = run_one(bench_case, model, registry, key, services, started_unix))
                report.results.push_back(std::move(*result));
    report.leaderboard = build_leaderboard(report.results, registry);
    return report;
}

// Incomplete runs are left out of n, and n == 0 scores 0 even when runs is not 0. For example,
// verified 3, failures 1, corrections 2, runs 4, cost 0.4 USD and 6000 ms give about 66.8. Quality
// is 56.25 - 5 - 2.5 = 48.75, cost is (1 - 0.2) * 15 = 12 and speed is (1 - 0.4) * 10 = 6.
double composite_score(std::uint32_t verified, std::uint32_t failures, std::uint32_t corrections,
                       std::uint32_t runs, double total_cost_usd, std::uint32_t avg_latency_ms) {
    const double n = static_cast<double>(verified) + static_cast<double>(failures);
    if (n == 0) return 0.0;
    // Corrections per decided run are capped at 3, so corrections take away at most 15 points.
    const double quality = (verified / n) * 75.0 + (failures / n) * -20.0 + std::fmin(corrections / n, 3.0) * -5.0;
    // An average of 0.5 USD or more per run scores 0 for cost, and a free run scores the full 15.
    const double cost_part = (1.0 - std::fmin(std::fmax(2.0 * total_cost_usd / runs, 0.0), 1.0)) * 15.0;
    // A latency of 15 s or more scores 0 for speed.
    const double speed_part = (1.0 - std::fmin(avg_latency_ms / 15000.0, 1.0)) * 10.0;
    const double score = std::clamp(speed_part + (quality + cost_part), 0.0, 100.0);
    // Rounds to one decimal, with halves going away from zero.
    return std::round(score * 10.0) / 10.0;
}

std::vector<LeaderboardEntry> build_leaderboard(const std::vector<BenchResult>& results,
                                                const std::vector<ModelSpec>& registry) {
    // The std::map keeps entries in model id order, and the stable sort later keeps that order
    // between equal scores.
    std::map<std::string, Totals> by_model;
    for (const BenchResult& result : results) {
        Totals& totals = by_model[result.model_id];
        ++totals.runs;
        if (result.verified)
            ++totals.verified;
        else if (result.incomplete_check)
            ++totals.incomplete;
        else
            ++totals.failures;
        totals.corrections = saturating_add(totals.corrections, result.corrections);
        totals.cost += result.cost_usd;
        totals.latency += result.latency_ms;
    }

    std::vector<LeaderboardEntry> entries;
    for (const auto& [model_id, totals] : by_model) {
        // Integer division, so the average is truncated.
        const auto avg_latency = static_cast<std::uint32_t>(totals.runs ? totals.latency / totals.runs : 0);
        entries.push_back(LeaderboardEntry{
            .model_id = model_id,
            .runs = totals.runs,
            .verified_successes = totals.verified,
            .failures = totals.failures,
            .incomplete_checks = totals.incomplete,
            .total_corrections = totals.corrections,
            .total_cost_usd = totals.cost,
            .avg_latency_ms = avg_latency,
            .composite_score = composite_score(totals.verified, totals.failures, totals.corrections, totals.runs,
                                               totals.cost, avg_latency),
            .eligible_for_auto_routing = has_routing_evidence(registry, model_id),
        });
    }
    // std::strong_order gives a total order on doubles, NaN included, and comparing b with a puts
    // the best score first.
    std::ranges::stable_sort(entries, [](const LeaderboardEntry& a, const LeaderboardEntry& b) {
        return std::strong_order(b.composite_score, a.composite_score) < 0;
    });
    return entries;
}

// Uses every built-in case and ignores the command-line filters. When no folder can be made, the
// case is still analysed with an engine-only scan.
std::vector<DryRunRow> dry_run_rows(const std::vector<ModelSpec>& registry, const BenchServices& services) {
    std::vector<DryRunRow> rows;
    for (const BenchCase& bench_case : bench_cases()) {
        const std::optional<stdfs::path> folder = make_run_folder();
        if (folder) write_source_files(*folder, bench_case);
        const RequestAnalysis analysis = analyse_case(bench_case, folder);
        auto choose = [&](std::string_view selection) {
            return bench_select_model(registry, selection, analysis, bench_case.prompt, bench_case.mode);
        };
        // "auto" is the balanced profile; the plan step count is based on this decision.
        const RouteDecision balanced = choose("auto");
        rows.push_back(DryRunRow{
            .case_id = bench_case.id,
            .family = bench_case.family,
            .domain = std::string(domain_key(analysis.domain)),
            .complexity = std::string(complexity_label(analysis.complexity)),
            .risk = std::string(risk_label(static_cast<std::uint8_t>(analysis.risk))),
            .category = statistics_key(analysis),
            .fast_model = choose("auto:fast").model_id,
            .balanced_model = balanced.model_id,
            .expert_model = choose("auto:expert").model_id,
            .planned_steps =
                services.planned_steps ? services.planned_steps(bench_case.prompt, analysis, balanced, registry) : 0,
        });
        // Each folder is removed once its row is built, so the rows leave no temporary folders
        // behind.
        if (folder) remove_folder(*folder);
    }
    return rows;
}

json::Ordered bench_report_json(const BenchReport& report) {
    json::Ordered results = json::Ordered::array();
    for (const BenchResult& r : report.results) {
        json::Ordered o = json::Ordered::object();
        o["case_id"] = r.case_id;
        o["family"] = r.family;
        o["benchmark_category"] = r.benchmark_category;
        o["model_id"] = r.model_id;
        o["verified"] = r.verified;
        o["incomplete_check"] = r.incomplete_check;
        // A run without an error writes JSON null rather than leaving the key out.
        o["error"] = r.error ? json::Ordered(*r.error) : json::Ordered(nullptr);
        o["corrections"] = r.corrections;
        o["tokens"] = r.tokens;
        o["cost_usd"] = r.cost_usd;
        o["latency_ms"] = r.latency_ms;
        o["checks_passed"] = r.checks_passed;
        o["checks_total"] = r.checks_total;
        o["details"] = r.details;
        results.push_back(std::move(o));
    }
    json::Ordered leaderboard = json::Ordered::array();
    for (const LeaderboardEntry& e : report.leaderboard) {
        json::Ordered o = json::Ordered::object();
        o["model_id"] = e.model_id;
        o["runs"] = e.runs;
        o["verified_successes"] = e.verified_successes;
        o["failures"] = e.failures;
        o["incomplete_checks"] = e.incomplete_checks;
        o["total_corrections"] = e.total_corrections;
        o["total_cost_usd"] = e.total_cost_usd;
        o["avg_latency_ms"] = e.avg_latency_ms;
        o["composite_score"] = e.composite_score;
        o["eligible_for_auto_routing"] = e.eligible_for_auto_routing;
        leaderboard.push_back(std::move(o));
    }
    json::Ordered o = json::Ordered::object();
    // Key order follows the insertion order of the ordered JSON type.
    o["cases_count"] = report.cases_count;
    o["models"] = report.models;
    o["results"] = std::move(results);
    o["leaderboard"] = std::move(leaderboard);
    return o;
}

json::Ordered dry_run_rows_json(const std::vector<DryRunRow>& rows) {
    json::Ordered array = json::Ordered::array();
    for (const DryRunRow& row : rows) {
        json::Ordered o = json::Ordered::object();
        o["case_id"] = row.case_id;
        o["family"] = row.family;
        o["domain"] = row.domain;
        o["complexity"] = row.complexity;
        o["risk"] = row.risk;
        o["category"] = row.category;
        o["fast_model"] = row.fast_model;
        o["balanced_model"] = row.balanced_model;
        o["expert_model"] = row.expert_model;
        o["planned_steps"] = row.planned_steps;
        array.push_back(std::move(o));
    }
    return array;
}

std::string empty_json_object_text() { return "{}"; }

// When several mode flags are present, the first test that matches decides: dry run, then sync,
// then benchmark.
BenchMode bench_mode(const std::vector<std::string>& args) {
    if (has(args, "--router-bench-dry")) return BenchMode::DryRun;
    if (has(args, "--sync-models")) return BenchMode::SyncModels;
    if (has(args, "--router-bench")) return BenchMode::Benchmark;
    return BenchMode::None;
}

// A "--models" value replaces the default list entirely. A "--models" given as the last argument
// has no value, so the default list is used.
std::expected<BenchOptions, std::string> parse_bench_options(const std::vector<std::string>& args) {
    BenchOptions options;
    options.models = split_models(value_after(args, "--models").value_or(std::string(default_models)));
    if (options.models.empty()) return std::unexpected(std::string("Indiquez au moins un modèle via --models id1,id2."));
    options.family = value_after(args, "--family");
    options.case_id = value_after(args, "--case");
    options.save_metrics = has(args, "--save-metrics");
    return options;
}

// The family is compared ignoring ASCII case and the case id exactly. When both are given, a case
// must match both to be kept.
std::vector<BenchCase> filter_bench_cases(std::vector<BenchCase> cases, const BenchOptions& options) {
    std::erase_if(cases, [&](const BenchCase& c) {
        if (options.family && !text::equals_ignoring_ascii_case(c.family, *options.family)) return true;
        return options.case_id && c.id != *options.case_id;
    });
    return cases;
}

// With no benchmark flag, the default outcome is not handled.
BenchOutcome run_router_bench(const std::vector<std::string>& args, const BenchServices& services) {
    switch (bench_mode(args)) {
    case BenchMode::DryRun: return run_dry(services);
    case BenchMode::SyncModels: return run_sync();
    case BenchMode::Benchmark: return run_benchmark(args, services);
    case BenchMode::None: break;
    }
    return {};
}

// Gives none for unhandled arguments, so the caller can process them otherwise; failed maps to 1
// and success to 0.
std::optional<int> bench_exit_status(BenchOutcome outcome) {
    if (!outcome.handled) return std::nullopt;
    return outcome.failed ? 1 : 0;
}

}  // namespace brisken
