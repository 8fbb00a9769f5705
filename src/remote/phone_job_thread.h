#pragma once
// The worker thread of one phone mission: it runs the mission turn with the
// job's stop flag installed, every event updating the job as it arrives, then
// records the outcome in the job, saves the job list and wakes the window.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/budget.h"
#include "platform/json.h"
#include "remote/companion_state.h"
#include "store/session.h"

namespace brisken {

// What the phone server hands to a new phone-job thread.
struct PhoneJobLaunch {
    std::string project;
    std::vector<json::Ordered> history;  // the chat history the mission continues
    std::vector<Message> messages;
    std::string job_id;
    std::string prompt;
    std::vector<std::string> images;  // data URLs
    std::string mode;
    std::string model;
    std::string skill;
    std::string key;
    std::shared_ptr<CompanionState> companion;
    std::shared_ptr<StopFlag> stop_flag;  // also in the companion's stop flags under the job id
};

inline constexpr std::string_view phone_stop_reply = "Mission arrêtée depuis le téléphone.";

// Thread body. A job removed from the list while its mission ran stays
// removed: nothing is written and nobody is woken.
void run_mobile_job_mission(PhoneJobLaunch launch);

}  // namespace brisken
