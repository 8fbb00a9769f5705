#pragma once
// The phone companion's shared state: what the server's connection threads,
// the phone-mission workers and the window share. Each member has a lock of
// its own, held one at a time and briefly; the one nesting allowed is the
// repaint callback's lock under the stop flags' lock, never the reverse.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/budget.h"
#include "remote/mobile_job.h"
#include "store/session.h"

namespace brisken {

// A value reachable only through a held lock:
//   auto jobs = state.jobs.lock();  jobs->push_back(...);
template <class T>
class Guarded {
public:
    class Handle {
    public:
        Handle(std::mutex& mutex, T& value) : m_lock(mutex), m_value(&value) {}
        T& operator*() const { return *m_value; }
        T* operator->() const { return m_value; }

    private:
        std::unique_lock<std::mutex> m_lock;
        T* m_value;
    };

    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}

    Handle lock() { return Handle(m_mutex, m_value); }

private:
    std::mutex m_mutex;
    T m_value;  // guarded by m_mutex
};

// The desktop's state as the window publishes it for the phone.
struct DesktopMirror {
    bool mission_running = false;  // the desktop's own mission turn
    std::string current_session;   // sync key of the session open on the desktop
    std::string project;
    std::vector<std::string> projects;
    std::string model;
    std::vector<Session> sessions;
    bool published = false;  // false until the window's first publication
};

using RepaintCallback = std::function<void()>;

struct CompanionState {
    Guarded<std::map<std::string, std::filesystem::path>> deliverable_index;  // deliverable id -> file
    Guarded<std::map<std::string, std::shared_ptr<StopFlag>>> stop_flags;     // job id -> its stop request
    Guarded<std::shared_ptr<const RepaintCallback>> repaint_callback;
    Guarded<std::vector<MobileJob>> jobs;  // newest first
    Guarded<DesktopMirror> desktop;
    std::atomic<std::uint64_t> revision{0};  // raised by every change the window should notice
    std::atomic<bool> desktop_stop_requested{false};
};

// The state of a starting companion over a loaded job list: revision 1 when
// the list is not empty, 0 otherwise; everything else empty.
std::shared_ptr<CompanionState> make_companion_state(std::vector<MobileJob> jobs);

std::size_t count_running_mobile_jobs(CompanionState& state);
// A deep copy taken under the jobs lock.
std::vector<MobileJob> snapshot_mobile_jobs(CompanionState& state);
// False for an empty id, whatever the list holds.
bool is_mobile_job_running(CompanionState& state, std::string_view id);
bool desktop_mission_running(CompanionState& state);

// Change one job and raise its revision; the window is woken only when the
// job was found, after the jobs lock is released.
void set_mobile_job_plan(CompanionState& state, std::string_view id, std::vector<PlanStep> plan);
void add_mobile_job_usage(CompanionState& state, std::string_view id, std::uint64_t tokens, double cost_usd);

// Raises `revision`, then calls the repaint callback with no lock held.
void notify_ui_change(CompanionState& state);
void set_repaint_callback(CompanionState& state, RepaintCallback callback);

// List operations, for callers holding the jobs lock.
MobileJob* find_mobile_job(std::vector<MobileJob>& jobs, std::string_view id);
void insert_mobile_job_front(std::vector<MobileJob>& jobs, MobileJob job);
MobileJob remove_mobile_job_at(std::vector<MobileJob>& jobs, std::size_t position);
void truncate_mobile_jobs(std::vector<MobileJob>& jobs);

}  // namespace brisken
