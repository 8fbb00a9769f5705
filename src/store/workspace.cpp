/*
 * Loads and saves the workspace record as pretty-printed JSON with secrets masked. A load reads
 * workspace.json and workspace.tmp as separate candidates, masking each text before parsing. The
 * newer file by modification time wins. If masking changed either file, the chosen record is
 * written back while holding the process-wide SaveLock and the folder's file lock. The record then
 * goes through repair, which fills blank values and ids. A save writes workspace.tmp and renames
 * it over workspace.json, falling back to a direct write, and a background save writes only while
 * its generation is still current.
 */
#include "store/workspace.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/text.h"
#include "safety/masking.h"
#include "store/data_root.h"
#include "store/helpers.h"

namespace brisken {
namespace {

using json::Field;
using json::Node;
using json::Presence;
using json::Reader;
using Result = std::expected<void, std::string>;

// Both names are read on every load, because a temp file left behind by a failed rename holds the
// latest save.
constexpr std::string_view workspace_file = "workspace.json";
constexpr std::string_view temp_file = "workspace.tmp";
// Guards workspace.tmp between processes: the file name is fixed, so two
// writers must never fill it at the same time.
constexpr std::string_view lock_file = "workspace.lock";

// Moves a successful value into target, or passes its error on and leaves target untouched.
template <class T>
Result assign(std::expected<T, std::string>&& value, T& target) {
    if (!value) return std::unexpected(std::move(value.error()));
    target = std::move(*value);
    return {};
}

// A map, not a record: a repeated key is accepted and the last one wins, since
// masking can make two paths equal.
Result read_project_costs(const Reader& r, Node& n, Saved& s) {
    // keys[i] names items[i]. Clearing first means only the file's entries remain, and a single
    // non-number value fails the whole read.
    if (n.kind != Node::Kind::Object) return std::unexpected(r.invalid_type(n, "a map"));
    s.project_costs.clear();
    for (std::size_t i = 0; i < n.keys.size(); ++i) {
        auto cost = r.f64(n.items[i]);
        if (!cost) return std::unexpected(std::move(cost.error()));
        s.project_costs[n.keys[i]] = *cost;
    }
    return {};
}

Result read_sessions(const Reader& r, Node& n, Saved& s) { return assign(read_sessions_node(r, n), s.sessions); }

Result read_agents(const Reader& r, Node& n, Saved& s) {
    return assign(read_custom_agents_node(r, n), s.custom_agents);
}

// Every field is optional, so a file without some of them still reads; the missing ones keep the
// values of the record that read_saved passes in.
constexpr Field<Saved> saved_fields[] = {
    {"project_costs", Presence::Optional, read_project_costs},
    {"sessions", Presence::Optional, read_sessions},
    {"projects", Presence::Optional, json::member<&Saved::projects>},
    {"model", Presence::Optional, json::member<&Saved::model>},
    {"mode", Presence::Optional, json::member<&Saved::mode>},
    {"skill", Presence::Optional, json::member<&Saved::skill>},
    {"dark", Presence::Optional, json::member<&Saved::dark>},
    {"custom_agents", Presence::Optional, read_agents},
    {"design", Presence::Optional, json::member<&Saved::design>},
    {"expert", Presence::Optional, json::member<&Saved::expert>},
    {"lang", Presence::Optional, json::member<&Saved::lang>},
    {"hidden_creations", Presence::Optional, json::member<&Saved::hidden_creations>},
    {"hide_showcase", Presence::Optional, json::member<&Saved::hide_showcase>},
};

// Compares seconds first and nanoseconds only on a tie, e.g. {5 s, 0 ns} is later than {4 s, 999
// ns}. Equal times are not later.
bool is_later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// saved is empty when neither file could be read; rewrite is set when masking changed the text of
// a file that was read.
struct Choice {
    std::optional<Saved> saved;
    bool rewrite = false;
};

// With both files present, a rewrite is asked for if either was masked, even the losing one. The
// rewrite goes through workspace.tmp and a rename, so it replaces both files.
Choice choose(std::optional<WorkspaceCandidate> main, std::optional<WorkspaceCandidate> temp) {
    if (main && temp) {
        const bool rewrite = main->masking_changed || temp->masking_changed;
        // On equal modification times workspace.json wins.
        if (is_later(temp->modified, main->modified)) return {std::move(temp->saved), rewrite};
        return {std::move(main->saved), rewrite};
    }
    if (main) return {std::move(main->saved), main->masking_changed};
    if (temp) return {std::move(temp->saved), temp->masking_changed};
    return {};
}

Choice read_and_choose(const std::filesystem::path& data_folder) {
    return choose(read_workspace_candidate(data_folder, workspace_file),
                  read_workspace_candidate(data_folder, temp_file));
}

// Callers hold the flock on the lock file.
SaveResult write_workspace_locked(const std::filesystem::path& data_folder, std::string_view text) {
    // The whole text goes to workspace.tmp first, so a failure there leaves workspace.json as it
    // was.
    const auto temp = data_folder / temp_file;
    const auto target = data_folder / workspace_file;
    if (auto written = fs::write_file(temp, text); !written) return written;
    // A successful rename replaces the target in one step and consumes the temp file.
    if (std::rename(temp.c_str(), target.c_str()) == 0) return {};
    // errno is turned into text before write_file can change it.
    const std::string rename_error = fs::error_text(errno);
    // The temp file is removed only after the direct write succeeds. Otherwise it stays as the
    // copy the next load reads back, which is what the French error message tells the user.
    if (fs::write_file(target, text)) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return {};
    }
    return std::unexpected(fmt::format(
        "workspace.json ne peut pas être remplacé ({}). Vos conversations restent enregistrées dans "
        "data/workspace.tmp et seront relues au prochain lancement.",
        rename_error));
}

std::expected<fs::FileLock, std::string> lock_folder(const std::filesystem::path& data_folder) {
    return fs::FileLock::acquire(data_folder / lock_file);
}

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

// Rebuilds per-project totals only when the map is empty, adding each session's positive cost
// under its normalised project path. For example, sessions costing 0.5 and 1.25 on one path give
// 1.75, while zero, negative and NaN costs add nothing.
void repair_project_costs(Saved& saved) {
    if (!saved.project_costs.empty()) return;
    for (const Session& s : saved.sessions) {
        if (!(s.cost_usd > 0)) continue;  // also skips NaN
        saved.project_costs[normalize_path_text(s.project)] += s.cost_usd;
    }
}

// One specific model id is swapped for another. Then a blank model, or one with no '/' other than
// "auto", becomes the default. E.g. "haiku" is replaced, while " auto " is kept with its spaces.
void repair_model(Saved& saved) {
    if (text::trim(saved.model) == "google/gemini-4-hydrogen") saved.model = "google/gemini-3.8-flash";
    const std::string_view trimmed = text::trim(saved.model);
    if (trimmed.empty() || (saved.model.find('/') == std::string::npos && trimmed != "auto"))
        saved.model = "anthropic/claude-haiku-5.5";
}

// The seed joins position, title, project and first message text with '|'. Repairing the same file
// twice therefore gives the same uid: "s-" plus the first 10 characters of the hex digest.
std::string derived_uid(std::size_t position, const Session& s) {
    const std::string seed = fmt::format("{}|{}|{}|{}", position, s.title, s.project,
                                         s.messages.empty() ? std::string_view{} : s.messages.front().text);
    return "s-" + fnv1a_hex(seed).substr(0, 10);
}

// Runs on every load, including on the defaults. Each step changes only values that are empty,
// blank or one particular stale value.
void repair(Saved& saved) {
    repair_project_costs(saved);
    repair_model(saved);
    if (is_blank(saved.skill)) saved.skill = "orchestrator";
    for (std::size_t i = 0; i < saved.sessions.size(); ++i) {
        Session& s = saved.sessions[i];
        if (is_blank(s.uid)) s.uid = derived_uid(i, s);
        for (Message& m : s.messages)
            if (m.role == "assistant_streaming") m.role = "assistant";
    }
}

}  // namespace

Saved default_workspace() { return Saved{}; }

std::expected<Saved, std::string> read_saved(std::string_view text) {
    return json::read_record_text(text, saved_fields, "Saved", default_workspace());
}

// Fields are written in the same order as saved_fields, and non-finite costs become 0 because JSON
// has no NaN or infinity. Masking is applied to the final text, so the masked form is what callers
// write. Exceptions from building or dumping the JSON come back as the error text.
std::expected<std::string, std::string> serialize_workspace(const Saved& saved) {
    try {
        json::Ordered o = json::Ordered::object();
        json::Ordered costs = json::Ordered::object();
        for (const auto& [path, cost] : saved.project_costs) costs[path] = json::finite_or_zero(cost);
        o["project_costs"] = std::move(costs);
        json::Ordered sessions = json::Ordered::array();
        for (const Session& s : saved.sessions) sessions.push_back(session_ordered(s));
        o["sessions"] = std::move(sessions);
        o["projects"] = saved.projects;
        o["model"] = saved.model;
        o["mode"] = saved.mode;
        o["skill"] = saved.skill;
        o["dark"] = saved.dark;
        json::Ordered agents = json::Ordered::array();
        for (const CustomAgent& a : saved.custom_agents) agents.push_back(custom_agent_ordered(a));
        o["custom_agents"] = std::move(agents);
        o["design"] = saved.design;
        o["expert"] = saved.expert;
        o["lang"] = saved.lang;
        o["hidden_creations"] = saved.hidden_creations;
        o["hide_showcase"] = saved.hide_showcase;
        return mask_secrets(json::dump_pretty(o));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// Returns nullopt for a missing, unreadable, non-UTF-8 or unparsable file, so a damaged copy
// simply loses to the other one. The time comes from stat, taken before the read. masking_changed
// is what makes a load rewrite the file.
std::optional<WorkspaceCandidate> read_workspace_candidate(const std::filesystem::path& data_folder,
                                                           std::string_view file_name) {
    const auto path = data_folder / file_name;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    auto content = fs::read_file(path);
    if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
    std::string masked = mask_secrets(*content);
    auto saved = read_saved(masked);
    if (!saved) return std::nullopt;
    return WorkspaceCandidate{std::move(*saved), st.st_mtim, masked != *content};
}

// Each call returns a value above every earlier one, so every background save started with an
// older generation skips its write.
std::uint64_t SaveLock::next_generation() {
    std::lock_guard lock(mutex);
    return ++generation;
}

// Creates the folder if needed, then holds the file lock for the write so that another process
// cannot fill workspace.tmp at the same time. The in-process mutex is left to callers such as
// run_background_save.
SaveResult write_workspace(const std::filesystem::path& data_folder, std::string_view text) {
    if (auto made = fs::create_dirs(data_folder); !made) return made;
    auto lock = lock_folder(data_folder);
    if (!lock) return std::unexpected(lock.error());
    return write_workspace_locked(data_folder, text);
}

Saved load_workspace() { return load_workspace_from(data_dir(), process_save_lock().get()); }

// A null save_lock skips the in-process mutex and relies on the file lock alone.
Saved load_workspace_from(const std::filesystem::path& data_folder, SaveLock* save_lock) {
    Choice choice = read_and_choose(data_folder);
    if (choice.rewrite) {
        // Read again under both locks, so the rewrite can never replace a save
        // that landed after the first reading.
        std::unique_lock<std::mutex> in_process;
        // Takes the mutex before the file lock, the same order run_background_save uses through
        // write_workspace, so the two cannot wait on each other.
        if (save_lock) in_process = std::unique_lock(save_lock->mutex);
        // If the file lock cannot be had, the rewrite is skipped and the first reading is used. A
        // failed rewrite is ignored and does not change what is returned.
        if (auto lock = lock_folder(data_folder)) {
            choice = read_and_choose(data_folder);
            if (choice.rewrite && choice.saved)
                if (auto text = serialize_workspace(*choice.saved)) (void)write_workspace_locked(data_folder, *text);
        }
    }
    // When neither file could be read, the defaults are used, so a load never fails.
    Saved saved = choice.saved ? std::move(*choice.saved) : default_workspace();
    repair(saved);
    return saved;
}

// Serialises before taking the lock, and a serialisation failure is reported without writing. A
// save that a newer generation superseded leaves result at its default success.
void run_background_save(Saved snapshot, std::filesystem::path data_folder, std::shared_ptr<SaveLock> lock,
                         std::uint64_t generation, chan::Sender<SaveResult> done) {
    SaveResult result;
    if (auto text = serialize_workspace(snapshot); !text) {
        result = std::unexpected(std::move(text.error()));
    } else {
        std::lock_guard guard(lock->mutex);
        // A newer save was requested since this snapshot: it wins, and this one is not an error.
        if (lock->generation == generation) result = write_workspace(data_folder, *text);
    }
    // Exactly one result is sent per call, whether the save was written, skipped or failed.
    done.send(std::move(result));
}

// A function-local static is created once on the first call, with thread-safe initialisation, and
// every caller shares it.
std::shared_ptr<SaveLock> process_save_lock() {
    static const auto lock = std::make_shared<SaveLock>();
    return lock;
}

}  // namespace brisken
