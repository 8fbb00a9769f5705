/*
 * Tests the safety gates that decide whether a tool may run: the mode check for installing skills,
 * the read-only test on tool names, and check_office_work_dir. That last gate first validates the
 * work folder, and for document-engine servers it checks path arguments before looking at the
 * mode. It then weighs the mode, the tool's name and the user's approval list. The refusal
 * builders below reproduce each user-facing message verbatim, so any change in wording fails a
 * test. The fixture builds a real folder tree with symbolic links, so path checks run against real
 * link resolution.
 */
#include "safety/approvals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "extensions/allowed_tools.h"
#include "platform/fs.h"
#include "safety/paths.h"
#include "store/data_root.h"
#include "support/temp_dir.h"
#include "support/private_data_root.h"

namespace brisken {
namespace {

namespace fsys = std::filesystem;

// Messages are compared byte for byte, including the typographic apostrophes and the guillemets.
const std::string skill_refusal =
    "Installation d’un skill refusée dans ce mode : l’assistant ne peut en installer lui-même qu’en mode "
    "Automatique. L’utilisateur peut aussi l’installer depuis l’onglet « Agents, Skills & MCP ».";

// The message names the server and the tool as they were passed in.
std::string mcp_refusal(std::string_view server, std::string_view tool) {
    return "Outil MCP « " + std::string(server) + " → " + std::string(tool) +
           " » refusé dans ce mode : d’après son nom, il peut agir ou modifier des données dans une autre "
           "application. Les outils MCP de simple consultation (get, list, search…) restent disponibles. Pour "
           "celui-ci, l’utilisateur doit passer en mode Automatique, ou l’autoriser explicitement dans Intégrations "
           "› Skills & MCP.";
}

// Document-engine servers in plan mode get this message rather than the generic one for tools that
// act.
std::string office_plan_refusal(std::string_view server, std::string_view tool) {
    return "Outil bureautique « " + std::string(server) + " → " + std::string(tool) +
           " » refusé en mode Lecture (plan) : passez en mode Modification pour créer ou modifier des documents dans "
           "le projet.";
}

// Used when the work folder does not exist or is a file.
std::string missing_refusal(std::string_view server) {
    return "Dossier de travail introuvable pour l'outil bureautique « " + std::string(server) + " ».";
}
const std::string unresolvable_refusal = "Dossier de travail inaccessible.";
// Used when the work folder is the data root, the data folder, or a link that reaches one of them.
const std::string internal_work_refusal =
    "Les outils bureautiques ne peuvent pas travailler dans le dossier interne d'Tormune.";
const std::string nul_refusal = "Chemin invalide (caractère nul interdit).";
// Used for home paths starting with "~" and for file: addresses, under any key.
std::string address_refusal(std::string_view path) {
    return "Chemin refusé hors du dossier de travail : « " + std::string(path) + " ».";
}
// Used for names such as vault.json, .ssh, .git/config or a .key file, found anywhere in the text.
std::string sensitive_refusal(std::string_view path) {
    return "Accès refusé à un fichier sensible ou interne : « " + std::string(path) + " ».";
}
std::string parent_refusal(std::string_view path) {
    return "Remontée de dossier (`..`) refusée dans l'outil bureautique : « " + std::string(path) + " ».";
}
const std::string internal_path_refusal = "Accès refusé au dossier interne d'Tormune.";
// The work folder appears as its resolved native path, so expectations must pass `work` and not a
// linked alias.
std::string outside_refusal(const fsys::path& work, std::string_view path) {
    return "Chemin refusé hors du dossier de travail (" + work.native() + ") : « " + std::string(path) + " ».";
}

// Only the exact string "auto" passes. Unlike the profile parser, no trimming or case folding is
// done.
TEST(SkillInstallMode, OnlyTheAutonomousModeInstalls) {
    const struct {
        std::string_view mode;
        std::optional<std::string> refusal;
    } cases[] = {
        {"auto", std::nullopt}, {"plan", skill_refusal}, {"acceptEdits", skill_refusal},
        {"", skill_refusal},    {"Auto", skill_refusal}, {" auto", skill_refusal},
    };
    for (const auto& c : cases) EXPECT_EQ(check_skill_install_mode(c.mode), c.refusal) << c.mode;
}

// A name is split into words at underscores, hyphens, spaces, and a capital that follows a small
// letter. A run of capitals stays one word, and a digit joins the word before it. Non-ASCII
// letters count as letters. The first word must be a read word, and no word may be an action word.
TEST(ReadOnlyToolName, StartsWithAReadWordAndHoldsNoActionWord) {
    const struct {
        std::string_view tool;
        bool read_only;
    } cases[] = {
        {"get_page", true},
        {"list_files", true},
        {"getPage", true},
        {"listDatabases", true},
        {"GET_PAGE", true},
        {"getHTTPStatus", true},  // a run of capitals stays one word
        {"fetch-url", true},
        {"read", true},
        {"status", true},
        {"whats_new", true},
        {"search2Files", false},  // a digit never starts a word: "search2files"
        {"get2FA", false},
        {"get_and_delete_page", false},
        {"getThenDeletePage", false},
        {"getOpenOrders", false},  // "open" acts
        {"page_get", false},       // starts with a noun
        {"HTTPGet", false},
        {"create_page", false},
        {"send_email", false},
        {"reader", false},
        {"list files and run", false},
        {"", false},
        {"___", false},
        {"get\xC3\xA9page", false},  // "é" is a letter: one word, "getépage"
        {"get\xC3\x89tat", true},    // "getÉtat": a capital after a small letter starts "état"
    };
    for (const auto& c : cases) EXPECT_EQ(is_read_only_tool_name(c.tool), c.read_only) << c.tool;
}

// A real work folder with a file, a folder beside it, links out of it, and
// the user's approval list.
class OfficeGate : public ::testing::Test {
protected:
    // real_path resolves the scratch folder, so `work` is the same real path the gate reports
    // after resolving links.
    void SetUp() override {
        ASSERT_TRUE(fs::create_dirs(data_dir()));
        auto real = real_path(scratch.path());
        ASSERT_TRUE(real) << real.error();
        work = *real / "projet";
        ASSERT_TRUE(fs::create_dirs(work / "sub"));
        ASSERT_TRUE(fs::create_dirs(*real / "dehors"));
        scratch.write("projet/sub/a.docx", "a");
        scratch.write("fichier.txt", "x");
        // The links point into the data folder, outside the project, and from outside back to the
        // project. Each gate case depends on one of them.
        fsys::create_symlink(data_dir(), work / "vers-donnees");
        fsys::create_symlink(*real / "dehors", work / "vers-dehors");
        fsys::create_symlink(work, *real / "lien-projet");
        std::error_code ignored;
        // The approval file is shared across tests, so it is cleared before and after each one.
        // The error is ignored because the file may be absent.
        fsys::remove(allowed_mcp_tools_path(), ignored);
    }
    void TearDown() override {
        std::error_code ignored;
        fsys::remove(allowed_mcp_tools_path(), ignored);
    }
    // The approval list is a JSON array of [server, tool] pairs.
    static void approve(std::string_view pairs) { ASSERT_TRUE(fs::write_file(allowed_mcp_tools_path(), pairs)); }

    test::ScratchDir scratch;
    fsys::path work;
};

struct GateCase {
    std::string_view name;
    std::string mode;
    std::string server;
    std::string tool;
    json::Value arguments;
    std::optional<std::string> refusal;
};

TEST_F(OfficeGate, ModesOpenToolsByTheirNamesAndTheApprovalList) {
    // Two pairs are approved, one for a generic server and one for a document-engine server, so
    // both kinds are covered.
    approve(R"([["notion", "create_page"], ["vorbex", "write_document"]])");
    const json::Value none = json::Value::object();
    // An absolute path outside the work folder. It only matters for servers whose arguments are
    // scanned.
    const json::Value outside_path = {{"path", "/etc/hosts"}};
    // Generic servers: tools that act are refused in plan and acceptEdits and allowed in auto;
    // approved pairs pass after trimming and case folding, and their paths are not scanned.
    // Document-engine servers: acting is refused only in plan unless approved, and paths are
    // checked in every mode, before the mode decides.
    const GateCase cases[] = {
        {"consultation in plan", "plan", "notion", "get_page", none, std::nullopt},
        {"listing in plan", "plan", "notion", "list_databases", none, std::nullopt},
        {"action in plan", "plan", "notion", "delete_page", none, mcp_refusal("notion", "delete_page")},
        {"read word then action", "plan", "notion", "get_and_delete_page", none,
         mcp_refusal("notion", "get_and_delete_page")},
        {"action in acceptEdits", "acceptEdits", "notion", "delete_page", none, mcp_refusal("notion", "delete_page")},
        {"action in auto", "auto", "notion", "delete_page", none, std::nullopt},
        {"approved action in plan", "plan", "notion", "create_page", none, std::nullopt},
        {"approved pair, names trimmed and any case", "plan", " Notion ", "CREATE_PAGE", none, std::nullopt},
        {"approval is for one pair", "plan", "github", "create_page", none, mcp_refusal("github", "create_page")},
        {"other servers' paths are not looked at", "plan", "notion", "get_page", outside_path, std::nullopt},
        {"engine action in plan", "plan", "tabrix", "write_cells", none, office_plan_refusal("tabrix", "write_cells")},
        {"engine consultation in plan", "plan", "tabrix", "read_cells", none, std::nullopt},
        {"approved engine action in plan", "plan", "vorbex", "write_document", none, std::nullopt},
        {"engine action in acceptEdits", "acceptEdits", "Slydel", "create_deck", none, std::nullopt},
        {"engine action in auto", "auto", "pagonis", "merge_pdf", none, std::nullopt},
        {"engine paths checked in acceptEdits", "acceptEdits", "vorbex", "create_document", outside_path,
         outside_refusal(work, "/etc/hosts")},
        {"engine paths checked in auto", "auto", "vorbex", "create_document", outside_path,
         outside_refusal(work, "/etc/hosts")},
        {"engine paths checked before the mode", "plan", "vorbex", "create_document", outside_path,
         outside_refusal(work, "/etc/hosts")},
    };
    for (const GateCase& c : cases)
        EXPECT_EQ(check_office_work_dir(c.mode, work, c.server, c.tool, c.arguments), c.refusal) << c.name;
}

TEST_F(OfficeGate, DocumentEnginesNeedARealWorkFolderOutsideTheSystemData) {
    const json::Value arguments = {{"path", "/etc/hosts"}};  // never looked at: the folder is refused first
    // The folder itself is refused in each case before the arguments are read, so the outside path
    // never shows up in a refusal.
    const struct {
        std::string_view name;
        fsys::path work_dir;
        std::optional<std::string> refusal;
    } cases[] = {
        {"missing folder", work / "absent", missing_refusal("vorbex")},
        {"a file", work / "sub/a.docx", missing_refusal("vorbex")},
        {"the data root", data_root(), internal_work_refusal},
        {"the data folder", data_dir(), internal_work_refusal},
        {"a folder reaching the data folder by a link", work / "vers-donnees", internal_work_refusal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_office_work_dir("auto", c.work_dir, "vorbex", "write", arguments), c.refusal) << c.name;

    // A work folder behind a link is judged, and named, by its real path.
    const fsys::path linked = work.parent_path() / "lien-projet";
    // The linked folder is resolved first, so the refusal names `work`, not lien-projet.
    EXPECT_EQ(check_office_work_dir("auto", linked, "vorbex", "write", {{"path", "/srv/x.docx"}}),
              outside_refusal(work, "/srv/x.docx"));
    // A path written through the same link resolves inside the work folder and passes.
    EXPECT_EQ(check_office_work_dir("auto", linked, "vorbex", "write", {{"path", (linked / "x.docx").native()}}),
              std::nullopt);
}

TEST_F(OfficeGate, DocumentEnginesCannotReachPastTheWorkFolder) {
    const std::string inside = (work / "sub/b.docx").native();
    // deep_12 wraps the object in 11 arrays, for 12 levels in all; deep_40 wraps it in 39 objects,
    // for 40.
    json::Value deep_12 = {{"path", "/etc/hosts"}}, deep_40 = {{"path", "/etc/hosts"}};
    for (int i = 0; i < 11; ++i) deep_12 = json::Value::array({deep_12});
    for (int i = 0; i < 39; ++i) deep_40 = {{"x", deep_40}};

    // Relative names, empty strings and non-strings pass. Under keys that hold paths (path,
    // output, input, file, folder, dest, files, keys ending in _path or _dir, any case), absolute
    // paths must resolve inside the work folder. Under other keys, only text naming something that
    // exists is treated as a path. Home paths, file: addresses, sensitive names, ".." and NUL are
    // refused under any key. The refusal quotes the string as written, object members are scanned
    // in name order, and no depth is skipped.
    const struct {
        std::string_view name;
        json::Value arguments;
        std::optional<std::string> refusal;
    } cases[] = {
        {"relative output under a path key", {{"output", "rapport.docx"}}, std::nullopt},
        {"file name under another key", {{"title", "rapport.docx"}}, std::nullopt},
        {"path key named in capitals", {{"Template_Path", "modeles/a.dotx"}}, std::nullopt},
        {"absolute path inside", {{"path", inside}}, std::nullopt},
        {"existing file inside", {{"input", (work / "sub/a.docx").native()}}, std::nullopt},
        {"spaces around a path", {{"path", "  sub/b.docx \n"}}, std::nullopt},
        {"numbers, booleans, null", {{"count", 3}, {"flag", true}, {"none", nullptr}}, std::nullopt},
        {"plain text that starts with a slash", {{"text", "/absent-folder-xyz"}}, std::nullopt},
        {"empty string", {{"path", ""}}, std::nullopt},
        {"home path under any key", {{"title", "~/notes.txt"}}, address_refusal("~/notes.txt")},
        {"bare tilde under a path key", {{"file", "~"}}, address_refusal("~")},
        {"file address", {{"output", "file:///etc/hosts"}}, address_refusal("file:///etc/hosts")},
        {"file address in capitals", {{"note", "FILE://x"}}, address_refusal("FILE://x")},
        {"vault file under any key", {{"note", "see vault.json"}}, sensitive_refusal("see vault.json")},
        {"ssh folder", {{"x", "/home/u/.ssh/id_rsa"}}, sensitive_refusal("/home/u/.ssh/id_rsa")},
        {"git config", {{"path", "sub/.git/config"}}, sensitive_refusal("sub/.git/config")},
        {"key file", {{"attachment", "server.key"}}, sensitive_refusal("server.key")},
        {"parent step", {{"path", "../secret.docx"}}, parent_refusal("../secret.docx")},
        {"parent step inside", {{"dest", "a/../../x.docx"}}, parent_refusal("a/../../x.docx")},
        {"parent step with a backslash", {{"text", "..\\evil"}}, parent_refusal("..\\evil")},
        {"outside under /Users", {{"path", "/Users/bob/out.docx"}}, outside_refusal(work, "/Users/bob/out.docx")},
        {"outside shown as written", {{"path", " /etc/x "}}, outside_refusal(work, " /etc/x ")},
        {"existing folder under any key", {{"text", "/tmp"}}, outside_refusal(work, "/tmp")},
        {"root under a path key", {{"folder", "/"}}, outside_refusal(work, "/")},
        {"key ending in _dir", {{"output_dir", "/etc"}}, outside_refusal(work, "/etc")},
        {"through a link out", {{"path", "vers-dehors/x.docx"}}, outside_refusal(work, "vers-dehors/x.docx")},
        {"NUL in a path", {{"path", std::string("a\0b.docx", 8)}}, nul_refusal},
        {"second element of a list", {{"files", {"a.docx", "/etc/x"}}}, outside_refusal(work, "/etc/x")},
        {"members in name order",
         {{"b", {{"path", "/etc/b"}}}, {"a", {{"path", "/etc/a"}}}},
         outside_refusal(work, "/etc/a")},
        {"a string at depth 12", deep_12, outside_refusal(work, "/etc/hosts")},
        {"a string at depth 40", deep_40, outside_refusal(work, "/etc/hosts")},  // no depth hides a path
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_office_work_dir("acceptEdits", work, "vorbex", "write_document", c.arguments), c.refusal)
            << c.name;
}

TEST_F(OfficeGate, PathsIntoTheSystemDataAreRefusedAsInternal) {
    // A work folder that holds the data root, as a home folder would.
    auto real_root = real_path(data_root());
    ASSERT_TRUE(real_root) << real_root.error();
    // The work folder is the parent of the data root, so the data folder lies inside it and the
    // outside check alone cannot refuse it.
    const fsys::path holder = real_root->parent_path();
    const fsys::path root_name = real_root->filename();
    ASSERT_TRUE(fs::create_dirs(*real_root / "espace"));
    std::error_code ignored;
    // The data root persists between runs, and create_symlink throws if the link already exists,
    // so any earlier link is removed first.
    fsys::remove(*real_root / "espace/vers-donnees", ignored);
    fsys::create_symlink(data_dir(), *real_root / "espace/vers-donnees");

    // Paths into the data root or the data folder, including through a link, get the internal
    // refusal. The project folder next to them stays allowed.
    const struct {
        std::string_view name;
        json::Value arguments;
        std::optional<std::string> refusal;
    } cases[] = {
        {"the data folder", {{"path", (data_dir() / "x.json").native()}}, internal_path_refusal},
        {"the data root", {{"dir", real_root->native()}}, internal_path_refusal},
        {"through a link to the data folder",
         {{"path", (root_name / "espace/vers-donnees/x.json").native()}},
         internal_path_refusal},
        {"the default project folder", {{"path", (root_name / "espace/rapport.docx").native()}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_office_work_dir("auto", holder, "vorbex", "write_document", c.arguments), c.refusal) << c.name;
}

TEST_F(OfficeGate, PathArgumentsAreJudgedByTheirKeyOrTheirOwnText) {
    const json::Value list = {"a.docx", "b.docx"};
    // Under a key that holds paths, each list element is checked as a path, and relative names
    // pass.
    EXPECT_EQ(check_tool_path_arguments(work, "paths", list), std::nullopt);
    EXPECT_EQ(check_tool_path_arguments(work, "paths", json::Value{"/srv/a.docx"}),
              outside_refusal(work, "/srv/a.docx"));
    // "body" is not a key that holds paths, so the absolute string is not treated as a path.
    EXPECT_EQ(check_tool_path_arguments(work, "body", json::Value{"/srv/a.docx"}), std::nullopt);
    // With no key, a string is judged by its own text alone, like strings under other non-path
    // keys in the gate cases.
    EXPECT_EQ(check_tool_path_arguments(work, std::nullopt, json::Value("/srv/a.docx")), std::nullopt);
    EXPECT_EQ(check_tool_path_arguments(work, std::nullopt, json::Value("/home/a.docx")),
              outside_refusal(work, "/home/a.docx"));
}

}  // namespace
}  // namespace brisken
