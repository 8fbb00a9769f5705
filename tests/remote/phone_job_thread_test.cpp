// The phone-job thread around a real mission turn (the orchestrator against
// the loopback chat service) and a real job store in the test's data folder.
#include "remote/phone_job_thread.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/budget.h"
#include "engine/chat_script.h"
#include "platform/fs.h"
#include "remote/phone_deliverables.h"
#include "remote_fixture.h"
#include "support/http_server.h"

namespace brisken {
namespace {

using test::chat_reply;
using test::choice_delta;
using test::completions_path;

// A key-shaped string that the stored outcome texts must carry only in masked form.
const std::string secret = "sk-or-v1abcdefghijklmnop";

// Derives from EmptyDataFolder, so each test starts with the data folder removed and saved_jobs
// reads only what this test's thread wrote.
class PhoneJobThread : public test::EmptyDataFolder {
protected:
    void SetUp() override {
        test::EmptyDataFolder::SetUp();
        // The sample job becomes a running one with no finish time, live reply or deliverables.
        // Its project points at the scratch folder, so the thread's deliverable scan sees the
        // files a test writes there.
        MobileJob job = test::sample_job("m-phone");
        job.status = "running";
        job.project = project.path().string();
        job.finished_at.reset();
        job.live_reply.clear();
        job.deliverables.clear();
        jobs = {job};
    }

    // Starts the thread the way the phone server does: the job in the list,
    // the list saved, the stop flag registered.
    void start(std::shared_ptr<StopFlag> flag = std::make_shared<StopFlag>()) {
        // The companion state is built when start is called, so a test can edit jobs[0] beforehand
        // and the thread sees those edits.
        companion = make_companion_state(jobs);
        set_repaint_callback(*companion, [this] { ++wakes; });
        // The list is saved before the thread runs, so the later file comparisons start from a
        // known saved state.
        ASSERT_TRUE(save_mobile_jobs(jobs));
        // Registers the flag under the job id. The tests expect the thread to remove this entry
        // once it ends.
        companion->stop_flags.lock()->emplace("m-phone", flag);
        PhoneJobLaunch launch{
            .project = project.path().string(),
            .history = {},
            .messages = {{"user", "Rédige la synthèse"}},
            .job_id = "m-phone",
            .prompt = "Rédige la synthèse du dossier",
            .images = {},
            .mode = "plan",
            .model = "anthropic/claude-haiku-5.5",
            .skill = "orchestrator",
            .key = "sk-or-v1-test",
            .companion = companion,
            .stop_flag = std::move(flag),
        };
        // The mission runs on its own thread. TearDown joins it as well, so a test that returns
        // early through a failed ASSERT never destroys a joinable std::thread, which would call
        // std::terminate.
        worker = std::thread(run_mobile_job_mission, std::move(launch));
    }

    void finish() {
        if (worker.joinable()) worker.join();
    }

    MobileJob job() { return snapshot_mobile_jobs(*companion).at(0); }

    std::vector<MobileJob> saved_jobs() {
        auto text = fs::read_file(mobile_jobs_path());
        EXPECT_TRUE(text);
        // Falls back to empty text when the read fails, so both failures are reported and an empty
        // list is returned.
        auto read = read_mobile_jobs(text ? *text : "");
        EXPECT_TRUE(read) << (read ? "" : read.error());
        return read ? *read : std::vector<MobileJob>{};
    }

    // The flag is already requested, so the mission loop stops before sending any request.
    std::shared_ptr<StopFlag> stopped_flag() {
        auto flag = std::make_shared<StopFlag>();
        flag->request();
        return flag;
    }

    void TearDown() override { finish(); }

    test::ScratchDir project;
    test::HttpServer server;
    // Sends the orchestrator's chat requests to the loopback server, whose request_count the tests
    // read.
    test::ScopedEnv base{"BRISKEN_OPENROUTER_BASE", server.url("/api/v1").c_str()};
    // The daily cap is off, so only the cap test, which sets it to 1, can be refused.
    test::ScopedEnv cap{"BRISKEN_DAILY_BUDGET_USD", "off"};
    std::vector<MobileJob> jobs;
    std::shared_ptr<CompanionState> companion;
    std::thread worker;
    std::atomic<int> wakes{0};  // raised on the mission thread, read here while it runs
};

TEST_F(PhoneJobThread, stopped_before_any_answer_ends_done_with_the_stop_text) {
    // A stop before any answer finishes the job as "done", with phone_stop_reply as the reply, the
    // last turn and the last timeline entry. There is no error, rev rises, and the saved file
    // equals the in-memory list.
    start(stopped_flag());
    finish();

    const MobileJob done = job();
    EXPECT_EQ(done.status, "done");
    EXPECT_EQ(done.reply, phone_stop_reply);
    EXPECT_EQ(done.turns.back(), (MobileTurn{"assistant", std::string(phone_stop_reply)}));
    EXPECT_EQ(done.timeline.back(), (Message{"assistant", std::string(phone_stop_reply)}));
    EXPECT_FALSE(done.error);
    EXPECT_TRUE(done.finished_at);
    EXPECT_EQ(done.live_reply, "");
    EXPECT_GT(done.rev, jobs[0].rev);
    EXPECT_EQ(saved_jobs(), snapshot_mobile_jobs(*companion)) << "the outcome is saved";
    EXPECT_TRUE(companion->stop_flags.lock()->empty());
    EXPECT_GE(wakes.load(), 1);
    EXPECT_EQ(server.request_count(), 0u) << "the loop stops before its first request";
}

TEST_F(PhoneJobThread, a_partial_answer_survives_a_stop_trimmed_and_masked) {
    test::Gate gate;
    test::Reply reply = test::Reply::events();
    // The stream sends padded content with the secret and then waits at the gate before a tool
    // call. The test polls up to 500 × 10 ms = 5 s for the live reply to show, requests the stop
    // and then opens the gate. The partial answer becomes the reply, trimmed and masked, no stop
    // text is added, and no second request follows the tool call.
    reply.data(choice_delta({{"content", "  Début de réponse " + secret + "  "}}))
        .wait_for(gate)
        .data(choice_delta({{"tool_calls", json::Value::array({{{"index", 0},
                                                                 {"id", "call_1"},
                                                                 {"type", "function"},
                                                                 {"function", {{"name", "list_files"},
                                                                               {"arguments", "{}"}}}}})}}))
        .data(choice_delta(json::Value::object(), "tool_calls"))
        .done();
    server.on("POST", std::string(completions_path), reply);
    auto flag = std::make_shared<StopFlag>();
    start(flag);

    // The phone's stop request arrives while the reply streams.
    for (int i = 0; i < 500 && job().live_reply.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(job().live_reply.empty());
    flag->request();
    gate.open();
    finish();

    const MobileJob done = job();
    EXPECT_EQ(done.status, "done");
    EXPECT_EQ(done.reply, "Début de réponse [SECRET MASQUÉ]");
    EXPECT_EQ(done.turns.back(), (MobileTurn{"assistant", done.reply}));
    EXPECT_EQ(std::ranges::count(done.timeline, Message{"assistant", std::string(phone_stop_reply)}), 0);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(PhoneJobThread, a_daily_cap_refusal_ends_in_error_with_one_error_entry) {
    ASSERT_TRUE(fs::create_dirs(daily_budget_path().parent_path()));
    // Records 9.0 already spent today and then sets the cap to 1, so the turn is refused before
    // any request. The turns and reply stay as they were, and the timeline gains exactly one error
    // entry.
    ASSERT_TRUE(fs::write_file(daily_budget_path(), json::Value{{"day", utc_today()},
                                                                {"cost_usd", 9.0},
                                                                {"tokens", 1},
                                                                {"calls", 1}}
                                                        .dump()));
    const test::ScopedEnv low_cap("BRISKEN_DAILY_BUDGET_USD", "1");
    start();
    finish();

    const MobileJob failed = job();
    EXPECT_EQ(failed.status, "error");
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.error->starts_with("Plafond budgétaire journalier atteint")) << *failed.error;
    EXPECT_EQ(failed.turns, jobs[0].turns) << "no answer, no turn";
    ASSERT_EQ(failed.timeline.size(), jobs[0].timeline.size() + 1);
    EXPECT_EQ(failed.timeline.back(), (Message{"error", *failed.error}));
    EXPECT_EQ(failed.reply, jobs[0].reply);
    EXPECT_EQ(saved_jobs().at(0), failed);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(PhoneJobThread, a_failed_turn_is_recorded_with_its_error_masked) {
    // The 401 body carries the secret. The recorded error must not contain it, and the saved copy
    // must match.
    server.on("POST", std::string(completions_path), test::error_reply(401, "clé " + secret + " refusée"));
    start();
    finish();

    const MobileJob failed = job();
    EXPECT_EQ(failed.status, "error");
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->find(secret), std::string::npos) << *failed.error;
    EXPECT_EQ(failed.timeline.back(), (Message{"error", *failed.error}));
    EXPECT_EQ(saved_jobs().at(0).error, failed.error);
}

TEST_F(PhoneJobThread, new_files_join_the_deliverables_up_to_twenty) {
    // 19 older entries and the entry of a file the mission then rewrites.
    const std::filesystem::path rewritten = project.write("rapport.md", "v1");
    auto shared = make_companion_state({});
    auto known = register_deliverable(*shared, project.path(), rewritten);
    ASSERT_TRUE(known);
    for (int i = 0; i < 19; ++i)
        jobs[0].deliverables.push_back({fmt::format("f-old{}", i), "ancien.md", "ancien.md", "md", 1, 1});
    jobs[0].deliverables.push_back(*known);
    project.write("rapport.md", "version 2");
    project.write("nouveau.md", "x");
    project.write("sous/dossier/tableau.csv", "a;b");

    start(stopped_flag());
    finish();
    const MobileJob done = job();
    ASSERT_EQ(done.deliverables.size(), max_job_deliverables);
    EXPECT_EQ(done.deliverables.back().id, known->id);
    EXPECT_EQ(done.deliverables.back().size_bytes, 9u) << "a known file is refreshed even at the cap";
}

TEST_F(PhoneJobThread, files_of_the_mission_are_added_while_below_the_cap) {
    // Below the cap, files up to two folders deep are added even on a stopped mission, and
    // node_modules is skipped. SetUp cleared the sample deliverable, so only these two appear.
    project.write("nouveau.md", "x");
    project.write("sous/dossier/tableau.csv", "a;b");
    project.write("node_modules/lib.md", "x");

    start(stopped_flag());
    finish();
    std::vector<std::string> paths;
    for (const MobileDeliverable& d : job().deliverables) paths.push_back(d.rel_path);
    std::ranges::sort(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"nouveau.md", "sous/dossier/tableau.csv"}));
}

TEST_F(PhoneJobThread, a_missing_project_folder_gives_no_deliverables_and_no_failure) {
    // The project folder does not exist. The mission runs on the test thread itself, with no saved
    // list and no registered flag, and still ends "done" with no deliverables.
    jobs[0].project = (project.path() / "parti").string();
    companion = make_companion_state(jobs);
    PhoneJobLaunch launch{.project = jobs[0].project, .job_id = "m-phone", .prompt = "x", .mode = "plan",
                          .model = "anthropic/claude-haiku-5.5", .skill = "orchestrator", .key = "k",
                          .companion = companion, .stop_flag = stopped_flag()};
    run_mobile_job_mission(std::move(launch));
    EXPECT_EQ(job().status, "done");
    EXPECT_TRUE(job().deliverables.empty());
}

TEST_F(PhoneJobThread, a_job_deleted_meanwhile_stays_deleted_and_nothing_is_saved) {
    test::Gate gate;
    // The reply is held at the gate. Once the first request is seen, the job list is emptied. On
    // release the thread finds no job, so it writes no file, wakes nothing and leaves the revision
    // alone, yet it still drops its stop flag.
    server.on("POST", std::string(completions_path),
              test::Reply::events().wait_for(gate).data(choice_delta({{"content", "Réponse"}}, "stop")).done());
    start();
    ASSERT_TRUE(server.wait_for_requests(1));
    const std::string saved_before = *fs::read_file(mobile_jobs_path());
    companion->jobs.lock()->clear();
    const int wakes_before = wakes.load();
    const std::uint64_t revision_before = companion->revision.load();
    gate.open();
    finish();

    EXPECT_TRUE(snapshot_mobile_jobs(*companion).empty());
    EXPECT_EQ(*fs::read_file(mobile_jobs_path()), saved_before);
    EXPECT_EQ(wakes.load(), wakes_before);
    EXPECT_EQ(companion->revision.load(), revision_before);
    EXPECT_TRUE(companion->stop_flags.lock()->empty()) << "the stop request no longer reaches it";
}

TEST_F(PhoneJobThread, the_saved_list_keeps_thirty_jobs) {
    // Thirty-one jobs are saved with m-phone first. The saved list keeps max_mobile_jobs from the
    // front, so m-older29 falls off and m-older28 ends it.
    for (int i = 0; i < 30; ++i) jobs.push_back(test::sample_job(fmt::format("m-older{}", i)));
    start(stopped_flag());
    finish();
    const std::vector<MobileJob> saved = saved_jobs();
    ASSERT_EQ(saved.size(), max_mobile_jobs);
    EXPECT_EQ(saved.front().id, "m-phone");
    EXPECT_EQ(saved.back().id, "m-older28");
}

}  // namespace
}  // namespace brisken
