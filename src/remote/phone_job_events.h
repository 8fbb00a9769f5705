#pragma once
// The event sink of a phone mission: each engine event of the turn changes
// the job's record in the shared list, so the phone sees the mission as it runs.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "remote/companion_state.h"

namespace brisken {

struct PhoneJobEventContext {
    std::string job_id;
    std::filesystem::path project;
    std::shared_ptr<CompanionState> companion;
};

inline constexpr std::size_t max_job_tool_lines = 30;
inline constexpr std::string_view live_step_prefix = "▶ Exécution en direct : ";

// Applies one event to the job under the jobs lock and wakes the window after
// it. Streamed "delta" pieces are appended unmasked (they are many and small);
// answers, tool lines and live steps are masked. Unknown kinds ("stats",
// "error"), data of another type, and a job no longer listed change nothing.
void apply_mobile_job_event(const PhoneJobEventContext& context, std::string_view kind, const json::Value& data);

}  // namespace brisken
