/*
 * Runs one phone mission on its own thread and writes the result into the job. run_phone_turn
 * rebuilds a session from the launch, forwards every engine event to apply_mobile_job_event and
 * turns an escaping exception into an error. After the turn, the job's stop flag is removed from
 * the companion and files written during the run are collected from the project folder. Only then
 * is the jobs lock taken to record the outcome and save the list, so no disk work happens under
 * it.
 */
#include "remote/phone_job_thread.h"

#include <chrono>
#include <exception>
#include <expected>
#include <system_error>

#include "engine/orchestrator.h"
#include "engine/stream_forwarding.h"
#include "platform/text.h"
#include "remote/phone_deliverables.h"
#include "remote/phone_job_events.h"
#include "safety/masking.h"

namespace brisken {
namespace {

std::uint64_t unix_now() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before the epoch yields 0 instead of a negative count cast to a huge unsigned
    // value.
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::expected<void, std::string> run_phone_turn(const PhoneJobLaunch& launch) {
    Session session = new_session(launch.project);
    session.history = launch.history;
    session.messages = launch.messages;

    const PhoneJobEventContext context{launch.job_id, launch.project, launch.companion};
    // The sink refers to context on this stack frame, so events may only arrive while
    // run_phone_turn is still running.
    MobileJobEventSink sink(
        [&context](std::string_view kind, const json::Value& data) { apply_mobile_job_event(context, kind, data); });
    const ScopedStopFlag installed(launch.stop_flag);
    // An exception escaping a thread body would end the whole desktop process.
    try {
        return run_mission(session, launch.prompt, launch.images, launch.mode, launch.model, launch.skill, launch.key,
                           sink);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

void forget_stop_flag(const PhoneJobLaunch& launch) {
    auto flags = launch.companion->stop_flags.lock();
    auto it = flags->find(launch.job_id);
    // The entry is erased only when the map still holds this launch's own flag, so a newer launch
    // registered under the same job id keeps its flag.
    if (it != flags->end() && it->second == launch.stop_flag) flags->erase(it);
}

DeliverableMap recent_deliverables_of(CompanionState& companion, const std::string& project, std::uint64_t since) {
    DeliverableMap found;
    std::error_code ec;
    const std::filesystem::path folder(project);
    // An empty project string or a path that is not a directory yields no files. With only_recent
    // set and since at the mission's start, only files changed around or during the run qualify.
    if (!project.empty() && std::filesystem::is_directory(folder, ec))
        collect_deliverables(companion, folder, folder, 0, true, since, found);
    return found;
}

void record_outcome(MobileJob& job, const std::expected<void, std::string>& outcome, bool stopped,
                    std::uint64_t end, DeliverableMap files) {
    job.finished_at = end;
    for (auto& [id, deliverable] : files) merge_job_deliverable(job.deliverables, std::move(deliverable));

    // The streamed reply becomes the final answer, trimmed and masked. A stopped mission with no
    // text gets the fixed stop reply. A stopped mission whose turn returned without error is still
    // marked done.
    std::string answer = mask_secrets(text::trim(job.live_reply));
    if (answer.empty() && stopped) answer = std::string(phone_stop_reply);
    if (!answer.empty()) {
        job.reply = answer;
        job.turns.push_back({"assistant", answer});
        job.timeline.push_back({"assistant", std::move(answer)});
    }
    job.live_reply.clear();
    job.current_step.clear();

    if (outcome) {
        job.status = "done";
    } else {
        std::string message = mask_secrets(outcome.error());
        job.status = "error";
        job.error = message;
        job.timeline.push_back({"error", std::move(message)});
    }
    bump_job_rev(job);
}

}  // namespace

void run_mobile_job_mission(PhoneJobLaunch launch) {
    const std::uint64_t start = unix_now();
    const std::expected<void, std::string> outcome = run_phone_turn(launch);
    forget_stop_flag(launch);
    // The flag is read after the turn has ended, so a stop requested at any moment during it
    // counts.
    const bool stopped = launch.stop_flag && launch.stop_flag->is_requested();
    const std::uint64_t end = unix_now();
    // Collected before the jobs lock is taken, because collection reads the disk.
    DeliverableMap files = recent_deliverables_of(*launch.companion, launch.project, start);

    {
        auto jobs = launch.companion->jobs.lock();
        MobileJob* job = find_mobile_job(*jobs, launch.job_id);
        if (!job) return;
        record_outcome(*job, outcome, stopped, end, std::move(files));
        (void)save_mobile_jobs(*jobs);
    }
    notify_ui_change(*launch.companion);
}

}  // namespace brisken
