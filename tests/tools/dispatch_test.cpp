/*
 * Tests dispatch_tool_call, the layer between the engine and the tool families, with the families
 * and services replaced in SetUp by recording classes and cleared in TearDown. The MissionState
 * carries a read cache of texts by path and a map of verified deliverables. The cases show that
 * writes use the cached text as the expected disk content, that moves, trashes and replacements
 * drop entries under the affected paths, and that failed calls leave the cache as it was. MCP
 * calls are checked for argument normalising and the mode gate, office checks for strict
 * requirement parsing and canonical keys, and mail drafts for refusing attachments that failed or
 * changed after their check.
 */
#include "tools/dispatch.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "store/documents.h"
#include "tools/file_ops.h"
#include "tools_fixture.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

json::Value args(std::string_view text) { return json::Value::parse(text); }

// Prefixing ✓ or ✗ lets one string comparison check success and error alike.
std::string outcome(const ToolResult& result) { return result ? "✓ " + *result : "✗ " + result.error(); }

// Records the arguments of every call that reaches the family and answers "<tool> exécuté", so a
// test sees whether the dispatcher let a call through and with what arguments.
class EchoHandlers final : public ToolHandlers {
public:
    std::vector<json::Value> received;
    ToolResult run(std::string_view tool, const ToolCall& call) override {
        received.push_back(call.arguments);
        return fmt::format("{} exécuté", tool);
    }
};

// A stand-in for the office check: the verdict is chosen per path; the
// fingerprint and the text are the file's own.
class FakeVerified final : public VerifiedMissionService {
public:
    std::map<std::string, bool> verdicts;  // by path argument; absent: compliant
    // One entry per verify_office_deliverable call that reached the service, in call order.
    std::vector<OfficeRequirements> requirements_seen;
    // Paths exactly as the model gave them, untrimmed.
    std::vector<std::string> state_paths_seen;
    // Lets a test check the dispatcher passed the mission's own state and not a copy.
    const MissionState* state_seen = nullptr;

    // Setting the id shows in the test that the state handed in is the mission's.
    ToolResult mission_state(MissionState& state, const stdfs::path&, std::string_view mode,
                             const json::Value& arguments) override {
        state.id = "m-1";
        return fmt::format("état {} ({}, {})", state.id, mode, arguments.value("action", ""));
    }
    void add_state_requirements(const MissionState& state, std::string_view path,
                                OfficeRequirements& requirements) override {
        state_seen = &state;
        state_paths_seen.emplace_back(path);
        requirements.forbidden_phrases.push_back("TODO");
    }
    // The hash is the real file's, so a missing file gives "Fichier illisible" and a changed file
    // a different hash; every check reports 3 sections.
    std::expected<OfficeCheck, std::string> verify_office_deliverable(const stdfs::path& project,
                                                                      std::string_view path, std::string_view,
                                                                      const OfficeRequirements& requirements) override {
        requirements_seen.push_back(requirements);
        const stdfs::path file = project / std::string(path);
        auto sha = sha256_file_hex(file);
        if (!sha) return std::unexpected("Fichier illisible : " + std::string(path));
        auto verdict = verdicts.find(std::string(path));
        const bool passed = verdict == verdicts.end() || verdict->second;
        return OfficeCheck{"docx", *sha, 3, passed, passed ? "Verdict : VERIFIED" : "Verdict : non conforme"};
    }
    std::expected<std::string, std::string> extract_source_text(const stdfs::path& file) override {
        return read_text_file(file);
    }
    // Returns 4800 and 125050 cents for any text with "1250,50", which lets the record test see
    // the extracted amounts stored.
    std::vector<Cents> extract_amounts_cents(std::string_view text) override {
        if (text.find("1250,50") != std::string_view::npos) return {4800, 125050};
        return {};
    }
};

// Records each call and each server filter; the two declared tools are cut down to the asked
// server when one is given.
class FakeMcp final : public McpService {
public:
    std::vector<json::Value> calls;
    std::vector<std::optional<std::string>> filters;
    std::expected<std::vector<McpToolDeclaration>, std::string> fetch_tool_declarations(
        std::unique_ptr<McpContext>&, const stdfs::path&, std::optional<std::string_view> server) override {
        filters.emplace_back(server ? std::optional<std::string>(*server) : std::nullopt);
        std::vector<McpToolDeclaration> all = {
            {"datagouv", "search_datasets", "Cherche des jeux de données", args(R"({"type":"object"})")},
            {"crm", "get_contact", "Lit un contact", args(R"({"properties":{"id":{"type":"string"}}})")},
        };
        std::erase_if(all, [&](const McpToolDeclaration& d) { return server && d.server != *server; });
        return all;
    }
    ToolResult call_tool(std::unique_ptr<McpContext>&, const stdfs::path&, std::string_view server,
                         std::string_view tool, const json::Value& arguments) override {
        calls.push_back({{"server", std::string(server)}, {"tool", std::string(tool)}, {"arguments", arguments}});
        return std::string("appel MCP fait");
    }
};

// Two configured servers and no skills; the listing shows the first as active and the second as
// needing activation.
class TwoServers final : public ExtensionCatalog {
public:
    std::vector<SkillInfo> list_skills() const override { return {}; }
    std::vector<McpServerConfig> list_mcp_servers() const override {
        return {{"datagouv", "http", "", {}, {}, "https://mcp.exemple.fr", "Tormune"},
                {"crm", "stdio", "crm-mcp", {}, {}, "", "Claude Desktop"}};
    }
};

class DispatchTest : public test::ProjectTest {
protected:
    // Each test gets a fresh state, so cache and verification records never leak between tests.
    std::unique_ptr<MissionState> state = new_mission_state("anthropic");
    std::shared_ptr<EchoHandlers> mail = std::make_shared<EchoHandlers>();
    std::shared_ptr<EchoHandlers> deliverables = std::make_shared<EchoHandlers>();
    std::shared_ptr<FakeVerified> verified = std::make_shared<FakeVerified>();
    std::shared_ptr<FakeMcp> mcp = std::make_shared<FakeMcp>();

    void SetUp() override {
        set_tool_handlers(ToolFamily::Mail, mail);
        set_tool_handlers(ToolFamily::Deliverables, deliverables);
        set_verified_mission_service(verified);
        set_mcp_service(mcp);
    }
    // Resetting every service to nullptr keeps these registrations from reaching later tests; the
    // extension catalog is reset too because one test sets it.
    void TearDown() override {
        set_tool_handlers(ToolFamily::Mail, nullptr);
        set_tool_handlers(ToolFamily::Deliverables, nullptr);
        set_verified_mission_service(nullptr);
        set_mcp_service(nullptr);
        set_extension_catalog(nullptr);
    }

    std::string call(std::string_view mode, std::string_view tool, const json::Value& arguments,
                     const stdfs::path* folder = nullptr) {
        // A test can pass another folder so each case of a table runs in a project of its own.
        return outcome(dispatch_tool_call(*state, folder ? *folder : project, mode, tool, arguments));
    }

    std::set<std::string> cached(const stdfs::path& root) const {
        std::set<std::string> names;
        // Cache keys are full paths, so they are made relative to the folder the case used.
        for (const auto& [path, text] : state->read_cache) names.insert(path.lexically_relative(root).string());
        return names;
    }
};

TEST_F(DispatchTest, a_write_after_a_read_carries_the_text_that_was_read) {
    write("notes.md", "version 1\n");
    write("docs/a.md", "a\n");
    EXPECT_EQ(call("plan", "read_file", args(R"({"path":"notes.md"})")), "✓ version 1\n");

    // No "before" is given: the text cached by the read stands in as the expected disk content.
    const std::string written = call("acceptEdits", "write_file", args(R"({"path":"notes.md","content":"version 2\n"})"));
    EXPECT_TRUE(written.starts_with("✓ [BACKUP:")) << written;
    EXPECT_EQ(read("notes.md"), "version 2\n");

    // The written file is forgotten: without a new read the disk text is needed.
    EXPECT_EQ(call("acceptEdits", "write_file", args(R"({"path":"notes.md","content":"version 3\n"})")),
              "✗ Le fichier a changé sur le disque. Rechargez-le avant d’enregistrer.");
    // The refused write left the file at version 2.
    EXPECT_EQ(read("notes.md"), "version 2\n");

    // What was read wins over a `before` the model wrote itself, whatever the spelling of the path.
    EXPECT_EQ(call("plan", "read_file", args(R"({"path":"docs//a.md"})")), "✓ a\n");
    EXPECT_TRUE(call("auto", "write_file", args(R"({"path":"docs/a.md","before":"faux","content":"b\n"})"))
                    .starts_with("✓ [BACKUP:"));
    EXPECT_EQ(read("docs/a.md"), "b\n");
}

// "docs-old.md" staying cached in the first cases shows paths under "docs" are matched by path
// component, not by string prefix.
TEST_F(DispatchTest, forgets_what_was_read_under_a_path_that_moved_away) {
    struct Case {
        std::string_view tool;
        std::string_view arguments;
        std::set<std::string> kept;
    };
    const std::set<std::string> all = {"docs/a.md", "docs/sub/b.md", "docs-old.md", "autre.md"};
    const std::set<std::string> siblings = {"docs-old.md", "autre.md"};
    // A plan given as a JSON string, even with a trailing slash, counts like an array; a dry run,
    // an unreadable plan, a refused move and a copy forget nothing; moving one file forgets only
    // that file.
    const std::vector<Case> cases = {
        {"move_path", R"({"from":"docs","to":"archive"})", siblings},
        {"trash_path", R"({"path":"docs"})", siblings},
        {"organize_files", R"({"plan":[{"from":"docs","to":"archive/docs"}]})", siblings},
        {"organize_files", R"({"plan":"[{\"from\":\"docs/\",\"to\":\"archive/docs\"}]","dry_run":false})", siblings},
        {"organize_files", R"({"plan":[{"from":"docs","to":"archive/docs"}],"dry_run":true})", all},
        {"organize_files", R"({"plan":"pas un plan"})", all},
        {"move_path", R"({"from":"docs","to":"docs-old.md"})", all},  // refused: the destination exists
        {"copy_path", R"({"from":"docs","to":"copie"})", all},
        {"move_path", R"({"from":"docs/a.md","to":"docs/c.md"})", {"docs/sub/b.md", "docs-old.md", "autre.md"}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.tool, c.arguments));
        const stdfs::path folder = project / fmt::format("cas-{}", ++number);
        for (const std::string& name : all) {
            stdfs::create_directories((folder / name).parent_path());
            std::ofstream(folder / name) << name;
        }
        // A fresh state per case keeps one case's reads out of the next.
        state = new_mission_state({});
        for (const std::string& name : all)
            EXPECT_EQ(call("plan", "read_file", json::Value({{"path", name}}), &folder), "✓ " + name);
        // The tool's answer is ignored; only the cache that remains is checked.
        call("acceptEdits", c.tool, args(c.arguments), &folder);
        EXPECT_EQ(cached(folder), c.kept);
    }
}

// The deliverable family only echoes here, so the forgetting after export and slides is done by
// the dispatcher from the tool name and filename argument, not by the family.
TEST_F(DispatchTest, forgets_a_file_that_a_tool_replaced) {
    write("docs/a.md", "a\n");
    write("rapport.html", "<p>v1</p>");
    write("kpi.html", "<p>v1</p>");
    for (const char* path : {"docs/a.md", "rapport.html", "kpi.html"})
        call("plan", "read_file", json::Value({{"path", path}}));
    ASSERT_EQ(state->read_cache.size(), 3u);

    EXPECT_TRUE(call("auto", "edit_file", args(R"({"path":"docs/a.md","old_text":"a","new_text":"b"})"))
                    .starts_with("✓ [BACKUP:"));
    EXPECT_EQ(call("plan", "export_deliverable", args(R"({"filename":"rapport.html","content":"<p>v2</p>"})")),
              "✓ export_deliverable exécuté");
    EXPECT_EQ(cached(project), std::set<std::string>{"kpi.html"});
    call("plan", "create_slides_or_dashboard", args(R"({"filename":"kpi.html","title":"KPI","html_content":"x"})"));
    EXPECT_TRUE(state->read_cache.empty());
}

TEST_F(DispatchTest, a_failed_call_leaves_the_cache_as_it_was) {
    write("notes.md", "texte\n");
    call("plan", "read_file", args(R"({"path":"notes.md"})"));
    const auto before = state->read_cache;
    // write_file is refused in plan before reaching any file.
    EXPECT_EQ(call("plan", "write_file", args(R"({"path":"notes.md","content":"x"})")),
              "✗ Outil non autorisé dans ce mode.");
    EXPECT_TRUE(call("plan", "read_file", args(R"({"path":"absent.md"})")).starts_with("✗ "));
    // Neither the refusal nor the failed read may add or drop entries.
    EXPECT_EQ(state->read_cache, before);
}

TEST_F(DispatchTest, calls_an_mcp_tool_with_the_arguments_the_model_meant) {
    // An array of arguments, a missing field and a non-string tool all count as a missing
    // argument, and none reaches the client.
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {R"({"tool":"get_x"})", "✗ Argument manquant : server"},
        {R"(["datagouv","get_x"])", "✗ Argument manquant : server"},
        {R"({"server":"datagouv"})", "✗ Argument manquant : tool"},
        {R"({"server":"datagouv","tool":7})", "✗ Argument manquant : tool"},
    };
    for (const auto& [arguments, expected] : cases) EXPECT_EQ(call("auto", "call_mcp_tool", args(arguments)), expected);
    EXPECT_TRUE(mcp->calls.empty());

    // An object passes as is, a string holding JSON is parsed to that value, and an unparseable
    // string, a number or null become an empty object.
    const std::vector<std::pair<std::string_view, std::string_view>> forms = {
        {R"({"q":"eau"})", R"({"q":"eau"})"},
        {R"("{\"q\":\"eau\"}")", R"({"q":"eau"})"},
        {R"("[1,2]")", "[1,2]"},
        {R"("pas du json")", "{}"},
        {"5", "{}"},
        {"null", "{}"},
    };
    for (const auto& [given, received] : forms) {
        mcp->calls.clear();
        const json::Value arguments = args(fmt::format(R"({{"server":"datagouv","tool":"search","arguments":{}}})", given));
        EXPECT_EQ(call("auto", "call_mcp_tool", arguments), "✓ appel MCP fait");
        ASSERT_EQ(mcp->calls.size(), 1u);
        EXPECT_EQ(mcp->calls[0]["arguments"], args(received)) << given;
    }

    // The approval gate comes before the client, outside the autonomous mode.
    mcp->calls.clear();
    // In plan the gate answers with the server and tool names before the client is asked.
    const std::string refused = call("plan", "call_mcp_tool", args(R"({"server":"crm","tool":"delete_contact"})"));
    EXPECT_TRUE(refused.starts_with("✗ Outil MCP « crm → delete_contact » refusé dans ce mode")) << refused;
    EXPECT_TRUE(mcp->calls.empty());
}

TEST_F(DispatchTest, lists_every_configured_server_and_the_tools_asked_for) {
    set_extension_catalog(std::make_shared<TwoServers>());
    // The server count comes from the catalog and the tool count from the service.
    EXPECT_EQ(call("plan", "list_mcp_tools", args("{}")),
              "✓ ## Serveurs MCP détectés (2) & Outils (2)\n\n"
              "- **Serveur `datagouv`** (http · source: Tormune · actif)\n"
              "- **Serveur `crm`** (stdio · source: Claude Desktop · activation requise)\n"
              "\n"
              "- **`datagouv` → `search_datasets`** : Cherche des jeux de données\n"
              "  Schéma : `{\"type\":\"object\"}`\n"
              "- **`crm` → `get_contact`** : Lit un contact\n"
              "  Schéma : `{\"properties\":{\"id\":{\"type\":\"string\"}}}`\n");
    const std::string filtered = call("plan", "list_mcp_tools", args(R"({"server":"crm"})"));
    EXPECT_TRUE(filtered.starts_with("✓ ## Serveurs MCP détectés (2) & Outils (1)\n")) << filtered;
    EXPECT_EQ(filtered.find("search_datasets"), std::string::npos);
    // The unfiltered call passes no server and the filtered one passes "crm".
    EXPECT_EQ(mcp->filters, (std::vector<std::optional<std::string>>{std::nullopt, "crm"}));
}

TEST_F(DispatchTest, hands_the_mission_state_tool_the_missions_own_state) {
    EXPECT_EQ(call("plan", "mission_state", args(R"({"action":"get"})")), "✓ état m-1 (plan, get)");
    EXPECT_EQ(state->id, "m-1");
}

TEST_F(DispatchTest, reads_the_office_check_requirements_strictly) {
    write("devis.docx", "Total 1250,50 €");
    // A blank path, a non-string path and arguments that are not an object all stop before the
    // service is asked.
    EXPECT_EQ(call("plan", "verify_office_deliverable", args(R"({"path":"   "})")), "✗ Argument manquant : path");
    EXPECT_EQ(call("plan", "verify_office_deliverable", args(R"({"path":4})")), "✗ Argument manquant : path");
    EXPECT_EQ(call("plan", "verify_office_deliverable", args("[]")), "✗ Argument manquant : path");
    EXPECT_TRUE(verified->requirements_seen.empty());

    // Amounts keep only numbers, phrases only strings, negative or fractional section bounds
    // become absent, and a non-boolean write_proof becomes true, as the first expected
    // requirements show.
    call("plan", "verify_office_deliverable",
         args(R"({"path":" devis.docx","expected_amounts":[1250.5,48500,"12"],"expected_phrases":["Acompte",3],
                  "forbidden_phrases":["Lorem"],"min_sections":-1,"max_sections":2.5,"write_proof":"non"})"));
    call("plan", "verify_office_deliverable",
         args(R"({"path":"devis.docx","min_sections":2,"max_sections":7,"write_proof":false})"));
    ASSERT_EQ(verified->requirements_seen.size(), 2u);
    EXPECT_EQ(verified->requirements_seen[0],
              (OfficeRequirements{{1250.5, 48500}, {"Acompte"}, {"Lorem", "TODO"}, std::nullopt, std::nullopt, true}));
    EXPECT_EQ(verified->requirements_seen[1], (OfficeRequirements{{}, {}, {"TODO"}, 2, 7, false}));
    // The state requirements see each path as given, including the leading space.
    EXPECT_EQ(verified->state_paths_seen, (std::vector<std::string>{" devis.docx", "devis.docx"}));
    EXPECT_EQ(verified->state_seen, state.get());
}

// The double slash is folded away, so the record's key and path are the canonical relative form.
TEST_F(DispatchTest, keeps_each_verification_under_the_files_canonical_place) {
    write("docs/devis.docx", "Total 1250,50 €");
    EXPECT_EQ(call("plan", "verify_office_deliverable", args(R"({"path":"docs//devis.docx"})")),
              "✓ Verdict : VERIFIED");
    ASSERT_EQ(state->verified_deliverables.size(), 1u);
    const VerifiedDeliverable& record = state->verified_deliverables.begin()->second;
    EXPECT_EQ(state->verified_deliverables.begin()->first, "docs/devis.docx");
    EXPECT_EQ(record.path, "docs/devis.docx");
    EXPECT_EQ(record.format, "docx");
    EXPECT_EQ(record.sha256, sha256_file_hex(at("docs/devis.docx")).value());
    EXPECT_EQ(record.amounts, (std::vector<Cents>{4800, 125050}));
    EXPECT_EQ(record.sections, 3u);
    EXPECT_TRUE(record.passed);
    // A check time above a fixed floor shows it was set rather than left at zero.
    EXPECT_GT(record.checked_at, 1'700'000'000u);

    // A check that fails to run records nothing.
    EXPECT_EQ(call("plan", "verify_office_deliverable", args(R"({"path":"absent.docx"})")),
              "✗ Fichier illisible : absent.docx");
    EXPECT_EQ(state->verified_deliverables.size(), 1u);
}

// jamais.docx has never been checked and still passes; only a failed check or a changed hash
// blocks an attachment.
TEST_F(DispatchTest, attaches_only_files_that_passed_and_did_not_change_since) {
    write("devis.docx", "Devis v1");
    write("docs/facture.docx", "Facture");
    write("jamais.docx", "Jamais vérifié");
    // The link points at the failing file, so it must resolve to that file's record.
    stdfs::create_symlink("docs/facture.docx", project / "lien.docx");
    verified->verdicts["docs/facture.docx"] = false;
    call("plan", "verify_office_deliverable", args(R"({"path":"devis.docx"})"));
    call("plan", "verify_office_deliverable", args(R"({"path":"docs/facture.docx"})"));

    auto draft = [&](std::string_view attachment) {
        return call("plan", "mail_draft", json::Value({{"body", "Bonjour"}, {"attachments", json::Value::array({std::string(attachment)})}}));
    };
    const std::string failed =
        "✗ Pièce jointe refusée : `docs/facture.docx` n'a pas passé `verify_office_deliverable`. Corrigez et "
        "revérifiez le fichier avant de le joindre au brouillon.";
    const std::string changed =
        "✗ Pièce jointe refusée : `devis.docx` a été modifié depuis sa dernière vérification (SHA-256 différent). "
        "Relancez `verify_office_deliverable` avant `mail_draft`.";

    EXPECT_EQ(draft("devis.docx"), "✓ mail_draft exécuté");
    EXPECT_EQ(draft("jamais.docx"), "✓ mail_draft exécuté");
    // Another spelling of a failed file, or a link to it, finds the same record.
    for (const char* spelling : {"docs/facture.docx", " docs//facture.docx ", "docs/./facture.docx", "lien.docx"})
        EXPECT_EQ(draft(spelling), failed) << spelling;

    // The new content changes the hash, which is what makes the earlier check stale.
    write("devis.docx", "Devis v2");
    EXPECT_EQ(draft("devis.docx"), changed);
    call("plan", "verify_office_deliverable", args(R"({"path":"devis.docx"})"));
    EXPECT_EQ(draft("devis.docx"), "✓ mail_draft exécuté");

    // The first refusal wins; blank and non-text items are skipped; the arguments go on unchanged.
    const json::Value several = args(R"({"body":"x","attachments":["", 3, "devis.docx", "lien.docx"]})");
    EXPECT_EQ(call("plan", "mail_draft", several), failed);
    // A path leaving the project gets an answer naming the project root with an example relative
    // path.
    EXPECT_EQ(call("plan", "mail_draft", args(R"({"body":"x","attachments":["../x.docx"]})")),
              fmt::format("✗ Utilisez un chemin relatif à la racine du projet {0} : par exemple rapport.md pour "
                          "{0}/rapport.md.",
                          project.string()));
    mail->received.clear();
    const json::Value fine = args(R"({"body":"x","attachments":["devis.docx", "  "]})");
    EXPECT_EQ(call("plan", "mail_draft", fine), "✓ mail_draft exécuté");
    // The family receives the arguments exactly as sent, blank entry included.
    EXPECT_EQ(mail->received, std::vector<json::Value>{fine});
}

// A double slash, a "." step, a trailing slash and a link all give the same relative key, while a
// file that does not exist keeps the spelling given.
TEST_F(DispatchTest, gives_every_spelling_of_a_deliverable_one_key) {
    write("docs/devis.docx", "x");
    stdfs::create_symlink("docs/devis.docx", project / "lien.docx");
    for (const char* spelling : {"docs/devis.docx", "docs//devis.docx", "docs/./devis.docx/", "lien.docx"})
        EXPECT_EQ(deliverable_key(project, spelling), "docs/devis.docx") << spelling;
    EXPECT_EQ(deliverable_key(project, "nouveau.pdf"), "nouveau.pdf");
    // A sensitive name is refused instead of keyed.
    EXPECT_EQ(deliverable_key(project, ".env"), std::unexpected("Ce fichier sensible n’est pas accessible à l’assistant."));
    // A resolved path outside the project has no key.
    EXPECT_EQ(deliverable_key_of_resolved(project, "/etc/hosts"), std::nullopt);
}

// ScopedToolDispatcher installs the dispatcher for this test; new_context must yield a
// MissionState carrying the given author family.
TEST_F(DispatchTest, serves_the_engine_with_one_state_per_run) {
    auto dispatcher = make_mission_tool_dispatcher();
    ScopedToolDispatcher scoped(dispatcher);
    auto context = dispatcher->new_context("openai");
    auto* mission = dynamic_cast<MissionState*>(context.get());
    ASSERT_NE(mission, nullptr);
    EXPECT_EQ(mission->author_family, "openai");

    write("notes.md", "v1");
    ASSERT_TRUE(brisken::dispatch_tool_call(*context, project, "auto", "read_file", args(R"({"path":"notes.md"})")));
    // The write needs no "before" because the read's text stayed in the context between the two
    // calls.
    EXPECT_TRUE(brisken::dispatch_tool_call(*context, project, "auto", "write_file",
                                            args(R"({"path":"notes.md","content":"v2"})")));
    EXPECT_EQ(read("notes.md"), "v2");

    // A context of another kind gets a state of its own for the one call.
    ToolContext plain;
    EXPECT_EQ(outcome(brisken::dispatch_tool_call(plain, project, "plan", "read_file", args(R"({"path":"notes.md"})"))),
              "✓ v2");
}

}  // namespace
}  // namespace brisken
