// The real `brisken` binary in its benchmark modes, against the loopback chat
// service: every run is a whole mission turn through the orchestrator.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/bench_services.h"
#include "engine/budget.h"
#include "engine/delegation_services.h"
#include "engine/chat_script.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/proc.h"
#include "router/bench.h"
#include "router/router_fixture.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

using test::chat_reply;
using test::completions_path;

// Output text and exit status of one child process. exit_code stays -1 when the launch fails or
// the status carries no exit code.
struct ProgramRun {
    std::string out;
    std::string err;
    int exit_code = -1;
};

// Each test gets a fresh scratch data directory and a local HTTP server. The binary's OpenRouter
// base points at that server, so every chat or models call it makes shows up in
// m_server.requests().
class RouterBenchMode : public ::testing::Test {
protected:
    // Tests pass std::nullopt as key to run without one and check the key refusal. The default
    // "sk-or-v1-test" lets the benchmark start.
    ProgramRun brisken(std::vector<std::string> args, std::optional<std::string> key = "sk-or-v1-test") const {
        proc::Command command;
        command.program = BRISKEN_BINARY;
        command.args = std::move(args);
        // The daily budget is "off" so the spending cap cannot refuse a call here. The cap test
        // builds its own command with a cap of 1 instead.
        command.env = {{"BRISKEN_DATA_DIR", m_data.path().string()},
                       {"BRISKEN_OPENROUTER_BASE", m_server.url("/api/v1")},
                       {"BRISKEN_DAILY_BUDGET_USD", "off"},
                       {"BRISKEN_USE_VAULT", "1"},
                       {"OPENROUTER_API_KEY", key}};
        auto output = proc::run(command);
        // A launch failure is recorded as a test failure, and the default ProgramRun then carries
        // exit_code -1, so later assertions fail rather than reading an empty result.
        EXPECT_TRUE(output) << output.error();
        if (!output) return {};
        return {output->out, output->err, proc::exit_code(output->status).value_or(-1)};
    }

    // Expects a successful run whose standard output is one JSON document ending in "}\n". If
    // parsing fails it returns an empty Value, so the caller's lookups fail as assertions.
    json::Value report_of(const ProgramRun& run) const {
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(run.out.ends_with("}\n")) << run.out;
        auto report = json::parse_value(run.out);
        EXPECT_TRUE(report) << run.out;
        return report ? *report : json::Value();
    }

    // Collects the "model" member of each request to the chat completions path, in arrival order,
    // and skips other paths. This order shows which model the benchmark ran first.
    std::vector<std::string> models_asked() const {
        std::vector<std::string> models;
        for (const test::ReceivedRequest& request : m_server.requests())
            if (request.path() == completions_path) models.push_back(request.json_body()["model"].get<std::string>());
        return models;
    }

    // Answers every chat call at once; the model "cher" reports a dear call.
    void answer_every_call(std::string text) {
        // The handler captures text by value, so it stays valid after this call returns.
        m_server.on("POST", std::string(completions_path), [text](const test::ReceivedRequest& request) {
            const bool dear = request.json_body()["model"] == "cher";
            // Every reply reports 100 tokens. "cher" costs 1.0 USD and any other model 0.0001,
            // which the ranking test reads back as tokens and cost_usd.
            return chat_reply(text, {}, 100, dear ? 1.0 : 0.0001);
        });
    }

    // The program's files live under <data dir>/data/<name>. An empty name gives that directory
    // itself, which the cap test creates.
    std::filesystem::path data_file(std::string_view name) const { return m_data.path() / "data" / name; }

    test::ScratchDir m_data;
    test::HttpServer m_server;
};

// Even with no key and a --case that names no case, the dry run succeeds with ten rows and sends
// nothing. The case filter and key check therefore do not apply in this mode.
TEST_F(RouterBenchMode, dry_run_prints_every_case_routed_without_a_key_or_a_call) {
    const ProgramRun run = brisken({"--router-bench-dry", "--router-bench", "--case", "nothing"}, std::nullopt);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(m_server.request_count(), 0u);

    // The same rows as this process computes over the built-in registry, with
    // the engine's plan builder installed as the mode installs it.
    install_delegation_services();
    const std::string expected =
        json::dump_pretty(dry_run_rows_json(dry_run_rows(builtin_models(), engine_bench_services())));
    EXPECT_EQ(run.out, expected + "\n");

    // parse_ordered keeps member order, so the name list checks the printed order, not just the
    // set of members.
    auto rows = json::parse_ordered(run.out);
    ASSERT_TRUE(rows && rows->size() == 10u) << run.out;
    std::vector<std::string> members;
    for (const auto& [name, value] : (*rows)[0].items()) members.push_back(name);
    EXPECT_EQ(members, (std::vector<std::string>{"case_id", "family", "domain", "complexity", "risk", "category",
                                                 "fast_model", "balanced_model", "expert_model", "planned_steps"}));
    // The tenth row is the last built-in case, in the order pinned by the case-list test.
    EXPECT_EQ((*rows)[9]["case_id"], "research_02_audit_geo_local");
}

// Each refusal must exit with status 1, print exactly its message line on standard error and
// nothing on standard output. A whitespace-only key counts as missing, and since --sync-models
// takes precedence, its own key message appears.
TEST_F(RouterBenchMode, refusals_print_their_line_on_standard_error_with_status_one) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> key;
        std::string message;
    };
    const Case cases[] = {
        {{"--router-bench"}, std::nullopt, "Clé OpenRouter requise pour --router-bench."},
        {{"--router-bench"}, "  \t", "Clé OpenRouter requise pour --router-bench."},
        {{"--router-bench", "--models", ","}, "k", "Indiquez au moins un modèle via --models id1,id2."},
        {{"--router-bench", "--family", "inconnue"}, "k", "Aucun cas de benchmark ne correspond au filtre."},
        {{"--router-bench", "--case", "finance_01_devis_tva_exact", "--family", "office"},
         "k",
         "Aucun cas de benchmark ne correspond au filtre."},
        {{"--sync-models", "--router-bench"}, std::nullopt, "Clé OpenRouter manquante pour synchroniser les modèles."},
    };
    for (const Case& c : cases) {
        const ProgramRun run = brisken(c.args, c.key);
        EXPECT_EQ(run.exit_code, 1) << c.message;
        EXPECT_EQ(run.err, c.message + "\n");
        EXPECT_EQ(run.out, "");
    }
    // A single check after the loop covers all six runs, since none may reach the server.
    EXPECT_EQ(m_server.request_count(), 0u);
}

// "cher, eco" with a space still parses into two ids, and both models get the same answer that
// meets every criterion of the office case.
TEST_F(RouterBenchMode, runs_each_model_on_the_chosen_case_and_ranks_them) {
    answer_every_call("Chiffre d'affaires 48 500,00 €, marge nette 14 550,00 €. Validation comité requise.");
    const ProgramRun run = brisken({"--router-bench", "--models", "cher, eco", "--case", "office_01_synthese_direction"});
    const json::Value report = report_of(run);

    EXPECT_EQ(report["cases_count"], 1);
    EXPECT_EQ(report["models"], json::Value::array({"cher", "eco"}));
    EXPECT_EQ(models_asked(), (std::vector<std::string>{"cher", "eco"}));
    ASSERT_EQ(report["results"].size(), 2u);
    for (const json::Value& result : report["results"]) {
        EXPECT_EQ(result["case_id"], "office_01_synthese_direction");
        EXPECT_EQ(result["family"], "office");
        EXPECT_EQ(result["benchmark_category"], "finance:moderate");
        EXPECT_TRUE(result["error"].is_null()) << result;
        EXPECT_EQ(result["tokens"], 100);
        EXPECT_EQ(result["checks_total"], 5) << "two amounts, one phrase, two forbidden terms";
        EXPECT_EQ(result["verified"], false) << "the verified-mission readers are not built in yet";
    }
    // Results follow the --models order, and cher's cost is the 1.0 its reply reported.
    EXPECT_EQ(report["results"][0]["model_id"], "cher");
    EXPECT_EQ(report["results"][0]["cost_usd"], 1.0);

    // The cheap model wins on its cost part; the dear one scores 0.
    const json::Value& board = report["leaderboard"];
    ASSERT_EQ(board.size(), 2u);
    EXPECT_EQ(board[0]["model_id"], "eco");
    EXPECT_EQ(board[1]["model_id"], "cher");
    EXPECT_GT(board[0]["composite_score"].get<double>(), 0.0);
    EXPECT_EQ(board[1]["composite_score"], 0.0);
    EXPECT_EQ(board[1]["failures"], 1);
}

// Runs the same benchmark twice against one data directory, first without and then with
// --save-metrics, and compares the per-category stats in model_metrics.json.
TEST_F(RouterBenchMode, only_save_metrics_writes_the_benchmark_outcomes_of_known_models) {
    answer_every_call("Rien d'utile.");
    const std::string known = "anthropic/claude-haiku-5.5";
    const std::vector<std::string> args = {"--router-bench", "--models", known + ",inconnu/x", "--case",
                                           "finance_02_avoir_inverse"};
    // Reads the file anew on each call, so it shows the state after the latest run.
    const auto metrics = [&] {
        auto text = fs::read_file(data_file("model_metrics.json"));
        EXPECT_TRUE(text) << "the mission turn records its own outcome";
        auto value = json::parse_value(text ? *text : "");
        EXPECT_TRUE(value) << (text ? *text : "");
        return value ? *value : json::Value();
    };

    // Without the flag only the turn's own record (no verification: incomplete) reaches the file.
    const json::Value report = report_of(brisken(args));
    ASSERT_EQ(report["results"].size(), 2u);
    // The category comes from the first row, which is the known model's because results follow the
    // --models order.
    const std::string category = report["results"][0]["benchmark_category"].get<std::string>();
    EXPECT_EQ(metrics()["stats"][known][category]["failures"], 0);

    std::vector<std::string> saving = args;
    saving.push_back("--save-metrics");
    report_of(brisken(saving));
    const json::Value saved = metrics();
    const json::Value& perf = saved["stats"][known][category];
    // The saving run adds the benchmark's failed outcome to the stats left by the first run.
    EXPECT_EQ(perf["failures"], 1) << saved;
    EXPECT_EQ(perf["verified_runs"], 1) << saved;
    EXPECT_FALSE(saved["stats"].contains("inconnu/x")) << "an unknown model records nothing";
    // Neither run creates the registry file; only --sync-models writes it, as the last test shows.
    EXPECT_FALSE(std::filesystem::exists(data_file("models_registry.json"))) << "the registry file is never written";
}

// Today's recorded spending of 50.0 USD against a cap of 1 makes the engine refuse before any
// call. The tool still exits 0 and reports the refusal as the row's error.
TEST_F(RouterBenchMode, a_daily_cap_refusal_is_an_error_row_not_a_failure_of_the_tool) {
    ASSERT_TRUE(fs::create_dirs(data_file("")));
    ASSERT_TRUE(fs::write_file(data_file("daily_budget.json"),
                               json::Value{{"day", utc_today()}, {"cost_usd", 50.0}, {"tokens", 1}, {"calls", 1}}.dump()));
    // Builds its own command because it needs a cap instead of "off" and omits BRISKEN_USE_VAULT.
    proc::Command command;
    command.program = BRISKEN_BINARY;
    command.args = {"--router-bench", "--models", "a", "--case", "doc_01_clauses_bail"};
    command.env = {{"BRISKEN_DATA_DIR", m_data.path().string()},
                   {"BRISKEN_OPENROUTER_BASE", m_server.url("/api/v1")},
                   {"BRISKEN_DAILY_BUDGET_USD", "1"},
                   {"OPENROUTER_API_KEY", "k"}};
    auto output = proc::run(command);
    ASSERT_TRUE(output);
    const json::Value report = report_of({output->out, output->err, proc::exit_code(output->status).value_or(-1)});

    const json::Value& result = report["results"][0];
    EXPECT_TRUE(result["error"].get<std::string>().starts_with("Plafond budgétaire journalier atteint")) << result;
    EXPECT_EQ(result["details"], json::Value::array({"Exécution interrompue en erreur"}));
    EXPECT_EQ(result["checks_passed"], 0);
    // An interrupted run is scored as one failed check, not against the case's own criteria, and
    // it counts as a failure on the leaderboard.
    EXPECT_EQ(result["checks_total"], 1);
    EXPECT_EQ(report["leaderboard"][0]["failures"], 1);
    EXPECT_EQ(m_server.request_count(), 0u);
}

// The models endpoint returns one model. The program must print one compact JSON line whose
// members match, in order, an ordered object of ok, registry path and count.
TEST_F(RouterBenchMode, sync_models_prints_one_compact_line) {
    m_server.on("GET", "/api/v1/models",
                test::Reply::json(200, {{"data", json::Value::array({{{"id", "anthropic/claude-haiku-5.5"},
                                                                       {"context_length", 200000}}})}}));
    const ProgramRun run = brisken({"--sync-models"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    json::Ordered expected = json::Ordered::object();
    expected["ok"] = true;
    expected["registry_path"] = data_file("models_registry.json").string();
    expected["updated_models"] = 1;
    EXPECT_EQ(run.out, json::dump_compact(expected) + "\n");
    EXPECT_TRUE(std::filesystem::exists(data_file("models_registry.json")));
}

}  // namespace
}  // namespace brisken
