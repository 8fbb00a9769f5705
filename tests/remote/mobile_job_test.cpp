#include "remote/mobile_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "remote_fixture.h"

namespace brisken {
namespace {

using test::sample_job;

std::vector<std::string> member_names(const json::Ordered& object) {
    std::vector<std::string> names;
    for (const auto& [name, value] : object.items()) names.push_back(name);
    return names;
}

MissionRouteTrace sample_trace() {
    MissionRouteTrace trace;
    trace.profile = "Équilibré";
    trace.primary_model = "anthropic/claude-haiku-5.5";
    trace.models_used = {"anthropic/claude-haiku-5.5", "deepseek/deepseek-v4.1-flash"};
    trace.escalations = {{EscalationSource::Network, "anthropic/claude-haiku-5.5", "deepseek/deepseek-v4.1-flash",
                          "Erreur réseau"}};
    trace.elapsed_ms = 4200;
    return trace;
}

TEST(MobileJobForms, list_the_members_in_record_order_leaving_out_an_empty_step_and_a_missing_trace) {
    MobileJob job = sample_job("m-0123456789");
    const json::Ordered bare = mobile_job_ordered(job);
    EXPECT_EQ(member_names(bare),
              (std::vector<std::string>{"id", "title", "prompt", "skill", "agent_name", "mode", "project", "source",
                                        "status", "started_at", "finished_at", "turns", "timeline", "reply",
                                        "live_reply", "tools", "plan", "deliverables", "error", "tokens",
                                        "cost_usd", "history", "rev"}));
    EXPECT_TRUE(bare["error"].is_null());

    job.current_step = "Lecture du devis";
    job.route_trace = sample_trace();
    job.finished_at.reset();
    const json::Ordered full = mobile_job_ordered(job);
    EXPECT_EQ(member_names(full).size(), 25u);
    EXPECT_EQ(member_names(full)[17], "current_step");
    EXPECT_EQ(member_names(full)[23], "route_trace");
    EXPECT_TRUE(full["finished_at"].is_null());
    EXPECT_EQ(full["deliverables"][0].dump(),
              R"({"id":"f-1a2b","name":"note.md","rel_path":"docs/note.md","ext":"md","size_bytes":120,"modified_at":1700000050})");

    // The value form carries the same members; the compact form is the file form without white space.
    EXPECT_EQ(mobile_job_value(job), json::Value(full));
    EXPECT_EQ(mobile_jobs_compact_text({job}), json::dump_compact(json::Ordered::array({full})));
    EXPECT_EQ(mobile_jobs_file_text({job}), json::dump_pretty(json::Ordered::array({full})));
    EXPECT_EQ(mobile_jobs_file_text({}), "[]");
}

TEST(MobileJobForms, read_back_what_they_write) {
    MobileJob with_trace = sample_job("m-aaaaaaaaaa");
    with_trace.route_trace = sample_trace();
    with_trace.current_step = "Rédaction";
    with_trace.error = "Délai dépassé";
    MobileJob plain = sample_job("s-bbbbbbbbbb");
    plain.finished_at.reset();
    plain.source = "mac";

    for (const std::string& text : {mobile_jobs_file_text({with_trace, plain}),
                                    mobile_jobs_compact_text({with_trace, plain})}) {
        auto read = read_mobile_jobs(text);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, (std::vector<MobileJob>{with_trace, plain}));
    }
}

json::Value minimal_job_value() {
    return json::Value{{"id", "m-1"},       {"title", "t"},      {"prompt", "p"},   {"skill", "orchestrator"},
                       {"agent_name", "A"}, {"mode", "plan"},    {"status", "done"}, {"started_at", 5},
                       {"turns", json::Value::array()},          {"reply", ""},     {"live_reply", ""},
                       {"tools", json::Value::array()},          {"plan", json::Value::array()},
                       {"tokens", 0},       {"cost_usd", 0.0}};
}

TEST(ReadMobileJobs, gives_the_defaults_of_absent_optional_members) {
    auto read = read_mobile_jobs(json::Value::array({minimal_job_value()}).dump());
    ASSERT_TRUE(read) << read.error();
    const MobileJob& job = read->at(0);
    EXPECT_EQ(job.project, "");
    EXPECT_EQ(job.source, "");
    EXPECT_FALSE(job.finished_at);
    EXPECT_FALSE(job.error);
    EXPECT_FALSE(job.route_trace);
    EXPECT_TRUE(job.timeline.empty());
    EXPECT_TRUE(job.deliverables.empty());
    EXPECT_TRUE(job.history.empty());
    EXPECT_EQ(job.current_step, "");
    EXPECT_EQ(job.rev, 0u);
}

TEST(ReadMobileJobs, refuses_the_whole_list_for_one_bad_job) {
    json::Value extra = minimal_job_value();
    extra["colour"] = "blue";
    json::Value nulls = minimal_job_value();
    nulls["finished_at"] = nullptr;
    nulls["error"] = nullptr;
    nulls["route_trace"] = nullptr;
    json::Value no_title = minimal_job_value();
    no_title.erase("title");
    json::Value bad_turn = minimal_job_value();
    bad_turn["turns"] = json::Value::array({{{"role", "user"}}});
    const std::string good = minimal_job_value().dump();
    const std::string duplicate = good.substr(0, good.size() - 1) + R"(,"reply":"again"})";

    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    const Case cases[] = {
        {"extra members are ignored", json::Value::array({extra}).dump(), true},
        {"null optionals read as absent", json::Value::array({nulls}).dump(), true},
        {"white space after the array", "[" + good + "]\n \t", true},
        {"missing title", json::Value::array({minimal_job_value(), no_title}).dump(), false},
        {"turn without text", json::Value::array({bad_turn}).dump(), false},
        {"repeated member", "[" + duplicate + "]", false},
        {"text after the array", "[" + good + "] x", false},
        {"not an array", good, false},
    };
    for (const Case& c : cases) EXPECT_EQ(read_mobile_jobs(c.text).has_value(), c.readable) << c.name;
}

TEST(BumpJobRev, saturates_at_the_top_of_the_range) {
    MobileJob job;
    bump_job_rev(job);
    EXPECT_EQ(job.rev, 1u);
    job.rev = std::numeric_limits<std::uint64_t>::max();
    bump_job_rev(job);
    EXPECT_EQ(job.rev, std::numeric_limits<std::uint64_t>::max());
}

using MobileJobsFile = test::EmptyDataFolder;

TEST_F(MobileJobsFile, keeps_the_first_thirty_jobs_and_writes_an_empty_list_as_brackets) {
    std::vector<MobileJob> jobs;
    for (int i = 0; i < 31; ++i) jobs.push_back(sample_job("m-" + std::to_string(i)));
    ASSERT_TRUE(save_mobile_jobs(jobs));
    auto text = fs::read_file(mobile_jobs_path());
    ASSERT_TRUE(text);
    jobs.pop_back();
    EXPECT_EQ(*text, mobile_jobs_file_text(jobs));

    ASSERT_TRUE(save_mobile_jobs({}));
    EXPECT_EQ(*fs::read_file(mobile_jobs_path()), "[]");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mobile_jobs_path().parent_path()),
                            std::filesystem::directory_iterator()),
              1) << "no temporary sibling is left behind";
}

TEST_F(MobileJobsFile, is_replaced_whole_never_rewritten_in_place) {
    ASSERT_TRUE(save_mobile_jobs({sample_job("m-old")}));
    const std::string before = *fs::read_file(mobile_jobs_path());
    // A second name for the old file: an in-place write would change it too,
    // which is what a reader caught mid-write (or a crash) would see.
    const auto witness = mobile_jobs_path().parent_path() / "witness.json";
    std::filesystem::create_hard_link(mobile_jobs_path(), witness);

    ASSERT_TRUE(save_mobile_jobs({sample_job("m-new")}));
    EXPECT_EQ(*fs::read_file(witness), before);
    auto saved = read_mobile_jobs(*fs::read_file(mobile_jobs_path()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->at(0).id, "m-new");
}

TEST_F(MobileJobsFile, loads_repaired_for_a_new_process) {
    MobileJob cut_desktop = sample_job("s-0123456789");
    cut_desktop.status = "running";
    cut_desktop.rev = 0;
    cut_desktop.source = "";
    MobileJob phone = sample_job("m-0123456789");
    phone.source = "";
    MobileJob short_id = sample_job("s");
    short_id.source = "";
    MobileJob finished = sample_job("m-done");
    ASSERT_TRUE(save_mobile_jobs({cut_desktop, phone, short_id, finished}));

    const std::vector<MobileJob> loaded = load_mobile_jobs();
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_EQ(loaded[0].status, "error");
    EXPECT_EQ(loaded[0].error, std::string(interrupted_job_error));
    EXPECT_EQ(loaded[0].finished_at, cut_desktop.finished_at);
    EXPECT_EQ(loaded[0].rev, 1u);
    EXPECT_EQ(loaded[0].source, "mac");
    EXPECT_EQ(loaded[1].source, "mobile");
    EXPECT_EQ(loaded[2].source, "mobile");
    EXPECT_EQ(loaded[3], finished);
}

TEST_F(MobileJobsFile, unreadable_or_missing_loads_as_an_empty_list) {
    EXPECT_TRUE(load_mobile_jobs().empty());
    ASSERT_TRUE(fs::create_dirs(mobile_jobs_path().parent_path()));
    json::Value no_title = minimal_job_value();
    no_title.erase("title");
    for (const std::string& text : {std::string("[{"), json::Value::array({no_title}).dump()}) {
        ASSERT_TRUE(fs::write_file(mobile_jobs_path(), text));
        EXPECT_TRUE(load_mobile_jobs().empty()) << text;
    }
}

}  // namespace
}  // namespace brisken
