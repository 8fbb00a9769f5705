#pragma once
// One mission started from the phone (or a desktop session continued there),
// its three JSON forms, and the job store's file, data/mobile_jobs.json:
// newest first, at most 30 jobs.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "router/route_trace.h"
#include "store/session.h"

namespace brisken {

// One exchange of the conversation: "user" or "assistant".
struct MobileTurn {
    std::string role;
    std::string text;
    bool operator==(const MobileTurn&) const = default;
};

// A file the phone may open; `id` is its key in the companion's deliverable index.
struct MobileDeliverable {
    std::string id;
    std::string name;
    std::string rel_path;  // "/" separators, relative to the project folder
    std::string ext;
    std::uint64_t size_bytes = 0;
    std::uint64_t modified_at = 0;
    bool operator==(const MobileDeliverable&) const = default;
};

// A text attachment of a phone chat request.
struct MobileAttachment {
    std::string name;
    std::string content;
    bool operator==(const MobileAttachment&) const = default;
};

// Fields in the order of their JSON members.
struct MobileJob {
    std::string id;  // "m-" + 10 hex digits from the phone, a session uid ("s-…") from the desktop
    std::string title;
    std::string prompt;
    std::string skill;
    std::string agent_name;
    std::string mode;
    std::string project;
    std::string source;  // "mobile", "mac"
    std::string status;  // "running", "done", "error"
    std::uint64_t started_at = 0;
    std::optional<std::uint64_t> finished_at;
    std::vector<MobileTurn> turns;
    std::vector<Message> timeline;
    std::string reply;
    std::string live_reply;
    std::vector<std::string> tools;  // the latest 30 tool lines
    std::vector<PlanStep> plan;
    std::string current_step;
    std::vector<MobileDeliverable> deliverables;
    std::optional<std::string> error;
    std::uint64_t tokens = 0;
    double cost_usd = 0.0;
    std::vector<json::Ordered> history;  // raw chat messages, kept verbatim
    std::optional<MissionRouteTrace> route_trace;
    std::uint64_t rev = 0;  // saturates
    bool operator==(const MobileJob&) const = default;
};

inline constexpr std::size_t max_mobile_jobs = 30;
inline constexpr std::string_view interrupted_job_error = "Interrompue par le redémarrage du serveur.";

// Raises the job's revision by one, staying at the top of the range.
void bump_job_rev(MobileJob& job);

// The three forms share their members: `current_step` only when not empty,
// `route_trace` only when present, `finished_at` and `error` null when absent.
json::Ordered mobile_job_ordered(const MobileJob& job);
json::Value mobile_job_value(const MobileJob& job);
// The file form: the array indented by two spaces ("[]" when empty).
std::string mobile_jobs_file_text(const std::vector<MobileJob>& jobs);
// The relay status form: the same array without white space.
std::string mobile_jobs_compact_text(const std::vector<MobileJob>& jobs);

// A JSON array of jobs: members in any order, unknown ones ignored; a repeated
// member or a missing required one refuses the whole list.
std::expected<std::vector<MobileJob>, std::string> read_mobile_jobs(std::string_view text);
std::expected<std::vector<MobileJob>, std::string> read_mobile_jobs_node(const json::Reader& reader,
                                                                        json::Node& node);

// data root / "data/mobile_jobs.json"
std::filesystem::path mobile_jobs_path();

// Writes the first 30 jobs in the file form, replacing the file through a
// temporary sibling and a rename so that a crash never leaves half a list.
// Callers hold the jobs lock, so two saves never interleave.
std::expected<void, std::string> save_mobile_jobs(const std::vector<MobileJob>& jobs);

// The stored jobs, repaired for a new process: a job still "running" was cut
// by the restart and becomes "error" with `interrupted_job_error`; a `rev` of
// 0 becomes 1; an empty `source` is guessed from the id. A missing, unreadable
// or invalid file gives an empty list.
std::vector<MobileJob> load_mobile_jobs();
void repair_loaded_jobs(std::vector<MobileJob>& jobs);

}  // namespace brisken
