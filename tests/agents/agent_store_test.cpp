/*
 * Exercises the user agent library through save_agent, find_agent, delete_agent, list_user_agents
 * and read_agent_file, inside a scratch data root that the fixture empties before each case. A
 * save trims, deduplicates, clamps and validates the record, and writes it as indented JSON to the
 * agents folder under its id. Lookups accept a file stem, a name or an id in any case. Listing
 * keeps only the files that parse. Some cases swap the global extension catalog to control which
 * skills count as installed, and one runs a concurrent reader to check that a replaced file is
 * never seen missing.
 */
#include "agents/agent_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "agent_store_fixture.h"
#include "agents/agent_text.h"
#include "extensions/catalog_provider.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

// Adds helpers to the shared fixture; all of them work on the scratch root's agents folder.
class AgentStoreTest : public test::AgentLibraryTest {
protected:
    // Writes raw text and creates parent folders, so tests can plant files that save_agent would
    // never produce.
    static void write_file(const stdfs::path& path, std::string_view content) {
        stdfs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // Turns a result into one comparable string, "(saved)" on success, so a table of expected
    // errors can be checked with EXPECT_EQ.
    static std::string error_of(const std::expected<AgentSpec, std::string>& result) {
        return result ? std::string("(saved)") : result.error();
    }
    static std::vector<std::string> names(const std::vector<AgentSpec>& agents) {
        std::vector<std::string> out;
        for (const AgentSpec& a : agents) out.push_back(a.name);
        return out;
    }
    // Sorted names in the agents folder, used to prove that no temporary or stale file remains
    // after a save.
    static std::vector<std::string> folder_entries() {
        std::vector<std::string> out;
        for (const auto& entry : stdfs::directory_iterator(agents_dir())) out.push_back(entry.path().filename());
        std::ranges::sort(out);
        return out;
    }
};

TEST_F(AgentStoreTest, SaveListFindAndDeleteRoundTrip) {
    // The name and mission carry surrounding whitespace to show that they are trimmed, and the
    // preset id is replaced by the slug of the name.
    AgentSpec record = agent("  Veille Tarifaire ", "\n Tu surveilles les prix.\n");
    record.id = "ignored";
    record.model = "openai/gpt-4o";
    // The repeated web_search shows that tools are deduplicated and sorted on save.
    record.tools = {"web_search", "fetch_url", "web_search"};
    record.quick_actions = {"Comparer les offres"};
    auto saved = save_agent(record);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->id, "veille-tarifaire");
    EXPECT_EQ(saved->name, "Veille Tarifaire");
    EXPECT_EQ(saved->mission, "Tu surveilles les prix.");
    EXPECT_EQ(saved->tools, (std::vector<std::string>{"fetch_url", "web_search"}));

    // The exact file text fixes key order, two-space indentation and the absence of a trailing
    // newline. It also shows that every optional field is written even when it is empty.
    EXPECT_EQ(test::ScratchDir::read_path(agents_dir() / "veille-tarifaire.json"),
              "{\n"
              "  \"id\": \"veille-tarifaire\",\n"
              "  \"name\": \"Veille Tarifaire\",\n"
              "  \"mission\": \"Tu surveilles les prix.\",\n"
              "  \"mode\": \"plan\",\n"
              "  \"model\": \"openai/gpt-4o\",\n"
              "  \"rounds\": 8,\n"
              "  \"tools\": [\n"
              "    \"fetch_url\",\n"
              "    \"web_search\"\n"
              "  ],\n"
              "  \"description\": \"\",\n"
              "  \"skills\": [],\n"
              "  \"team\": [],\n"
              "  \"sector\": \"\",\n"
              "  \"folder\": \"\",\n"
              "  \"mail_account\": \"\",\n"
              "  \"quick_actions\": [\n"
              "    \"Comparer les offres\"\n"
              "  ]\n"
              "}");
    // The atomic replacement leaves no temporary sibling behind.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"veille-tarifaire.json"});

    const auto listed = list_user_agents();
    ASSERT_EQ(listed.size(), 1u);
    // Reading back, through the listing and through the file path, yields a record equal to what
    // save returned.
    EXPECT_EQ(listed[0], *saved);
    EXPECT_EQ(read_agent_file(agent_file_path("veille-tarifaire")), *saved);

    // Lookup trims the key and ignores case, so the id, the padded display name and the
    // upper-cased id all resolve.
    for (std::string_view key : {"veille-tarifaire", "  Veille Tarifaire  ", "VEILLE-TARIFAIRE"}) {
        auto found = find_agent(key);
        ASSERT_TRUE(found) << key << ": " << found.error();
        EXPECT_EQ(found->id, "veille-tarifaire");
    }

    // Delete resolves its key as find does, so a differently cased name removes the file.
    ASSERT_TRUE(delete_agent("Veille tarifaire"));
    EXPECT_TRUE(list_user_agents().empty());
    auto gone = find_agent("veille-tarifaire");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(),
              "Aucun agent « veille-tarifaire » dans la bibliothèque. Utilise `list_agents` pour voir les "
              "agents disponibles, ou `create_agent` pour en créer un.");
    // Deleting an agent that is gone fails with the same message as finding it.
    EXPECT_EQ(delete_agent("veille-tarifaire").error(), gone.error());
}

TEST_F(AgentStoreTest, SaveNormalisesTheRecord) {
    AgentSpec record = agent("Tri");
    // After trimming, 199 letters plus two é make 201 characters. One é is kept, so the
    // description limit is 200 characters counted as code points, not bytes. The sector works the
    // same way with 60.
    record.description = "  " + std::string(199, 'd') + "éé  ";
    record.sector = "\t" + std::string(59, 's') + "ÉÉ";
    record.folder = "  /Users/moi/Documents  ";
    record.mail_account = " Pro ";
    // Quick actions are trimmed, and empty or repeated entries are dropped. Only the first four
    // that remain are kept.
    record.quick_actions = {"a", "  a  ", "", "b", "c", "d", "e"};
    // Entries that trim to nothing vanish, so blank skills and team members neither fail
    // validation nor get stored.
    record.skills = {"   "};
    record.team = {" ", ""};
    auto saved = save_agent(record);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->description, std::string(199, 'd') + "é");
    EXPECT_EQ(saved->sector, std::string(59, 's') + "É");
    EXPECT_EQ(saved->folder, "/Users/moi/Documents");
    EXPECT_EQ(saved->mail_account, "Pro");
    EXPECT_EQ(saved->quick_actions, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(saved->skills.empty());
    EXPECT_TRUE(saved->team.empty());
    EXPECT_EQ(read_agent_file(agent_file_path("tri")), *saved);

    // A single 170-character action is cut to 160 characters.
    record.quick_actions = {std::string(170, 'q')};
    EXPECT_EQ(save_agent(record)->quick_actions, std::vector<std::string>{std::string(160, 'q')});

    // Rounds are clamped to 1..15 on save, and the clamped value is what reaches the file.
    // 4000000000 fits uint32_t and still becomes 15.
    const std::pair<std::uint32_t, std::uint32_t> rounds[] = {{0, 1}, {1, 1}, {15, 15}, {16, 15}, {4000000000u, 15}};
    for (const auto& [given, stored] : rounds) {
        record.rounds = given;
        EXPECT_EQ(save_agent(record)->rounds, stored) << given;
        EXPECT_EQ(read_agent_file(agent_file_path("tri"))->rounds, stored);
    }
}

// Names without letters or digits slugify to empty and share the fallback id, so the second save
// overwrites the first file.
TEST_F(AgentStoreTest, PunctuationNamesShareTheFallbackId) {
    ASSERT_EQ(save_agent(agent("!!!", "Première"))->id, "agent");
    ASSERT_EQ(save_agent(agent("???", "Seconde"))->id, "agent");
    const auto listed = list_user_agents();
    ASSERT_EQ(listed.size(), 1u);
    // Only one file exists, and it holds the later record.
    EXPECT_EQ(listed[0].name, "???");
    // Renaming writes a new file and leaves the old one.
    AgentSpec renamed = listed[0];
    renamed.name = "Nouveau nom";
    // The id comes from the new name, not from the id carried by the listed record.
    ASSERT_EQ(save_agent(renamed)->id, "nouveau-nom");
    EXPECT_EQ(list_user_agents().size(), 2u);
}

TEST_F(AgentStoreTest, SaveRefusesInvalidAgentsWithItsTexts) {
    // The full list quoted by the tool refusal, in message order. The expected texts are compared
    // whole, so this list must match exactly.
    const std::string all_tools =
        "list_files, read_file, search_files, fetch_url, web_search, open_in_browser, remember_fact, recall_memory, "
        "http_request, export_deliverable, publish_site, github_status, github_prepare_pr, review_deliverable, "
        "verify_office_deliverable, mission_state, duel, design_system, desktop_apps, desktop_snapshot, desktop_find, "
        "mail_accounts, mail_list, mail_read, mail_attachments, mail_draft, read_document, run_python, "
        "create_slides_or_dashboard, use_skill, list_mcp_tools, call_mcp_tool, firecrawl_scrape, firecrawl_search, "
        "edit_file, write_file, create_folder, move_path, copy_path, trash_path, organize_files, find_duplicates, "
        "run_command";
    struct Case {
        std::string_view what;
        AgentSpec record;
        std::string error;
    };
    // Copies the record and applies one change, so each case differs from a valid agent by a
    // single field.
    auto with = [](AgentSpec record, auto change) {
        change(record);
        return record;
    };
    // Each case below differs from this valid agent by a single field.
    const AgentSpec base = agent("Agent", "Mission");
    // The no-break space in the name shows that trimming covers more than ASCII. Mode must match
    // exactly, with no trimming or case folding, and tool names are case-sensitive. A blank skill
    // entry is dropped before the missing one is reported. A new agent is not in the library yet,
    // so naming itself in its team reads as an unknown agent.
    const std::vector<Case> cases = {
        {"blank name", with(base, [](AgentSpec& a) { a.name = " \u00A0\n"; }), "Le nom de l'agent est obligatoire."},
        {"blank mission", with(base, [](AgentSpec& a) { a.mission = "\t"; }),
         "La mission (prompt système) de l'agent est obligatoire."},
        {"long mission", with(base, [](AgentSpec& a) { a.mission.clear(); for (int i = 0; i < 8001; ++i) a.mission += "é"; }),
         "La mission est trop longue (8 000 caractères maximum)."},
        {"padded mode", with(base, [](AgentSpec& a) { a.mode = " plan"; }),
         "Mode invalide : «  plan » (choisir parmi plan, acceptEdits, auto)."},
        {"mode case", with(base, [](AgentSpec& a) { a.mode = "acceptedits"; }),
         "Mode invalide : « acceptedits » (choisir parmi plan, acceptEdits, auto)."},
        {"capitalised tool", with(base, [](AgentSpec& a) { a.tools = {"web_search", "Web_Search"}; }),
         "Outil « Web_Search » non attribuable à un agent. Outils disponibles : " + all_tools + "."},
        {"missing skill", with(base, [](AgentSpec& a) { a.skills = {" ", "x"}; }),
         "Skill « x » introuvable. Skills installés : aucun."},
        {"own name in team of a new agent", with(base, [](AgentSpec& a) { a.team = {"Agent"}; }),
         "Aucun agent « Agent » dans la bibliothèque. Utilise `list_agents` pour voir les agents disponibles, ou "
         "`create_agent` pour en créer un."},
    };
    // The message after << names the failing case.
    for (const Case& c : cases) EXPECT_EQ(error_of(save_agent(c.record)), c.error) << c.what;
    // Validation comes before the folder is created, so after all refusals the agents folder does
    // not exist.
    EXPECT_FALSE(stdfs::exists(agents_dir())) << "a refused agent writes nothing";

    // 8000 two-byte characters, 16000 bytes, are accepted, while 8001 were refused above, so the
    // mission limit counts characters.
    AgentSpec longest = base;
    longest.mission.clear();
    for (int i = 0; i < 8000; ++i) longest.mission += "é";
    EXPECT_TRUE(save_agent(longest));
}

// The installed skills, in the order in which the skill library lists them.
class FixedSkills final : public ExtensionCatalog {
public:
    // Each id becomes a skill named "Nom " plus the id, so tests can tell ids from display names.
    explicit FixedSkills(std::vector<std::string> ids) : m_ids(std::move(ids)) {}
    std::vector<SkillInfo> list_skills() const override {
        std::vector<SkillInfo> skills;
        for (const std::string& id : m_ids) skills.push_back({.id = id, .name = "Nom " + id});
        return skills;
    }
    // No MCP servers; only skills matter here.
    std::vector<McpServerConfig> list_mcp_servers() const override { return {}; }

private:
    std::vector<std::string> m_ids;
};

// Installs a catalog for its scope and restores the previous one on destruction, even when an
// assertion ends the test early, so skills do not leak into later cases.
struct ScopedCatalog {
    explicit ScopedCatalog(std::shared_ptr<const ExtensionCatalog> catalog)
        : previous(set_extension_catalog(std::move(catalog))) {}
    ~ScopedCatalog() { set_extension_catalog(std::move(previous)); }
    std::shared_ptr<const ExtensionCatalog> previous;
};

TEST_F(AgentStoreTest, SkillsMustBeInstalledAndAreSorted) {
    // The catalog lists zeta before alpha. Error texts quote that order, while stored skills are
    // sorted.
    ScopedCatalog skills(std::make_shared<FixedSkills>(std::vector<std::string>{"zeta", "alpha"}));
    AgentSpec record = agent("Avec skills");
    // Blank and repeated entries are dropped before the installed check.
    record.skills = {"zeta", " ", "alpha", "zeta"};
    auto saved = save_agent(record);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->skills, (std::vector<std::string>{"alpha", "zeta"}));

    record.skills = {" alpha"};  // entries are compared untrimmed
    EXPECT_EQ(error_of(save_agent(record)), "Skill «  alpha » introuvable. Skills installés : zeta, alpha.");
    record.skills = {"Nom alpha"};  // the identifier, not the display name
    EXPECT_EQ(error_of(save_agent(record)), "Skill « Nom alpha » introuvable. Skills installés : zeta, alpha.");
}

TEST_F(AgentStoreTest, TeamMembersAreResolvedToIds) {
    // Six saved agents give one more than the team limit.
    for (std::string_view name : {"Un", "Deux", "Trois", "Quatre", "Cinq", "Six"}) ASSERT_TRUE(save_agent(agent(std::string(name))));
    AgentSpec lead = agent("Chef");
    // Members resolve to ids regardless of case, duplicates collapse, blanks vanish and the result
    // is sorted.
    lead.team = {"Deux", "deux", " ", "UN"};
    auto saved = save_agent(lead);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->team, (std::vector<std::string>{"deux", "un"}));

    lead.team = {"Un", "Chef"};
    // Chef now exists, so naming it is reported as self-membership rather than as an unknown
    // agent.
    EXPECT_EQ(error_of(save_agent(lead)), "Un agent ne peut pas faire partie de sa propre équipe.");
    lead.team = {"un", "deux", "trois", "quatre", "cinq", "six"};
    EXPECT_EQ(error_of(save_agent(lead)), "Équipe limitée à 5 agents.");
    lead.team = {"Sept"};
    EXPECT_EQ(error_of(save_agent(lead)),
              "Aucun agent « Sept » dans la bibliothèque. Utilise `list_agents` pour voir les agents disponibles, ou "
              "`create_agent` pour en créer un.");
    // The refused saves left the stored team alone.
    EXPECT_EQ(find_agent("chef")->team, (std::vector<std::string>{"deux", "un"}));
}

TEST_F(AgentStoreTest, FindLooksUpTheFileThenNamesAndIds) {
    // A blank key is refused before any lookup, by both find and delete.
    EXPECT_EQ(find_agent(" \t").error(), "Nom d'agent manquant.");
    EXPECT_EQ(delete_agent("").error(), "Nom d'agent manquant.");
    EXPECT_FALSE(find_agent("Veille concurrentielle")) << "built-in agents are not searched";

    // A file whose name is not its id is found by file name, by name and by id.
    write_file(agents_dir() / "fichier.json",
               R"({"id": "autre-id", "name": " Prospection B2B ", "mission": "m", "mode": "auto", "rounds": 3})");
    // The file stem fichier matches without regard to case, although neither the id nor the name
    // contains it.
    EXPECT_EQ(find_agent("Fichier")->id, "autre-id");
    EXPECT_EQ(find_agent("prospection b2b")->id, "autre-id");
    // The stored name keeps its padding: a planted file is read as it is, without the
    // normalisation a save applies.
    EXPECT_EQ(find_agent("autre-id")->name, " Prospection B2B ");
    EXPECT_EQ(find_agent(" AUTRE-ID ")->name, " Prospection B2B ");

    // The trimmed key, with its inner space, matches the file stem regardless of case. A key with
    // an extra suffix finds nothing.
    const std::string key_with_space = "Veille concurrentielle";
    write_file(agents_dir() / "veille concurrentielle.json",
               R"({"id": "x", "name": "Fichier espacé", "mission": "m", "mode": "plan", "rounds": 1})");
    EXPECT_EQ(find_agent("  Veille Concurrentielle ")->name, "Fichier espacé");
    EXPECT_FALSE(find_agent(key_with_space + " 2"));

    // Deleting needs the file named after the id.
    auto refused = delete_agent("Prospection B2B");
    ASSERT_FALSE(refused);
    // Delete resolves the agent to id autre-id and removes the file named after that id. No such
    // file exists, so the error carries the system message and fichier.json stays.
    EXPECT_TRUE(refused.error().starts_with("Suppression impossible : No such file or directory")) << refused.error();
    EXPECT_TRUE(stdfs::exists(agents_dir() / "fichier.json"));
}

TEST_F(AgentStoreTest, ListSkipsWhatCannotBeReadAndSortsByLowerCasedName) {
    // A missing folder lists as empty, not as an error.
    EXPECT_TRUE(list_user_agents().empty()) << "missing folder";
    const std::string valid = R"({"id": "i", "name": "N", "mission": "m", "mode": "plan", "rounds": 1})";
    write_file(agents_dir() / "b.json", R"({"id": "b", "name": "beta", "mission": "m", "mode": "plan", "rounds": 1})");
    write_file(agents_dir() / "a.json",
               R"({"id": "a", "name": "Alpha", "mission": "m", "mode": "plan", "rounds": 1, "extra": [1]})");
    write_file(agents_dir() / "c.json", R"({"id": "c", "name": "Éclair", "mission": "m", "mode": "auto", "rounds": 2})");
    // Reading checks only the file format: mode x and rounds 0 would be refused or clamped by
    // save, yet this record is listed.
    write_file(agents_dir() / "z.json", R"({"id": "z", "name": "zèbre", "mission": "m", "mode": "x", "rounds": 0})");
    // Of the files holding the N record, only spaces.json is listed. The upper-case extension, the
    // bare .json name, the .bak suffix and trailing text after the object are all skipped.
    write_file(agents_dir() / "notes.JSON", valid);
    write_file(agents_dir() / ".json", valid);
    write_file(agents_dir() / "valid.json.bak", valid);
    // Rounds must be an unsigned integer that fits 32 bits. Each of these makes a file unreadable:
    // a negative, too large or fractional value, a missing mode, a wrongly typed member, or a
    // repeated key.
    write_file(agents_dir() / "negative.json", R"({"id": "n", "name": "N", "mission": "m", "mode": "plan", "rounds": -1})");
    write_file(agents_dir() / "huge.json",
               R"({"id": "h", "name": "H", "mission": "m", "mode": "plan", "rounds": 4294967296})");
    write_file(agents_dir() / "float.json", R"({"id": "f", "name": "F", "mission": "m", "mode": "plan", "rounds": 1.5})");
    write_file(agents_dir() / "missing.json", R"({"id": "m", "name": "M", "mission": "m", "rounds": 1})");
    write_file(agents_dir() / "typed.json",
               R"({"id": "t", "name": "T", "mission": "m", "mode": "plan", "rounds": 1, "tools": "x"})");
    write_file(agents_dir() / "twice.json",
               R"({"id": "t", "name": "T", "name": "U", "mission": "m", "mode": "plan", "rounds": 1})");
    write_file(agents_dir() / "trailing.json", valid + " x");
    write_file(agents_dir() / "spaces.json", valid + " \r\n\t");
    // A directory with a .json name is skipped.
    stdfs::create_directories(agents_dir() / "folder.json");
    ASSERT_EQ(::mkfifo((agents_dir() / "pipe.json").c_str(), 0600), 0);  // opening it plainly would block

    // Names are ordered by the code points of their lower-cased form, so Éclair comes after zèbre.
    EXPECT_EQ(names(list_user_agents()), (std::vector<std::string>{"Alpha", "beta", "N", "zèbre", "Éclair"}));
    // The largest uint32_t is the bound: 4294967296 is refused, and 4294967295 is read unchanged,
    // with no clamping on read.
    const auto limit = read_agent_file(agents_dir() / "huge.json");
    EXPECT_FALSE(limit);
    write_file(agents_dir() / "huge.json",
               R"({"id": "h", "name": "H", "mission": "m", "mode": "plan", "rounds": 4294967295})");
    EXPECT_EQ(read_agent_file(agents_dir() / "huge.json")->rounds, 4294967295u);
}

TEST_F(AgentStoreTest, SampleAgentsShowTheirFixedDescriptionWhenTheirsSaysNothing) {
    // The description repeats the mission's opening, so the fixed text for this sample id is shown
    // instead.
    write_file(agents_dir() / "veille-concurrentielle.json",
               R"({"id": "veille-concurrentielle", "name": "Veille", "mission": "Tu es veilleur.", "mode": "plan",
                   "rounds": 1, "description": "Tu es veilleur"})");
    const std::string file_before = test::ScratchDir::read_path(agents_dir() / "veille-concurrentielle.json");
    EXPECT_EQ(find_agent("veille-concurrentielle")->description,
              "Compare les concurrents dans un rapport sourcé avec leurs forces, leurs faiblesses et les "
              "opportunités.");
    // The substitution happens only on read, and the file is left byte for byte.
    EXPECT_EQ(test::ScratchDir::read_path(agents_dir() / "veille-concurrentielle.json"), file_before);

    write_file(agents_dir() / "veille-concurrentielle.json",
               R"({"id": "veille-concurrentielle", "name": "Veille", "mission": "m", "mode": "plan", "rounds": 1,
                   "description": "Ma propre veille"})");
    // A description of its own is kept even for a sample id.
    EXPECT_EQ(list_user_agents().at(0).description, "Ma propre veille");
}

// Records are planted at three places outside the agents folder, each one a target an escaping key
// could reach.
TEST_F(AgentStoreTest, PathTraversalKeysFindAndDeleteNothing) {
    const std::string outside =
        R"({"id": "x", "name": "Secret", "mission": "m", "mode": "auto", "rounds": 1})";
    write_file(data_root() / "x.json", outside);
    write_file(data_dir() / "x.json", outside);
    write_file(data_root() / "x" / "y.json", outside);
    ASSERT_TRUE(save_agent(agent("Interne")));

    // The keys use relative parts, a backslash, an absolute path, an embedded NUL and padded upper
    // case. None of them may find or delete anything.
    const std::string keys[] = {"../../x", "../x", "..\\x", "..", ".", "/tmp/../x", "a/../../x",
                                std::string("x\0", 2), "../../x/y", " ../../X "};
    for (const std::string& key : keys) {
        EXPECT_FALSE(find_agent(key)) << key;
        EXPECT_FALSE(delete_agent(key)) << key;
    }
    EXPECT_TRUE(stdfs::exists(data_root() / "x.json"));
    EXPECT_TRUE(stdfs::exists(data_dir() / "x.json"));
    EXPECT_TRUE(stdfs::exists(data_root() / "x" / "y.json"));
    // The ordinary agent is still reachable, so the refusals did not come from a broken folder.
    EXPECT_TRUE(find_agent("interne"));

    // An id written by hand into a file of the folder cannot steer a deletion outside it.
    write_file(agents_dir() / "piege.json",
               R"({"id": "../x", "name": "Piège", "mission": "m", "mode": "plan", "rounds": 1})");
    // The record is found by name, but delete targets the id ../x and refuses it, so both the
    // outside file and the record survive.
    auto found = find_agent("Piège");
    ASSERT_TRUE(found);
    auto refused = delete_agent("Piège");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Suppression impossible : ")) << refused.error();
    EXPECT_TRUE(stdfs::exists(data_dir() / "x.json"));
    EXPECT_TRUE(stdfs::exists(agents_dir() / "piege.json"));

    // A name with a slash is still found by name; only the file lookup is skipped.
    ASSERT_TRUE(save_agent(agent("Auditeur SEO / GEO")));
    // The slug drops the slash and its spaces, giving auditeur-seo-geo, and delete removes that
    // file.
    EXPECT_EQ(find_agent("auditeur seo / geo")->id, "auditeur-seo-geo");
    ASSERT_TRUE(delete_agent("Auditeur SEO / GEO"));
    EXPECT_FALSE(stdfs::exists(agents_dir() / "auditeur-seo-geo.json"));
}

// Saves replace the file 300 times while another thread lists and finds the agent. Every read must
// see exactly one readable record, so each replacement must swap the whole file at once.
TEST_F(AgentStoreTest, AConcurrentReaderNeverMissesAnAgentBeingReplaced) {
    AgentSpec record = agent("Gros agent", std::string(7000, 'm'));
    record.quick_actions = {"a", "b"};
    ASSERT_TRUE(save_agent(record));
    // Atomics, because both threads touch the flag and the counter.
    std::atomic<bool> done = false;
    std::atomic<int> misses = 0;
    std::thread reader([&] {
        while (!done) {
            if (list_user_agents().size() != 1) ++misses;
            if (!find_agent("gros-agent")) ++misses;
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Rounds cycle through 1..15, so each save writes a different, unclamped file.
        record.rounds = 1 + i % 15;
        ASSERT_TRUE(save_agent(record));
    }
    done = true;
    reader.join();
    EXPECT_EQ(misses, 0);
    // No temporary file is left once the writes stop.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"gros-agent.json"});
}

TEST_F(AgentStoreTest, FolderAndWriteFailuresAreReported) {
    // A directory at the target path makes the write step fail after validation.
    stdfs::create_directories(agents_dir() / "bloque.json");  // a folder where the file should go
    auto blocked = save_agent(agent("Bloqué"));
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("Écriture de l'agent impossible : ")) << blocked.error();

    stdfs::remove_all(agents_dir());
    // A plain file where the folder should be makes the save fail earlier, when the folder is
    // prepared, with a different prefix. Listing treats that case as empty.
    write_file(agents_dir(), "un fichier à la place du dossier");
    auto no_folder = save_agent(agent("Bloqué"));
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(no_folder.error().starts_with("Bibliothèque d'agents inaccessible : ")) << no_folder.error();
    EXPECT_TRUE(list_user_agents().empty());
}

// Serialises a record to file text and parses it back to check equality, then checks which keys
// the value reader requires.
TEST(AgentSpecJson, TravelsAsAValueAndNeedsItsFiveKeys) {
    AgentSpec record;
    record.id = "tri";
    record.name = "Tri";
    record.mission = "Trie.";
    record.mode = "auto";
    record.rounds = 4;
    record.team = {"un"};
    record.quick_actions = {"Trier"};
    const auto value = json::parse_value(agent_spec_file_text(record));
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(agent_spec_from_value(*value), record);

    // Unknown keys are ignored, but rounds is required, and the error names it.
    json::Value partial = {{"id", "tri"}, {"name", "Tri"}, {"mission", "m"}, {"mode", "plan"}, {"other", 1}};
    auto missing = agent_spec_from_value(partial);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("rounds"), std::string::npos) << missing.error();
    partial["rounds"] = 2;
    auto complete = agent_spec_from_value(partial);
    ASSERT_TRUE(complete) << complete.error();
    EXPECT_EQ(complete->rounds, 2u);
    // A negative rounds value is refused here as in the file reader.
    partial["rounds"] = -2;
    EXPECT_FALSE(agent_spec_from_value(partial));
}

}  // namespace
}  // namespace brisken
