/*
 * Operations on the companion's shared state, each taking only the lock it needs. A job change
 * goes through change_job, which edits the job and raises its revision under the jobs lock and
 * reports whether the id was found. Only on success does the caller run notify_ui_change, after
 * that lock is gone; it raises the state revision and calls the repaint callback. The list helpers
 * at the end take no lock and expect the caller to hold the jobs lock.
 */
#include "remote/companion_state.h"

#include <algorithm>

namespace brisken {
namespace {

// Applies `change` to the job under the jobs lock; true when the job was there.
template <class Change>
bool change_job(CompanionState& state, std::string_view id, Change change) {
    auto jobs = state.jobs.lock();
    MobileJob* job = find_mobile_job(*jobs, id);
    if (!job) return false;
    change(*job);
    // The handle keeps the jobs lock until it leaves scope at the return, so the caller's
    // notification runs without it.
    bump_job_rev(*job);
    return true;
}

}  // namespace

std::shared_ptr<CompanionState> make_companion_state(std::vector<MobileJob> jobs) {
    auto state = std::make_shared<CompanionState>();
    state->revision.store(jobs.empty() ? 0 : 1);
    *state->jobs.lock() = std::move(jobs);
    return state;
}

std::size_t count_running_mobile_jobs(CompanionState& state) {
    auto jobs = state.jobs.lock();
    return static_cast<std::size_t>(
        std::ranges::count_if(*jobs, [](const MobileJob& job) { return job.status == "running"; }));
}

std::vector<MobileJob> snapshot_mobile_jobs(CompanionState& state) { return *state.jobs.lock(); }

bool is_mobile_job_running(CompanionState& state, std::string_view id) {
    if (id.empty()) return false;
    auto jobs = state.jobs.lock();
    const MobileJob* job = find_mobile_job(*jobs, id);
    return job && job->status == "running";
}

bool desktop_mission_running(CompanionState& state) { return state.desktop.lock()->mission_running; }

void set_mobile_job_plan(CompanionState& state, std::string_view id, std::vector<PlanStep> plan) {
    if (change_job(state, id, [&](MobileJob& job) { job.plan = std::move(plan); })) notify_ui_change(state);
}

void add_mobile_job_usage(CompanionState& state, std::string_view id, std::uint64_t tokens, double cost_usd) {
    const bool found = change_job(state, id, [&](MobileJob& job) {
        // The sum saturates instead of wrapping. With job.tokens at UINT64_MAX - 5 and 10 new
        // tokens, 10 > 5, so the total stays at the maximum.
        job.tokens = tokens > UINT64_MAX - job.tokens ? UINT64_MAX : job.tokens + tokens;
        job.cost_usd += cost_usd;
    });
    if (found) notify_ui_change(state);
}

void notify_ui_change(CompanionState& state) {
    state.revision.fetch_add(1);
    // The handle here is a temporary, so the lock is released before the call. The copied shared
    // pointer keeps the old callback alive even if set_repaint_callback replaces it meanwhile.
    std::shared_ptr<const RepaintCallback> callback = *state.repaint_callback.lock();
    if (callback && *callback) (*callback)();
}

void set_repaint_callback(CompanionState& state, RepaintCallback callback) {
    *state.repaint_callback.lock() = std::make_shared<const RepaintCallback>(std::move(callback));
}

MobileJob* find_mobile_job(std::vector<MobileJob>& jobs, std::string_view id) {
    auto it = std::ranges::find(jobs, id, &MobileJob::id);
    return it == jobs.end() ? nullptr : &*it;
}

void insert_mobile_job_front(std::vector<MobileJob>& jobs, MobileJob job) {
    jobs.insert(jobs.begin(), std::move(job));
}

MobileJob remove_mobile_job_at(std::vector<MobileJob>& jobs, std::size_t position) {
    // at throws std::out_of_range for a position past the end, before anything is moved or erased.
    MobileJob job = std::move(jobs.at(position));
    jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(position));
    return job;
}

void truncate_mobile_jobs(std::vector<MobileJob>& jobs) {
    if (jobs.size() > max_mobile_jobs) jobs.resize(max_mobile_jobs);
}

}  // namespace brisken
