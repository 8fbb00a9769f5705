#pragma once
// Deliverables the phone may open. A file reaches the phone only by an id the
// system itself registered ("f-" and a hash of its canonical path), never by
// a path the phone names.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "remote/companion_state.h"
#include "remote/mobile_job.h"

namespace brisken {

inline constexpr std::uint64_t max_deliverable_bytes = 12 * 1024 * 1024;
inline constexpr std::size_t max_job_deliverables = 20;

// The file as a deliverable, registered in the state's index; none when it
// lies outside the root (symbolic links resolved), is not a regular file, is
// hidden, has a type the phone cannot open or weighs more than 12 MiB.
std::optional<MobileDeliverable> register_deliverable(CompanionState& state, const std::filesystem::path& root,
                                                      const std::filesystem::path& path);

using DeliverableMap = std::map<std::string, MobileDeliverable>;

// Walks `folder` (depth 0 for the root) and two levels below it, skipping
// hidden names and build or dependency folders, and registers what qualifies
// into `found` (same id replaced). With `only_recent`, a file modified more
// than 2 seconds before `since` is left out. No new folder is opened once 80
// deliverables are held.
void collect_deliverables(CompanionState& state, const std::filesystem::path& root,
                          const std::filesystem::path& folder, unsigned depth, bool only_recent,
                          std::uint64_t since, DeliverableMap& found);

// Adds to a job's list: an entry with the same id is replaced in place; a new
// one is appended while the job holds fewer than 20.
void merge_job_deliverable(std::vector<MobileDeliverable>& deliverables, MobileDeliverable deliverable);

}  // namespace brisken
