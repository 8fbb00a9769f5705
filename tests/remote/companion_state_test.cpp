#include "remote/companion_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "remote_fixture.h"

namespace brisken {
namespace {

using test::sample_job;

MobileJob job_with_status(std::string id, std::string status) {
    MobileJob job = sample_job(std::move(id));
    job.status = std::move(status);
    return job;
}

TEST(CompanionState, starts_its_revision_from_whether_jobs_were_loaded) {
    EXPECT_EQ(make_companion_state({})->revision.load(), 0u);
    auto state = make_companion_state({sample_job("m-1")});
    EXPECT_EQ(state->revision.load(), 1u);
    EXPECT_EQ(snapshot_mobile_jobs(*state).size(), 1u);
    EXPECT_FALSE(desktop_mission_running(*state));
    state->desktop.lock()->mission_running = true;
    EXPECT_TRUE(desktop_mission_running(*state));
}

TEST(CompanionState, counts_and_finds_running_jobs_by_exact_status) {
    auto state = make_companion_state({job_with_status("m-1", "running"), job_with_status("", "running"),
                                       job_with_status("m-3", "done"), job_with_status("m-4", "Running")});
    EXPECT_EQ(count_running_mobile_jobs(*state), 2u);
    EXPECT_TRUE(is_mobile_job_running(*state, "m-1"));
    EXPECT_FALSE(is_mobile_job_running(*state, "m-3"));
    EXPECT_FALSE(is_mobile_job_running(*state, "m-4"));
    EXPECT_FALSE(is_mobile_job_running(*state, "")) << "an empty id never names a job";
    EXPECT_FALSE(is_mobile_job_running(*state, "m-9"));
}

TEST(CompanionState, changes_one_job_then_wakes_the_window_with_no_lock_held) {
    auto state = make_companion_state({sample_job("m-1"), sample_job("m-2")});
    std::vector<std::uint64_t> seen_revs;
    // The callback reads the list: it would deadlock if the jobs lock were still held.
    set_repaint_callback(*state, [&] { seen_revs.push_back(snapshot_mobile_jobs(*state)[1].rev); });

    set_mobile_job_plan(*state, "m-2", {{"Étape", "pending"}});
    add_mobile_job_usage(*state, "m-2", 100, 0.5);
    const std::vector<MobileJob> jobs = snapshot_mobile_jobs(*state);
    EXPECT_EQ(jobs[1].plan, (std::vector<PlanStep>{{"Étape", "pending"}}));
    EXPECT_EQ(jobs[1].tokens, 1334u);
    EXPECT_DOUBLE_EQ(jobs[1].cost_usd, 0.5125);
    EXPECT_EQ(jobs[1].rev, 9u);
    EXPECT_EQ(jobs[0], sample_job("m-1"));
    EXPECT_EQ(seen_revs, (std::vector<std::uint64_t>{8, 9}));
    EXPECT_EQ(state->revision.load(), 3u);

    set_mobile_job_plan(*state, "m-unknown", {});
    add_mobile_job_usage(*state, "m-unknown", 1, 1.0);
    EXPECT_EQ(state->revision.load(), 3u) << "nothing changed, nobody woken";
    EXPECT_EQ(seen_revs.size(), 2u);
}

TEST(CompanionState, keeps_a_saturated_revision) {
    MobileJob job = sample_job("m-1");
    job.rev = std::numeric_limits<std::uint64_t>::max();
    auto state = make_companion_state({job});
    add_mobile_job_usage(*state, "m-1", 1, 0.0);
    EXPECT_EQ(snapshot_mobile_jobs(*state)[0].rev, std::numeric_limits<std::uint64_t>::max());
}

TEST(CompanionState, notify_without_a_callback_only_raises_the_revision) {
    auto state = make_companion_state({});
    notify_ui_change(*state);
    notify_ui_change(*state);
    EXPECT_EQ(state->revision.load(), 2u);
}

TEST(MobileJobList, inserts_at_the_front_removes_by_position_and_keeps_thirty) {
    std::vector<MobileJob> jobs;
    for (int i = 0; i < 30; ++i) insert_mobile_job_front(jobs, sample_job("m-" + std::to_string(i)));
    EXPECT_EQ(jobs.front().id, "m-29");
    const MobileJob moved = remove_mobile_job_at(jobs, 10);
    EXPECT_EQ(moved.id, "m-19");
    insert_mobile_job_front(jobs, moved);
    insert_mobile_job_front(jobs, sample_job("m-new"));
    ASSERT_EQ(jobs.size(), 31u);
    truncate_mobile_jobs(jobs);
    ASSERT_EQ(jobs.size(), 30u);
    EXPECT_EQ(jobs[0].id, "m-new");
    EXPECT_EQ(jobs[1].id, "m-19");
    EXPECT_EQ(jobs.back().id, "m-1") << "the oldest job is dropped";
    EXPECT_EQ(find_mobile_job(jobs, "m-19"), &jobs[1]);
    EXPECT_EQ(find_mobile_job(jobs, "m-0"), nullptr);
}

}  // namespace
}  // namespace brisken
