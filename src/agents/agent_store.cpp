/*
 * Keeps the agent library as one JSON file per agent, named after the slug of the agent's name.
 * save_agent repairs UTF-8, trims, validates, clamps and normalises a copy in a fixed order, then
 * writes it through fs::write_file_atomic. find_agent first tries the file named by the
 * lower-cased key, then scans every stored file; delete_agent resolves through find_agent before
 * unlinking. list_user_agents rereads the folder on every call. Saving may call list_skills and
 * find_agent, so it reads installed skills and other agent files.
 */
#include "agents/agent_store.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "agents/agent_text.h"
#include "agents/agent_tools.h"
#include "agents/unicode_case.h"
#include "extensions/catalog_provider.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "store/data_root.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

// save_agent clamps rounds into this range: 0 becomes 1 and 40 becomes 15.
constexpr std::uint32_t min_rounds = 1;
constexpr std::uint32_t max_rounds = 15;
constexpr std::size_t max_description_chars = 200;
constexpr std::size_t max_sector_chars = 60;
constexpr std::size_t max_quick_action_chars = 160;
constexpr std::size_t max_quick_actions = 4;
constexpr std::string_view permission_modes[] = {"plan", "acceptEdits", "auto"};

using Check = std::expected<void, std::string>;

std::string trimmed(std::string_view text) { return std::string(text::trim(text)); }

// Trimming happens before the cut, so the character budget is spent on content. The limit counts
// characters, not bytes.
std::string trimmed_cut(std::string_view text, std::size_t max_chars) {
    return std::string(text::cut_chars(text::trim(text), max_chars));
}

// unique only drops adjacent repeats, so the sort must come first: {"b", "a", "b"} becomes {"a",
// "b"}.
void sort_unique(std::vector<std::string>& items) {
    std::ranges::sort(items);
    const auto repeated = std::ranges::unique(items);
    items.erase(repeated.begin(), repeated.end());
}

std::string joined(auto&& items) { return fmt::format("{}", fmt::join(items, ", ")); }

// Every text of the record as valid UTF-8, so that character counts and cuts
// never meet a broken sequence.
void make_texts_valid(AgentSpec& agent) {
    // The id is repaired too, even though save_agent later replaces it with the slug.
    for (std::string* field : {&agent.id, &agent.name, &agent.mission, &agent.mode, &agent.model,
                               &agent.description, &agent.sector, &agent.folder, &agent.mail_account})
        *field = unicode_case::valid_utf8(*field);
    for (auto* list : {&agent.tools, &agent.skills, &agent.team, &agent.quick_actions})
        for (std::string& item : *list) item = unicode_case::valid_utf8(item);
}

// The first failing check decides the message. The mission length is measured in characters after
// save_agent has trimmed it. The mode must match one of the three texts exactly, case included.
Check check_required_texts(const AgentSpec& agent) {
    if (agent.name.empty()) return std::unexpected("Le nom de l'agent est obligatoire.");
    if (agent.mission.empty()) return std::unexpected("La mission (prompt système) de l'agent est obligatoire.");
    if (text::count_chars(agent.mission) > max_mission_chars)
        return std::unexpected("La mission est trop longue (8 000 caractères maximum).");
    if (std::ranges::find(permission_modes, agent.mode) == std::end(permission_modes))
        return std::unexpected(
            fmt::format("Mode invalide : « {} » (choisir parmi {}).", agent.mode, joined(permission_modes)));
    return {};
}

// One unknown tool rejects the whole save. An empty list passes unchanged.
Check normalise_tools(std::vector<std::string>& tools) {
    for (const std::string& tool : tools)
        if (!is_assignable_tool(tool))
            return std::unexpected(fmt::format("Outil « {} » non attribuable à un agent. Outils disponibles : {}.",
                                               tool, joined(ASSIGNABLE_TOOLS)));
    sort_unique(tools);
    return {};
}

// Unlike tools and skills, quick actions keep their input order. Each is trimmed and cut before
// the duplicate test, and only the first four survivors are kept: ["  a ", "a", "", "b"] gives
// ["a", "b"].
std::vector<std::string> normalised_quick_actions(const std::vector<std::string>& actions) {
    std::vector<std::string> kept;
    for (const std::string& action : actions) {
        std::string text = trimmed_cut(action, max_quick_action_chars);
        if (text.empty() || std::ranges::find(kept, text) != kept.end()) continue;
        kept.push_back(std::move(text));
        if (kept.size() == max_quick_actions) break;
    }
    return kept;
}

Check normalise_skills(std::vector<std::string>& skills) {
    // Blank entries are dropped first, so an all-blank list never calls list_skills. The remaining
    // entries are compared untrimmed with the installed ids.
    std::erase_if(skills, [](const std::string& skill) { return text::trim(skill).empty(); });
    if (skills.empty()) return {};
    std::vector<std::string> installed;
    for (SkillInfo& skill : list_skills()) installed.push_back(std::move(skill.id));
    for (const std::string& skill : skills)
        if (std::ranges::find(installed, skill) == installed.end())
            return std::unexpected(fmt::format("Skill « {} » introuvable. Skills installés : {}.", skill,
                                               installed.empty() ? std::string("aucun") : joined(installed)));
    sort_unique(skills);
    return {};
}

// Members are given as names or ids, and find_agent turns each into a stored id. Ids are kept in
// input order without repeats, and the size limit is tested after that merge, so six entries
// naming five agents pass.
Check normalise_team(std::vector<std::string>& team, std::string_view own_id) {
    std::vector<std::string> ids;
    for (const std::string& member : team) {
        if (text::trim(member).empty()) continue;
        auto found = find_agent(member);
        if (!found) return std::unexpected(std::move(found.error()));
        // own_id is the new slug id, so this also rejects a member that resolves to the agent's
        // own file under a different spelling.
        if (found->id == own_id) return std::unexpected("Un agent ne peut pas faire partie de sa propre équipe.");
        if (std::ranges::find(ids, found->id) == ids.end()) ids.push_back(std::move(found->id));
    }
    if (ids.size() > max_team_size) return std::unexpected(fmt::format("Équipe limitée à {} agents.", max_team_size));
    team = std::move(ids);
    return {};
}

std::string not_found_text(std::string_view input) {
    // The input is repaired to valid UTF-8 before it is quoted in the message.
    return fmt::format("Aucun agent « {} » dans la bibliothèque. Utilise `list_agents` pour voir les agents "
                       "disponibles, ou `create_agent` pour en créer un.",
                       unicode_case::valid_utf8(input));
}

// "notes.json" yes; "notes.JSON", ".json" and "notes.json.tmp" no.
bool has_json_extension(const std::string& file_name) {
    // Only the text after the last dot is compared, and the comparison is case-sensitive. A dot at
    // position 0 means the name is only an extension.
    const auto dot = file_name.rfind('.');
    return dot != std::string::npos && dot != 0 && file_name.compare(dot + 1, std::string::npos, "json") == 0;
}

}  // namespace

stdfs::path agents_dir() { return data_dir() / "agents"; }

stdfs::path agent_file_path(std::string_view id) { return agents_dir() / fmt::format("{}.json", id); }

bool is_safe_agent_key(std::string_view key) {
    // The explicit length of 3 keeps the NUL in the set; a plain literal would stop at its
    // terminator and search only "/" and "\".
    return !key.empty() && key != "." && key != ".." && key.find_first_of(std::string_view("/\\\0", 3)) ==
                                                            std::string_view::npos;
}

// Works on its own copy, so the caller's record is untouched on failure. On success it returns
// exactly what was written.
std::expected<AgentSpec, std::string> save_agent(AgentSpec agent) {
    make_texts_valid(agent);
    agent.name = trimmed(agent.name);
    agent.mission = trimmed(agent.mission);
    // The slug comes from the trimmed name. For example, "  Veille Concurrentielle " gives
    // "veille-concurrentielle".
    const std::string slug = slugify(agent.name);
    if (auto ok = check_required_texts(agent); !ok) return std::unexpected(std::move(ok.error()));

    agent.rounds = std::clamp(agent.rounds, min_rounds, max_rounds);
    // A given id is never kept: saving under an existing name replaces that agent.
    agent.id = slug.empty() ? "agent" : slug;
    // The id must be final before normalise_team runs, since the team check compares members
    // against it.
    if (auto ok = normalise_tools(agent.tools); !ok) return std::unexpected(std::move(ok.error()));
    agent.description = trimmed_cut(agent.description, max_description_chars);
    agent.sector = trimmed_cut(agent.sector, max_sector_chars);
    agent.folder = trimmed(agent.folder);
    agent.mail_account = trimmed(agent.mail_account);
    agent.quick_actions = normalised_quick_actions(agent.quick_actions);
    if (auto ok = normalise_skills(agent.skills); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = normalise_team(agent.team, agent.id); !ok) return std::unexpected(std::move(ok.error()));

    // The folder is created on every save, so a fresh data directory needs no setup.
    if (auto made = fs::create_dirs(agents_dir()); !made)
        return std::unexpected(fmt::format("Bibliothèque d'agents inaccessible : {}", made.error()));
    // Replaced through a sibling and a rename: a crash or a concurrent reader
    // never meets a truncated file, which every list would silently drop.
    if (auto written = fs::write_file_atomic(agent_file_path(agent.id), agent_spec_file_text(agent)); !written)
        return std::unexpected(fmt::format("Écriture de l'agent impossible : {}", written.error()));
    return agent;
}

// Agent files are small records; anything else under the name is skipped.
constexpr std::size_t largest_agent_file = 4u << 20;

std::optional<AgentSpec> read_agent_file(const stdfs::path& path) {
    auto content = fs::read_regular_file(path, largest_agent_file);
    if (!content) return std::nullopt;
    auto agent = agent_spec_from_json_text(*content);
    if (!agent) return std::nullopt;
    // Only the four sample ids have their description recomputed on read; every other agent keeps
    // its stored text.
    if (!sample_agent_description(agent->id).empty()) agent->description = agent_display_description(*agent);
    return std::move(*agent);
}

std::vector<AgentSpec> list_user_agents() {
    std::error_code error;
    stdfs::directory_iterator entries(agents_dir(), error);
    if (error) return {};
    std::vector<std::pair<std::string, AgentSpec>> keyed;
    // The iterator advances with an error code: a failure mid-listing ends the loop and keeps the
    // agents already read.
    for (auto it = entries; it != stdfs::directory_iterator(); it.increment(error)) {
        if (error) break;
        if (!has_json_extension(it->path().filename().string())) continue;
        if (auto agent = read_agent_file(it->path())) {
            // The sort key is the lower-cased name as stored, so "alpha" and "Alpha" tie. The
            // stable sort then leaves them in directory order.
            std::string key = unicode_case::to_lower(agent->name);
            keyed.emplace_back(std::move(key), std::move(*agent));
        }
    }
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, AgentSpec>::first);
    std::vector<AgentSpec> agents;
    agents.reserve(keyed.size());
    for (auto& [key, agent] : keyed) agents.push_back(std::move(agent));
    return agents;
}

std::expected<AgentSpec, std::string> find_agent(std::string_view name_or_id) {
    const std::string valid = unicode_case::valid_utf8(name_or_id);
    // The key is trimmed and lower-cased. The direct file lookup therefore hits only ids that are
    // already lower-case, as save_agent's slugs are; a display name such as "Veille
    // concurrentielle" misses the file and is found by the scan below.
    const std::string key = unicode_case::to_lower(text::trim(valid));
    if (key.empty()) return std::unexpected("Nom d'agent manquant.");
    // Only a plain file name is joined to the folder: a key from the model,
    // the phone or a schedule never reads a file outside it.
    if (is_safe_agent_key(key))
        if (auto agent = read_agent_file(agent_file_path(key))) return std::move(*agent);
    // The stored id must equal the key exactly, while the stored name is trimmed and lower-cased
    // before the comparison.
    for (AgentSpec& agent : list_user_agents())
        if (agent.id == key || unicode_case::to_lower(text::trim(agent.name)) == key) return std::move(agent);
    // The message quotes the caller's original input, not the lowered key.
    return std::unexpected(not_found_text(name_or_id));
}

std::expected<void, std::string> delete_agent(std::string_view name_or_id) {
    auto agent = find_agent(name_or_id);
    if (!agent) return std::unexpected(std::move(agent.error()));
    // An id written by hand into a file could point outside the folder.
    if (!is_safe_agent_key(agent->id))
        return std::unexpected(fmt::format("Suppression impossible : identifiant d'agent invalide « {} »", agent->id));
    // The path is built from the stored id, not from the caller's text. errno is read right after
    // the call, before anything else can change it.
    if (::unlink(agent_file_path(agent->id).c_str()) != 0)
        return std::unexpected(fmt::format("Suppression impossible : {}", fs::error_text(errno)));
    return {};
}

}  // namespace brisken
