/*
 * Tests the model registry. load_model_registry merges the built-in table with the registry and
 * metrics files of the data folder. find_model resolves ids, and record_category_outcome updates
 * per-category counters. save_model_metrics and update_model_metrics write the metrics file, and
 * the selection helpers pick cheapest models, eligible fallbacks and labels. Tests on ModelFiles
 * use the fixture's folder and files. The TEST ones work on in-memory copies of builtin_models().
 */
#include "router/registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "router/router_fixture.h"

namespace brisken {
namespace {

using test::ModelFiles;

std::vector<std::string> ids_of(const std::vector<ModelSpec>& models) {
    std::vector<std::string> ids;
    for (const ModelSpec& m : models) ids.push_back(m.id);
    return ids;
}

const std::vector<std::string> builtin_ids = {
    "anthropic/claude-haiku-5.5",  "openai/gpt-6-luna",           "google/gemini-3.8-flash",
    "deepseek/deepseek-v4.1-flash", "z-ai/glm-5.3-flash",         "moonshotai/kimi-k2.7-code",
    "openai/gpt-6.2-sol",          "anthropic/claude-sonnet-5.5", "anthropic/claude-opus-5.5",
};

// Builds a spec whose label equals its id, leaving every other field at its default.
ModelSpec model(std::string id, std::string family, ModelTier tier, double input, double output) {
    ModelSpec m;
    m.id = std::move(id);
    m.label = m.id;
    m.family = std::move(family);
    m.tier = tier;
    m.input_per_million_usd = input;
    m.output_per_million_usd = output;
    return m;
}

TEST_F(ModelFiles, an_empty_data_folder_gives_the_nine_builtins_in_table_order) {
    const std::vector<ModelSpec> models = load_model_registry();
    EXPECT_EQ(ids_of(models), builtin_ids);
    EXPECT_EQ(models, builtin_models());
    for (const ModelSpec& m : models) {
        EXPECT_TRUE(m.category_stats.empty()) << m.id;
        EXPECT_TRUE(m.available && m.tool_calling && m.structured_json) << m.id;
    }
    // Lookup trims spaces, ignores case and resolves this alias to the built-in gemini-3.8-flash.
    const ModelSpec* hydrogen = find_model(models, "  Google/Gemini-4-Hydrogen ");
    ASSERT_NE(hydrogen, nullptr);
    EXPECT_EQ(hydrogen->id, "google/gemini-3.8-flash");
    // The family is stored on the model, not taken from the id prefix "moonshotai".
    EXPECT_EQ(models[5].family, "moonshot");
    EXPECT_EQ(model_family_key(models[5]), "moonshot");
    // A blank id and an empty list both give nullptr.
    EXPECT_EQ(find_model(models, "   "), nullptr);
    EXPECT_EQ(find_model({}, "anthropic/claude-haiku-5.5"), nullptr);
}

TEST_F(ModelFiles, registry_and_metrics_files_merge_into_the_builtins) {
    // The upper-case opus id replaces the built-in in place. A blank label or family is derived
    // from the id, and a blank id is skipped. Unknown keys are ignored, and a null latency clears
    // it. The second "VENDOR/X" replaces the first.
    write_registry(R"({
      "version": 7,
      "models": [
        {"id": " ANTHROPIC/Claude-Opus-5.5 "},
        {"id": "vendor/new-model", "label": "  ", "family": "", "unknown_key": [1, 2]},
        {"id": "  \t"},
        {"id": "openai/gpt-6-luna", "label": "Luna", "available": false, "tier": "economy",
         "strengths": ["visual_design"], "observed_latency_ms": null},
        {"id": "vendor/x", "category_stats": {"general:simple": {"verified_runs": 4, "failures": 1}}},
        {"id": "VENDOR/X", "label": "X deux"}
      ]
    })");
    // Stats for ids that are not loaded are dropped, and the upper-case copy of a loaded id adds
    // nothing. An empty object gives no statistics.
    write_metrics(R"({
      "stats": {
        "vendor/new-model": {"finance:moderate": {"verified_runs": 2, "verified_successes": 2, "total_cost_usd": 0.5}},
        "ghost/model": {"general:simple": {"failures": 9}},
        "VENDOR/NEW-MODEL": {"general:simple": {"failures": 9}},
        "google/gemini-3.8-flash": {}
      },
      "latency_ms": {"anthropic/claude-haiku-5.5": 1234, "ghost/model": 5}
    })");

    const std::vector<ModelSpec> models = load_model_registry();
    std::vector<std::string> expected_ids = builtin_ids;
    // The replaced slot keeps its position and the id as written, trimmed but not lower-cased.
    expected_ids[8] = "ANTHROPIC/Claude-Opus-5.5";
    expected_ids.push_back("vendor/new-model");
    expected_ids.push_back("VENDOR/X");
    EXPECT_EQ(ids_of(models), expected_ids);

    // A replacing entry takes the defaults of every key it does not give.
    ModelSpec opus;
    // Derived from "ANTHROPIC/Claude-Opus-5.5": the label is the part after the slash and the
    // family is the prefix in lower case.
    opus.id = "ANTHROPIC/Claude-Opus-5.5";
    opus.label = "Claude-Opus-5.5";
    opus.family = "anthropic";
    EXPECT_EQ(models[8], opus);

    EXPECT_EQ(models[1].label, "Luna");
    EXPECT_FALSE(models[1].available);
    EXPECT_EQ(models[1].observed_latency_ms, std::nullopt);
    // 128000 is the default, not luna's built-in 400000, because the replacing entry gives no
    // context.
    EXPECT_EQ(models[1].context_window, 128000u);

    // From "vendor/new-model" with a blank label and an empty family: label "new-model", family
    // "vendor".
    EXPECT_EQ(models[9].label, "new-model");
    EXPECT_EQ(models[9].family, "vendor");
    ASSERT_EQ(models[9].category_stats.size(), 1u);
    EXPECT_EQ(models[9].category_stats.at("finance:moderate").verified_successes, 2u);
    EXPECT_EQ(models[9].category_stats.at("finance:moderate").total_cost_usd, 0.5);

    // The later entry of one id wins, and keeps the statistics of the one it replaced.
    EXPECT_EQ(models[10].label, "X deux");
    ASSERT_EQ(models[10].category_stats.count("general:simple"), 1u);
    EXPECT_EQ(models[10].category_stats.at("general:simple").verified_runs, 4u);

    // latency_ms sets the observed latency. The ghost id is ignored.
    EXPECT_EQ(models[0].observed_latency_ms, 1234u);
    EXPECT_TRUE(models[2].category_stats.empty());
}

TEST_F(ModelFiles, a_stats_entry_replaces_the_statistics_of_the_registry_file) {
    write_registry(R"({"models": [{"id": "vendor/x", "category_stats": {"general:simple": {"verified_runs": 4}}},
                                  {"id": "vendor/y", "category_stats": {"general:simple": {"verified_runs": 4}}}]})");
    write_metrics(R"({"stats": {"vendor/x": {}, "vendor/y": {"office:complex": {"failures": 1}}}})");
    const std::vector<ModelSpec> models = load_model_registry();
    // Nine built-ins plus vendor/x and vendor/y.
    ASSERT_EQ(models.size(), 11u);
    EXPECT_TRUE(models[9].category_stats.empty());
    ASSERT_EQ(models[10].category_stats.size(), 1u);
    EXPECT_EQ(models[10].category_stats.at("office:complex").failures, 1u);
}

TEST_F(ModelFiles, an_unreadable_registry_file_is_ignored_as_a_whole) {
    // Each text must make the whole file ignored. The texts contain an unknown or numeric tier, a
    // duplicate key, a context above 32 bits or given as a fraction, a non-boolean flag, trailing
    // text, a models member that is not an array, a negative version, text that is not JSON, and
    // an empty file.
    const char* cases[] = {
        R"({"models": [{"id": "vendor/a"}, {"id": "vendor/b", "tier": "ultra"}]})",
        R"({"models": [{"id": "vendor/a"}, {"id": "vendor/b", "tier": 2}]})",
        R"({"models": [{"id": "vendor/a", "label": "A", "label": "B"}]})",
        R"({"models": [{"id": "vendor/a", "context_window": 4294967296}]})",
        R"({"models": [{"id": "vendor/a", "context_window": 128000.0}]})",
        R"({"models": [{"id": "vendor/a", "available": "yes"}]})",
        R"({"models": [{"id": "vendor/a"}]} trailing)",
        R"({"models": {"id": "vendor/a"}})",
        R"({"version": -1, "models": [{"id": "vendor/a"}]})",
        "not json",
        "",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        write_registry(text);
        EXPECT_EQ(load_model_registry(), builtin_models());
    }
}

TEST_F(ModelFiles, empty_registry_files_change_nothing) {
    // Valid but empty: a version up to 4294967295 and surrounding whitespace are accepted.
    for (const char* text : {"{}", R"({"models": []})", R"(  {"version": 4294967295, "models": []}  )"}) {
        SCOPED_TRACE(text);
        write_registry(text);
        EXPECT_EQ(load_model_registry(), builtin_models());
    }
}

TEST_F(ModelFiles, an_unreadable_metrics_file_leaves_the_registry_without_statistics) {
    write_registry(R"({"models": [{"id": "vendor/a"}]})");
    // A duplicate key, a negative counter or a null latency makes the whole metrics file ignored,
    // while the registry file still applies.
    for (const char* text : {R"({"latency_ms": {"vendor/a": 10, "vendor/a": 20}})",
                             R"({"stats": {"vendor/a": {"general:simple": {"failures": -1}}}})",
                             R"({"latency_ms": {"vendor/a": null}})"}) {
        SCOPED_TRACE(text);
        write_metrics(text);
        const std::vector<ModelSpec> models = load_model_registry();
        ASSERT_EQ(models.size(), 10u);
        EXPECT_EQ(models[9].observed_latency_ms, std::nullopt);
        EXPECT_TRUE(models[9].category_stats.empty());
    }
}

TEST_F(ModelFiles, saving_writes_the_metrics_layout_and_no_temporary_file) {
    // The expected layout shows that ids and category keys are sorted and that models without
    // statistics are left out of stats. Models without a latency are left out of latency_ms. Every
    // counter is written, even zero ones, a zero cost is written as 0.0, and there is no final
    // newline.
    std::vector<ModelSpec> models = {model("b/m", "b", ModelTier::Economy, 1, 2), model("a/m", "a", ModelTier::Premium, 1, 2),
                                     model("c/m", "c", ModelTier::Economy, 1, 2)};
    models[0].observed_latency_ms = 900;
    models[1].observed_latency_ms = 1700;
    CategoryPerf perf;
    perf.verified_runs = 3;
    perf.verified_successes = 2;
    perf.failures = 1;
    perf.corrections = 4;
    perf.consecutive_failures = 1;
    perf.total_cost_usd = 0.25;
    perf.total_latency_ms = 6000;
    perf.latency_samples = 3;
    perf.last_updated_unix = 1700000000;
    models[1].category_stats["office:simple"] = CategoryPerf{};
    models[1].category_stats["finance:moderate"] = perf;

    ASSERT_TRUE(save_model_metrics(models, model_metrics_path()));
    // Indented so that it slots into the expected text below at the depth of a category entry.
    const std::string zero = R"({
        "verified_runs": 0,
        "verified_successes": 0,
        "incomplete_checks": 0,
        "failures": 0,
        "corrections": 0,
        "consecutive_failures": 0,
        "total_cost_usd": 0.0,
        "total_latency_ms": 0,
        "latency_samples": 0,
        "last_updated_unix": 0
      })";
    const std::string expected = R"({
  "version": 1,
  "stats": {
    "a/m": {
      "finance:moderate": {
        "verified_runs": 3,
        "verified_successes": 2,
        "incomplete_checks": 0,
        "failures": 1,
        "corrections": 4,
        "consecutive_failures": 1,
        "total_cost_usd": 0.25,
        "total_latency_ms": 6000,
        "latency_samples": 3,
        "last_updated_unix": 1700000000
      },
      "office:simple": )" + zero + R"(
    }
  },
  "latency_ms": {
    "a/m": 1700,
    "b/m": 900
  }
})";
    EXPECT_EQ(read_path(model_metrics_path()), expected);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(model_metrics_path().parent_path()))
        names.push_back(entry.path().filename().string());
    // The data folder holds only the metrics file afterwards, so no temporary file is left behind.
    EXPECT_EQ(names, std::vector<std::string>{"model_metrics.json"});
}

TEST_F(ModelFiles, saved_statistics_load_back_exactly) {
    std::vector<ModelSpec> models = load_model_registry();
    // Uses a cost with many digits and a 1e-9 cost to check that saved doubles load back exactly.
    record_category_outcome(models, "deepseek/deepseek-v4.1-flash", "finance:complex", RouteOutcome::Verified, 2,
                            0.123456789, 2345, 1700000001);
    record_category_outcome(models, "z-ai/glm-5.3-flash", "general:simple", RouteOutcome::Failed, 0, 1e-9, std::nullopt,
                            1700000002);
    models[0].observed_latency_ms.reset();  // a model whose latency is unknown stays unknown
    ASSERT_TRUE(save_model_metrics(models, model_metrics_path()));
    std::vector<ModelSpec> loaded = load_model_registry();
    loaded[0].observed_latency_ms.reset();  // the built-in value comes back for a model absent from latency_ms
    EXPECT_EQ(loaded, models);
}

TEST_F(ModelFiles, statistics_of_ids_no_longer_listed_disappear_at_the_next_save) {
    // Saving writes only the models it is given, so ghost's stats and latency vanish.
    write_metrics(R"({"stats": {"ghost/model": {"general:simple": {"failures": 9}}}, "latency_ms": {"ghost/model": 5}})");
    ASSERT_TRUE(save_model_metrics(load_model_registry(), model_metrics_path()));
    const std::string text = read_path(model_metrics_path());
    EXPECT_EQ(text.find("ghost"), std::string::npos) << text;
}

TEST_F(ModelFiles, a_failed_save_reports_the_system_error_and_leaves_nothing) {
    // A file in place of the parent folder must fail with the system's ENOTDIR text.
    const std::filesystem::path blocker = model_metrics_path().parent_path() / "blocker";
    ASSERT_TRUE(fs::write_file(blocker, "a file, not a folder"));
    auto saved = save_model_metrics(builtin_models(), blocker / "model_metrics.json");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), fs::error_text(ENOTDIR));

    // A non-empty folder as the target must fail with EISDIR. The entries left are the blocker
    // file and this folder.
    const std::filesystem::path folder = model_metrics_path().parent_path() / "target_is_a_folder.json";
    ASSERT_TRUE(fs::create_dirs(folder / "inside"));
    saved = save_model_metrics(builtin_models(), folder);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), fs::error_text(EISDIR));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(model_metrics_path().parent_path()))
        ++entries;
    EXPECT_EQ(entries, 2u) << "the temporary file of the failed rename is removed";
}

// Four threads each record 25 outcomes through update_model_metrics. All 100 must be kept, so no
// update may overwrite another.
TEST_F(ModelFiles, outcomes_recorded_by_concurrent_missions_are_all_kept) {
    constexpr int threads = 4;
    constexpr int runs_each = 25;
    std::vector<std::thread> missions;
    for (int t = 0; t < threads; ++t)
        missions.emplace_back([] {
            for (int i = 0; i < runs_each; ++i)
                ASSERT_TRUE(update_model_metrics([](std::vector<ModelSpec>& models) {
                    record_category_outcome(models, "anthropic/claude-haiku-5.5", "general:simple",
                                            RouteOutcome::Verified, 1, 0.01, 1000, 1700000000);
                }));
        });
    for (std::thread& t : missions) t.join();
    const std::vector<ModelSpec> models = load_model_registry();
    const CategoryPerf& perf = models[0].category_stats.at("general:simple");
    EXPECT_EQ(perf.verified_runs, threads * runs_each);
    EXPECT_EQ(perf.corrections, threads * runs_each);
    EXPECT_EQ(perf.latency_samples, threads * runs_each);
}

TEST(ModelRegistry, records_outcomes_as_the_counters_say) {
    std::vector<ModelSpec> models = builtin_models();
    const std::string key = "office:moderate";
    for (int i = 0; i < 3; ++i)
        record_category_outcome(models, "anthropic/claude-haiku-5.5", key, RouteOutcome::Failed, 1, 0.5, std::nullopt, 10);
    // Three failed runs at cost 0.5 with one correction each: failures 3, consecutive 3,
    // corrections 3, cost 1.5.
    CategoryPerf& perf = models[0].category_stats.at(key);
    EXPECT_EQ(perf.failures, 3u);
    EXPECT_EQ(perf.consecutive_failures, 3u);
    // Code 1 is an incomplete check: it resets the consecutive failures and is not a verified run,
    // so verified_runs stays 3. The id is matched after trimming and ignoring case.
    record_category_outcome(models, " ANTHROPIC/claude-haiku-5.5 ", key, route_outcome_from_code(1), 0, 0, std::nullopt, 20);
    EXPECT_EQ(perf.failures, 3u);
    EXPECT_EQ(perf.verified_runs, 3u);
    EXPECT_EQ(perf.incomplete_checks, 1u);
    EXPECT_EQ(perf.consecutive_failures, 0u);
    EXPECT_EQ(perf.corrections, 3u);
    EXPECT_EQ(perf.total_cost_usd, 1.5);
    EXPECT_EQ(perf.last_updated_unix, 20u);

    record_category_outcome(models, "anthropic/claude-haiku-5.5", key, route_outcome_from_code(7), 0, 0, std::nullopt, 30);
    EXPECT_EQ(perf.failures, 4u) << "an unknown outcome code counts as a failure";
    record_category_outcome(models, "anthropic/claude-haiku-5.5", key, RouteOutcome::Verified, 0, 0, std::nullopt, 40);
    EXPECT_EQ(perf.verified_successes, 1u);
    // Five verified runs: three failures, the unknown code and this success, but not the
    // incomplete check.
    EXPECT_EQ(perf.verified_runs, 5u);
    EXPECT_EQ(perf.consecutive_failures, 0u);
}

TEST(ModelRegistry, latency_counts_only_when_given_and_positive) {
    std::vector<ModelSpec> models = builtin_models();
    const std::string key = "general:simple";
    record_category_outcome(models, "anthropic/claude-haiku-5.5", key, RouteOutcome::Verified, 0, 0, 0, 1);
    record_category_outcome(models, "anthropic/claude-haiku-5.5", key, RouteOutcome::Verified, 0, 0, std::nullopt, 1);
    // A latency of 0 and a missing one are both ignored, so the built-in 1600 stays.
    EXPECT_EQ(models[0].observed_latency_ms, 1600u);
    EXPECT_EQ(models[0].category_stats.at(key).latency_samples, 0u);

    record_category_outcome(models, "anthropic/claude-haiku-5.5", key, RouteOutcome::Verified, 0, 0, 2000, 1);
    // The observed value is smoothed: 1600 with a sample of 2000 gives 1700, which fits weighing
    // the new sample by a quarter.
    EXPECT_EQ(models[0].observed_latency_ms, 1700u);
    EXPECT_EQ(models[0].category_stats.at(key).total_latency_ms, 2000u);
    EXPECT_EQ(models[0].category_stats.at(key).latency_samples, 1u);

    models[1].observed_latency_ms.reset();
    // With no observed value the first sample sets it, and two samples at the 32-bit maximum must
    // stay there.
    record_category_outcome(models, "openai/gpt-6-luna", key, RouteOutcome::Verified, 0, 0, 4294967295u, 1);
    record_category_outcome(models, "openai/gpt-6-luna", key, RouteOutcome::Verified, 0, 0, 4294967295u, 1);
    EXPECT_EQ(models[1].observed_latency_ms, 4294967295u) << "the smoothing never overflows";
}

TEST(ModelRegistry, costs_that_are_not_positive_and_finite_are_ignored) {
    std::vector<ModelSpec> models = builtin_models();
    // Zero, negative, NaN and infinite costs add nothing, though the category entry is still
    // created.
    for (double cost : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
        record_category_outcome(models, "anthropic/claude-haiku-5.5", "k", RouteOutcome::Verified, 0, cost, std::nullopt, 1);
    EXPECT_EQ(models[0].category_stats.at("k").total_cost_usd, 0.0);
}

// Each counter stops at its maximum: 4294967290 + 100 corrections gives 4294967295, and the 64-bit
// latency total plus 50 gives its maximum.
TEST(ModelRegistry, counters_saturate) {
    std::vector<ModelSpec> models = builtin_models();
    CategoryPerf& perf = models[0].category_stats["k"];
    perf.failures = 4294967295u;
    perf.corrections = 4294967290u;
    perf.total_latency_ms = 18446744073709551615ull - 10;
    record_category_outcome(models, "anthropic/claude-haiku-5.5", "k", RouteOutcome::Failed, 100, 0, 50, 1);
    EXPECT_EQ(perf.failures, 4294967295u);
    EXPECT_EQ(perf.corrections, 4294967295u);
    EXPECT_EQ(perf.total_latency_ms, 18446744073709551615ull);
}

// Blank or unknown ids add no category entry, and an empty list stays empty.
TEST(ModelRegistry, an_unknown_id_leaves_the_list_unchanged) {
    std::vector<ModelSpec> models = builtin_models();
    for (std::string_view id : {"", "   ", "vendor/none"})
        record_category_outcome(models, id, "k", RouteOutcome::Failed, 1, 1, 100, 1);
    EXPECT_EQ(models, builtin_models());
    std::vector<ModelSpec> none;
    record_category_outcome(none, "anthropic/claude-haiku-5.5", "k", RouteOutcome::Failed, 1, 1, 100, 1);
    EXPECT_TRUE(none.empty());
}

// With samples, the average is used: 9000 / 4 = 2250. With no samples the observed latency is
// used, and without one the tier default, 3200 for Standard.
TEST(ModelRegistry, category_latency_falls_back_from_samples_to_observed_to_tier) {
    ModelSpec m = model("v/m", "v", ModelTier::Standard, 1, 1);
    m.category_stats["k"].total_latency_ms = 9000;
    EXPECT_EQ(category_latency_ms(m, "k"), 3200u);
    m.observed_latency_ms = 2500;
    EXPECT_EQ(category_latency_ms(m, "k"), 2500u);
    m.category_stats["k"].latency_samples = 4;
    EXPECT_EQ(category_latency_ms(m, "k"), 2250u);
    EXPECT_EQ(category_latency_ms(m, "K"), 2500u) << "keys are compared byte for byte";
    for (auto [tier, expected] : {std::pair{ModelTier::Economy, 1800u}, std::pair{ModelTier::Premium, 4800u},
                                  std::pair{ModelTier::Flagship, 7500u}}) {
        ModelSpec t = model("v/t", "v", tier, 1, 1);
        EXPECT_EQ(category_latency_ms(t, "k"), expected);
    }
}

// Families are compared without case. When every model is in an excluded family, the cheapest of
// them is still returned, as haiku here.
TEST(ModelRegistry, cheapest_model_outside_families) {
    const std::vector<ModelSpec>& builtins = builtin_models();
    const ModelSpec* pick = cheapest_model_outside_families(builtins, {"anthropic"});
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->id, "deepseek/deepseek-v4.1-flash");
    pick = cheapest_model_outside_families(builtins, {"ANTHROPIC", "deepseek"});
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->id, "z-ai/glm-5.3-flash");

    const std::vector<ModelSpec> anthropic_only = {builtins[0], builtins[7], builtins[8]};
    pick = cheapest_model_outside_families(anthropic_only, {"anthropic"});
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->id, "anthropic/claude-haiku-5.5");

    // Equal tier and cost: list order decides; unavailable models never count.
    std::vector<ModelSpec> ties = {model("x/a", "x", ModelTier::Economy, 1, 1), model("y/b", "y", ModelTier::Economy, 1, 1),
                                   model("z/c", "z", ModelTier::Economy, 0.01, 0.01)};
    ties[2].available = false;
    pick = cheapest_model_outside_families(ties, {"q"});
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->id, "x/a");
    for (ModelSpec& m : ties) m.available = false;
    EXPECT_EQ(cheapest_model_outside_families(ties, {"q"}), nullptr);
}

// Only v/fine meets every condition for finance:simple. v/primary is skipped by id without case,
// v/small (context 1000) and v/blind (not multimodal) fail the needs, v/failing has three
// consecutive failures in this category, and v/gone is unavailable.
TEST(ModelRegistry, eligible_fallbacks_skip_the_primary_the_unfit_and_the_failing) {
    std::vector<ModelSpec> models = {model("v/primary", "v", ModelTier::Economy, 1, 1),
                                     model("v/small", "v", ModelTier::Economy, 1, 1),
                                     model("v/blind", "v", ModelTier::Economy, 1, 1),
                                     model("v/failing", "v", ModelTier::Economy, 1, 1),
                                     model("v/gone", "v", ModelTier::Economy, 1, 1),
                                     model("v/fine", "v", ModelTier::Economy, 1, 1)};
    models[1].context_window = 1000;
    models[2].multimodal = false;
    models[3].category_stats["finance:simple"].consecutive_failures = 3;
    models[4].available = false;
    for (ModelSpec& m : models)
        if (m.id != "v/blind") m.multimodal = true;
    const ModelNeeds needs{8000, true, true, false};

    std::vector<std::string> yielded;
    for (const ModelSpec& m : eligible_fallbacks(models, "V/PRIMARY", needs, "finance:simple")) yielded.push_back(m.id);
    EXPECT_EQ(yielded, (std::vector<std::string>{"v/fine"}));

    yielded.clear();
    for (const ModelSpec& m : eligible_fallbacks(models, "v/primary", needs, "general:simple")) yielded.push_back(m.id);
    // Consecutive failures count only for their own category, so v/failing returns, in list order.
    EXPECT_EQ(yielded, (std::vector<std::string>{"v/failing", "v/fine"}));
}

// registry_model_label uses the registry's labels, renamed ones included, while model_label keeps
// its fixed labels. Only the exact "auto" differs between them. "AUTO" and plain ids pass through
// unchanged, an id with a slash gives the part after it, and the alias resolves to the built-in
// label.
TEST_F(ModelFiles, labels_of_selections) {
    write_registry(R"({"models": [{"id": "anthropic/claude-haiku-5.5", "label": "Haiku renommé"}]})");
    const std::vector<ModelSpec> models = load_model_registry();
    struct Case {
        std::string_view selection;
        std::string registry_label;
        std::string label;
    };
    const Case cases[] = {
        {"auto", "Équilibré (Auto)", "⚡ Auto-Router"},
        {" auto ", "Équilibré (Auto)", "Équilibré (Auto)"},
        {"auto:balanced", "Équilibré (Auto)", "Équilibré (Auto)"},
        {"auto:fast", "Rapide (Auto)", "Rapide (Auto)"},
        {"auto:expert", "Expert (Auto)", "Expert (Auto)"},
        {"AUTO", "AUTO", "AUTO"},
        {"anthropic/claude-haiku-5.5", "Haiku renommé", "Claude Haiku 5.5 (rapide & éco)"},
        {"google/gemini-4-hydrogen", "Gemini 3.8 Flash (1M)", "Gemini 3.8 Flash (1M)"},
        {"vendor/model-7b", "model-7b", "model-7b"},
        {"plain", "plain", "plain"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        EXPECT_EQ(registry_model_label(models, c.selection), c.registry_label);
        EXPECT_EQ(model_label(c.selection), c.label);
    }
}

}  // namespace
}  // namespace brisken
