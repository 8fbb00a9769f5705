#pragma once
// The workspace file: everything the user builds up in the window across runs,
// and the protocol that saves it without ever losing the last complete copy.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chan.h"
#include "store/session.h"

namespace brisken {

struct Saved {
    std::map<std::string, double> project_costs;  // normalised project path -> dollars
    std::vector<Session> sessions;
    std::vector<std::string> projects;
    std::string model = "auto";
    std::string mode = "plan";
    std::string skill = "orchestrator";
    bool dark = false;
    std::vector<CustomAgent> custom_agents;
    std::string design = "auto";
    bool expert = false;
    std::string lang = "fr";
    std::vector<std::string> hidden_creations;
    bool hide_showcase = false;
    bool operator==(const Saved&) const = default;
};

Saved default_workspace();
std::expected<Saved, std::string> read_saved(std::string_view text);
// The exact text of the file, secrets masked.
std::expected<std::string, std::string> serialize_workspace(const Saved& saved);

struct WorkspaceCandidate {
    Saved saved;
    struct timespec modified {};
    bool masking_changed = false;
};

std::optional<WorkspaceCandidate> read_workspace_candidate(const std::filesystem::path& data_folder,
                                                           std::string_view file_name);

// Serialises every workspace write of a process; a background save writes only
// while `generation` is still the one it was started with.
struct SaveLock {
    std::mutex mutex;
    std::uint64_t generation = 0;  // guarded by mutex

    // Raises the generation under the lock and returns the new value.
    std::uint64_t next_generation();
};

using SaveResult = std::expected<void, std::string>;

// Replaces workspace.json through workspace.tmp.
SaveResult write_workspace(const std::filesystem::path& data_folder, std::string_view text);

// Loads data_root()/data, choosing between workspace.json and workspace.tmp and
// repairing what older versions left. Never fails.
Saved load_workspace();
Saved load_workspace_from(const std::filesystem::path& data_folder, SaveLock* lock = nullptr);

// Body of a background save thread.
void run_background_save(Saved snapshot, std::filesystem::path data_folder, std::shared_ptr<SaveLock> lock,
                         std::uint64_t generation, chan::Sender<SaveResult> done);

// The process-wide lock that every save and every load's rewrite share.
std::shared_ptr<SaveLock> process_save_lock();

}  // namespace brisken
