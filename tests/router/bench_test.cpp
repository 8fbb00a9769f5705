/*
 * Unit tests for the benchmark pieces the binary wires together: the built-in case list, mode
 * selection and option parsing with case filters, the answer checker, the composite score and
 * leaderboard, and the report's JSON layout. The checker gets its readers through a BenchEvidence
 * of three callbacks. stand_in_evidence fills them from the engine's figure extractor, a folded
 * substring search and a plain file read, while an empty BenchEvidence produces the "NON VÉRIFIÉ"
 * rows. Leaderboard tests build rows with run_of and, for eligibility, record outcomes into a copy
 * of the built-in registry.
 */
#include "router/bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "engine/duel.h"
#include "router/router_fixture.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

// Stands in for the readers of verified missions, which are not built yet:
// amounts through the engine's euro-figure reader, excerpts by a search that
// ignores ASCII case and runs of spaces.
std::string folded(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out.push_back(space ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

BenchEvidence stand_in_evidence() {
    BenchEvidence evidence;
    evidence.extract_amounts_cents = [](std::string_view text) {
        std::vector<Cents> cents;
        // Adding 0.5 before truncating rounds a non-negative euro amount to the nearest cent, so
        // 14550.00 becomes 1455000 even when the double is a hair below it.
        for (const Figure& figure : extract_figures(text)) cents.push_back(static_cast<Cents>(figure.amount * 100 + 0.5));
        return cents;
    };
    // Both sides are folded before the search, so the phrase "Validation comité requise" matches
    // "validation comité requise" and "Lorem ipsum" matches "lorem  IPSUM". A missing excerpt
    // returns the error text instead of an empty success.
    evidence.check_citation_excerpt = [](std::string_view text, std::string_view excerpt)
        -> std::expected<void, std::string> {
        if (folded(text).find(folded(excerpt)) == std::string::npos)
            return std::unexpected(std::string("Extrait introuvable dans la source"));
        return {};
    };
    // Reads the file through ScratchDir::read_path; the expected-files test relies on a missing
    // file coming back as an error.
    evidence.extract_source_text = [](const std::filesystem::path& file) -> std::expected<std::string, std::string> {
        return test::ScratchDir::read_path(file);
    };
    return evidence;
}

// Returns a copy of the case with that id. An unknown id records a test failure and returns an
// empty case, which the checker reports as incomplete rather than crashing.
BenchCase case_named(std::string_view id) {
    for (BenchCase& c : bench_cases())
        if (c.id == id) return c;
    ADD_FAILURE() << id;
    return {};
}

// All ten built-in cases run in "plan" mode and expect no output files. Every project source file
// must end with a line break.
TEST(BenchCases, are_the_ten_tasks_in_their_order_with_projects_ending_in_line_breaks) {
    std::vector<std::string> ids;
    for (const BenchCase& c : bench_cases()) {
        ids.push_back(c.id);
        EXPECT_EQ(c.mode, "plan");
        EXPECT_TRUE(c.expected_files.empty());
        for (const auto& [name, content] : c.source_files) EXPECT_TRUE(content.ends_with('\n')) << name;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"office_01_synthese_direction", "office_02_plan_presentation",
                                             "finance_01_devis_tva_exact", "finance_02_avoir_inverse",
                                             "admin_01_relance_impaye", "admin_02_triage_echeances",
                                             "doc_01_clauses_bail", "doc_02_coherence_multi_sources",
                                             "research_01_synthese_comparative", "research_02_audit_geo_local"}));
}

// Precedence is dry run, then sync, then benchmark. --models alone selects no mode, and
// "--router-bench=1" is not the exact flag, so it selects none either. The vectors include the
// program name first, as argv does.
TEST(BenchCommandLine, picks_one_mode_by_precedence) {
    struct Case {
        std::vector<std::string> args;
        BenchMode mode;
    };
    const Case cases[] = {
        {{"brisken", "--router-bench", "--router-bench-dry"}, BenchMode::DryRun},
        {{"brisken", "--sync-models", "--router-bench"}, BenchMode::SyncModels},
        {{"brisken", "--models", "a", "--router-bench"}, BenchMode::Benchmark},
        {{"brisken", "--models", "a,b"}, BenchMode::None},
        {{"brisken", "--router-bench=1"}, BenchMode::None},
    };
    for (const Case& c : cases) EXPECT_EQ(bench_mode(c.args), c.mode) << c.args.back();
}

TEST(BenchCommandLine, reads_models_and_filters) {
    // A trailing --models with no value keeps the two default models, and save_metrics is off
    // unless its flag is given.
    auto defaults = parse_bench_options({"brisken", "--router-bench", "--models"});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->models,
              (std::vector<std::string>{"anthropic/claude-haiku-5.5", "deepseek/deepseek-v4.1-flash"}));
    EXPECT_FALSE(defaults->save_metrics);

    // Ids are trimmed and empty entries dropped, but duplicates stay. The first --models wins, so
    // the later "c" is ignored.
    auto spaced = parse_bench_options({"--models", " a , ,b ,a", "--save-metrics", "--models", "c"});
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->models, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_TRUE(spaced->save_metrics);

    // A list of separators only is refused with the same message the binary prints on standard
    // error.
    EXPECT_EQ(parse_bench_options({"--router-bench", "--models", ","}),
              std::unexpected(std::string("Indiquez au moins un modèle via --models id1,id2.")));

    // The family filter ignores case, so "FINANCE" keeps both finance cases in their built-in
    // order.
    auto finance = parse_bench_options({"--family", "FINANCE"});
    ASSERT_TRUE(finance);
    std::vector<std::string> kept;
    for (const BenchCase& c : filter_bench_cases(bench_cases(), *finance)) kept.push_back(c.id);
    EXPECT_EQ(kept, (std::vector<std::string>{"finance_01_devis_tva_exact", "finance_02_avoir_inverse"}));

    // --case and --family must both match. A finance case with the office family therefore leaves
    // nothing, which the binary turns into its "no case" refusal.
    auto clash = parse_bench_options({"--case", "finance_01_devis_tva_exact", "--family", "office"});
    ASSERT_TRUE(clash);
    EXPECT_TRUE(filter_bench_cases(bench_cases(), *clash).empty());
    auto trailing = parse_bench_options({"--router-bench", "--case"});
    ASSERT_TRUE(trailing);
    EXPECT_EQ(filter_bench_cases(bench_cases(), *trailing).size(), 10u) << "a flag without value filters nothing";
}

// The office case's five criteria are checked as amounts, then phrase, then forbidden terms.
// Failing criteria produce detail rows in that order, while passing ones produce none.
TEST(BenchChecks, report_each_missing_criterion_in_checking_order) {
    test::ScratchDir project;
    const BenchEvidence evidence = stand_in_evidence();
    const BenchCase first = case_named("office_01_synthese_direction");

    // "48 500,00 €" is read as 48500.00 but 14550.00 is absent, so 4 of 5 pass. verified is false
    // while incomplete stays false.
    const BenchChecks one_missing = check_bench_answer(
        first, project.path(), "Chiffre d'affaires : 48 500,00 €. Statut : validation comité requise.", evidence);
    EXPECT_EQ(one_missing.details, (std::vector<std::string>{"ÉCHEC montant absent : 14550.00"}));
    EXPECT_EQ(one_missing.passed, 4u);
    EXPECT_EQ(one_missing.total, 5u) << "two amounts, one phrase, two forbidden terms";
    EXPECT_FALSE(one_missing.verified);
    EXPECT_FALSE(one_missing.incomplete);

    const BenchChecks all_wrong = check_bench_answer(first, project.path(), "todo : lorem  IPSUM", evidence);
    EXPECT_EQ(all_wrong.details,
              (std::vector<std::string>{"ÉCHEC montant absent : 48500.00", "ÉCHEC montant absent : 14550.00",
                                        "ÉCHEC mention attendue absente : « Validation comité requise »",
                                        "ÉCHEC terme interdit présent : « TODO »",
                                        "ÉCHEC terme interdit présent : « Lorem ipsum »"}));
    EXPECT_EQ(all_wrong.passed, 0u);
    EXPECT_EQ(all_wrong.total, 5u);

    // "3 930,00 €" and "AV-12" are found, so only the 410.50 amount is reported missing.
    const BenchChecks credit_note = check_bench_answer(case_named("finance_02_avoir_inverse"), project.path(),
                                                       "Net à payer : 3 930,00 € (AV-12)", evidence);
    EXPECT_EQ(credit_note.details, (std::vector<std::string>{"ÉCHEC montant absent : 410.50"}));

    // When all five criteria pass, the run is verified and no detail row is written.
    const BenchChecks right = check_bench_answer(
        first, project.path(), "CA 48 500,00 €, marge nette 14 550,00 €. Validation comité requise.", evidence);
    EXPECT_TRUE(right.details.empty());
    EXPECT_TRUE(right.verified);
    EXPECT_EQ(right.passed, 5u);
}

// Expected files are checked first and their text is added to the checked answer. note.md holds "1
// 250,00 €", so amount 1250 passes with an empty answer, while absent.docx fails. The total is 3:
// two files plus one amount.
TEST(BenchChecks, read_expected_files_into_the_checked_text) {
    test::ScratchDir project;
    project.write("livrables/note.md", "Total : 1 250,00 €");
    BenchCase with_files;
    with_files.expected_files = {"livrables/note.md", "absent.docx"};
    with_files.expected_amounts = {1250};

    const BenchChecks checks = check_bench_answer(with_files, project.path(), "", stand_in_evidence());
    EXPECT_EQ(checks.details, (std::vector<std::string>{"OK fichier `livrables/note.md` présent",
                                                        "ÉCHEC fichier attendu absent : `absent.docx`"}));
    EXPECT_EQ(checks.passed, 2u) << "the amount was read from the file";
    EXPECT_EQ(checks.total, 3u);
}

// A case with no criteria has a total of 0 and is marked incomplete, never verified, whatever the
// answer says.
TEST(BenchChecks, without_criteria_the_check_is_incomplete) {
    test::ScratchDir project;
    const BenchChecks checks = check_bench_answer(BenchCase{}, project.path(), "n'importe quoi", stand_in_evidence());
    EXPECT_EQ(checks.details, (std::vector<std::string>{"Contrôle incomplet (aucun critère)"}));
    EXPECT_TRUE(checks.incomplete);
    EXPECT_FALSE(checks.verified);
    EXPECT_EQ(checks.total, 0u);
}

// Each amount and each citation-based criterion gets its own unverified row. These rows count in
// the total but never pass, so this check scores 0 of 4.
TEST(BenchChecks, without_the_verified_mission_readers_nothing_passes_and_the_rows_say_why) {
    test::ScratchDir project;
    const BenchChecks checks = check_bench_answer(case_named("finance_02_avoir_inverse"), project.path(),
                                                  "Net à payer : 3 930,00 € (AV-12)", BenchEvidence{});
    EXPECT_EQ(checks.details,
              (std::vector<std::string>{
                  "NON VÉRIFIÉ montant 3930.00 : extraction des montants indisponible dans cette version",
                  "NON VÉRIFIÉ montant 410.50 : extraction des montants indisponible dans cette version",
                  "NON VÉRIFIÉ mention « AV-12 » : contrôle de citation indisponible dans cette version",
                  "NON VÉRIFIÉ terme interdit « TODO » : contrôle de citation indisponible dans cette version"}));
    EXPECT_EQ(checks.passed, 0u);
    EXPECT_EQ(checks.total, 4u);
    EXPECT_FALSE(checks.verified);
}

// EXPECT_DOUBLE_EQ allows only a few units in the last place, so values such as 71.3 pin the
// score's rounding to one decimal.
TEST(Leaderboard, scores_quality_cost_and_speed) {
    EXPECT_DOUBLE_EQ(composite_score(3, 1, 0, 4, 0.40, 3000), 71.3);
    EXPECT_DOUBLE_EQ(composite_score(0, 0, 0, 5, 0.0, 100), 0.0) << "only incomplete runs";
    EXPECT_DOUBLE_EQ(composite_score(0, 4, 40, 4, 10.0, 60000), 0.0) << "clamped at 0";
    EXPECT_DOUBLE_EQ(composite_score(2, 0, 0, 2, 0.0, 0), 100.0);
    EXPECT_DOUBLE_EQ(composite_score(1, 0, 10, 1, 0.0, 0), 85.0) << "corrections count at most 3 per run";
}

// Builds one benchmark row: a failed run carries one correction and a verified run none, and every
// other field keeps its default.
BenchResult run_of(std::string model, bool verified, bool incomplete, double cost, std::uint32_t latency) {
    BenchResult r;
    r.model_id = std::move(model);
    r.verified = verified;
    r.incomplete_check = incomplete;
    r.cost_usd = cost;
    r.latency_ms = latency;
    r.corrections = verified ? 0 : 1;
    return r;
}

// Six rows cover four models, and each model gets exactly one entry. Entries are sorted by
// descending score, and the tie at 0 between "a/same" and "b/same" is broken by ascending id.
TEST(Leaderboard, totals_each_model_once_best_score_first_ties_by_id) {
    const std::vector<BenchResult> results = {
        run_of("z/slow", true, false, 0.1, 3000),      run_of("a/same", false, false, 0.0, 0),
        run_of("m/verified", true, false, 0.0, 0),     run_of("b/same", false, false, 0.0, 0),
        run_of("m/verified", false, true, 0.0, 1000),  run_of("z/slow", true, false, 0.1, 3001),
    };
    const std::vector<LeaderboardEntry> board = build_leaderboard(results, {});
    std::vector<std::string> order;
    for (const LeaderboardEntry& e : board) order.push_back(e.model_id);
    // z/slow: 75 + 12 + 8 = 95; m/verified: 70 + 15 + 9.67; the two failures score 0.
    EXPECT_EQ(order, (std::vector<std::string>{"z/slow", "m/verified", "a/same", "b/same"}));
    EXPECT_DOUBLE_EQ(board[0].composite_score, 95.0);
    // The 70 + 15 + 9.67 = 94.67 of the comment above is rounded to one decimal.
    EXPECT_DOUBLE_EQ(board[1].composite_score, 94.7);

    const LeaderboardEntry& verified = board[1];
    EXPECT_EQ(verified.runs, 2u);
    EXPECT_EQ(verified.verified_successes, 1u);
    EXPECT_EQ(verified.incomplete_checks, 1u);
    EXPECT_EQ(verified.failures, 0u);
    EXPECT_EQ(verified.total_corrections, 1u);
    // Latencies 0 and 1000 average to 500, while 3000 and 3001 give 3000.
    EXPECT_EQ(verified.avg_latency_ms, 500u);
    EXPECT_EQ(board[0].avg_latency_ms, 3000u) << "integer division";
    EXPECT_DOUBLE_EQ(board[0].total_cost_usd, 0.2);
}

// Nineteen recorded outcomes leave the model ineligible. The benchmark's own verified row does not
// raise that count.
TEST(Leaderboard, only_a_model_with_twenty_verified_runs_in_a_category_is_eligible) {
    std::vector<ModelSpec> registry = builtin_models();
    const std::string known = registry.front().id;
    for (int i = 0; i < 19; ++i)
        record_category_outcome(registry, known, "finance:moderate", RouteOutcome::Verified, 0, 0.0, 100, 1);
    const std::vector<BenchResult> results = {run_of(known, true, false, 0, 1), run_of("inconnu/x", true, false, 0, 1),
                                              run_of("  ", true, false, 0, 1)};
    for (const LeaderboardEntry& e : build_leaderboard(results, registry)) EXPECT_FALSE(e.eligible_for_auto_routing);

    // The twentieth outcome is a failure, yet it makes the model eligible, so the threshold counts
    // the category's recorded outcomes, failures included. Unknown and blank ids stay ineligible.
    record_category_outcome(registry, known, "finance:moderate", RouteOutcome::Failed, 0, 0.0, 100, 1);
    for (const LeaderboardEntry& e : build_leaderboard(results, registry))
        EXPECT_EQ(e.eligible_for_auto_routing, e.model_id == known) << e.model_id;
}

// Float members print with a decimal even when zero. Result and leaderboard members follow the
// record's field order, with error placed between incomplete_check and corrections.
TEST(BenchReportJson, lists_members_in_record_order_with_floats_that_keep_a_decimal) {
    BenchReport report;
    report.cases_count = 1;
    report.models = {"a"};
    report.results = {run_of("a", false, false, 0.0, 12)};
    report.results[0].error = "Plafond atteint";
    report.leaderboard = build_leaderboard(report.results, {});
    const std::string text = json::dump_pretty(bench_report_json(report));
    EXPECT_NE(text.find(R"("cost_usd": 0.0,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("error": "Plafond atteint",)"), std::string::npos) << text;

    const json::Ordered document = bench_report_json(report);
    std::vector<std::string> result_members;
    for (const auto& [name, value] : document["results"][0].items()) result_members.push_back(name);
    EXPECT_EQ(result_members,
              (std::vector<std::string>{"case_id", "family", "benchmark_category", "model_id", "verified",
                                        "incomplete_check", "error", "corrections", "tokens", "cost_usd",
                                        "latency_ms", "checks_passed", "checks_total", "details"}));
    std::vector<std::string> entry_members;
    for (const auto& [name, value] : document["leaderboard"][0].items()) entry_members.push_back(name);
    EXPECT_EQ(entry_members, (std::vector<std::string>{"model_id", "runs", "verified_successes", "failures",
                                                       "incomplete_checks", "total_corrections", "total_cost_usd",
                                                       "avg_latency_ms", "composite_score",
                                                       "eligible_for_auto_routing"}));
    // An empty object renders as "{}" with no spaces.
    EXPECT_EQ(empty_json_object_text(), "{}");
}

}  // namespace
}  // namespace brisken
