/*
 * Checks describe_tool_call, which turns a tool name and its JSON arguments into a French activity
 * label "Outil : name (detail)". Each Case row pairs a tool, its arguments as JSON text, and the
 * expected label. expect_labels parses and compares every row. The tests cover the detail chosen
 * for each tool, the fallbacks when an argument is missing, empty or of the wrong type, the
 * counting of an organize plan, arguments that are not an object, and names with no special
 * handling.
 */
#include "engine/activity_labels.h"

#include <gtest/gtest.h>

namespace brisken {
namespace {

struct Case {
    std::string_view tool;
    std::string_view args;  // JSON text
    std::string_view label;
};

// Each row's args text is parsed with json::Value::parse, so every table entry must be valid JSON.
void expect_labels(std::span<const Case> cases) {
    for (const Case& c : cases) {
        const json::Value args = json::Value::parse(c.args);
        EXPECT_EQ(describe_tool_call(c.tool, args), c.label) << c.tool << " " << c.args;
    }
}

TEST(DescribeToolCall, shows_the_most_telling_argument_of_each_tool) {
    // Some tools show no parentheses at all (mail_accounts, desktop_apps). Others show a fixed
    // word when the argument is absent ("requête", "fichier"). read_file shows its path untrimmed.
    // update_plan counts a "steps" array, and a non-array counts as 0. mail_read needs a string
    // id, else "?". An empty install_url falls back to the skill name. In desktop_find a present
    // "text", even empty, is shown instead of "role".
    const Case cases[] = {
        {"duel", R"({"question": "prix ?"})", "Outil : duel (deux modèles répondent)"},
        {"run_python", R"J({"script": "print(1)"})J", "Outil : run_python (Sandbox Python 3)"},
        {"github_status", "{}", "Outil : github_status (état du dépôt GitHub)"},
        {"mail_accounts", "{}", "Outil : mail_accounts"},
        {"desktop_apps", "{}", "Outil : desktop_apps"},
        {"fetch_url", R"({"url": "https://exemple.fr"})", "Outil : fetch_url (https://exemple.fr)"},
        {"open_in_browser", "{}", "Outil : open_in_browser (url)"},
        {"web_search", R"({"query": "prix m2 Lyon"})", "Outil : web_search (prix m2 Lyon)"},
        {"web_search", "{}", "Outil : web_search (requête)"},
        {"search_files", "{}", "Outil : search_files (recherche)"},
        {"recall_memory", "{}", "Outil : recall_memory (tout)"},
        {"remember_fact", "{}", "Outil : remember_fact (mémoire)"},
        {"read_file", R"({"path": "  notes/a.md\n"})", "Outil : read_file (  notes/a.md\n)"},
        {"edit_file", "{}", "Outil : edit_file (fichier)"},
        {"write_file", R"({"path": "out.md"})", "Outil : write_file (out.md)"},
        {"read_document", "{}", "Outil : read_document (document)"},
        {"verify_office_deliverable", "{}", "Outil : verify_office_deliverable (document)"},
        {"review_deliverable", "{}", "Outil : review_deliverable (livrable)"},
        {"export_deliverable", R"({"filename": "rapport.docx"})", "Outil : export_deliverable (rapport.docx)"},
        {"export_deliverable", "{}", "Outil : export_deliverable (livrable)"},
        {"create_slides_or_dashboard", "{}", "Outil : create_slides_or_dashboard (slides.html)"},
        {"create_folder", R"({"path": "docs"})", "Outil : create_folder (docs)"},
        {"trash_path", "{}", "Outil : trash_path (élément)"},
        {"move_path", R"({"from": "a.md", "to": "b/a.md"})", "Outil : move_path (a.md → b/a.md)"},
        {"copy_path", R"({"from": "a.md"})", "Outil : copy_path (a.md → ?)"},
        {"run_command", "{}", "Outil : run_command (commande)"},
        {"mission_state", "{}", "Outil : mission_state (get)"},
        {"update_plan", R"({"steps": [{}, {}, {}]})", "Outil : update_plan (3 étapes)"},
        {"update_plan", R"({"steps": "trois"})", "Outil : update_plan (0 étapes)"},
        {"spawn_subagent", "{}", "Outil : spawn_subagent (sous-agent)"},
        {"spawn_parallel_subagents", R"({"agents": [1, 2]})",
         "Outil : spawn_parallel_subagents (2 agents en parallèle)"},
        {"create_skill", "{}", "Outil : create_skill (skill)"},
        {"use_skill", R"({"install_url": "https://git.example/skill", "skill": "pdf"})",
         "Outil : use_skill (installation depuis https://git.example/skill)"},
        {"use_skill", R"({"install_url": "", "skill": "pdf"})", "Outil : use_skill (pdf)"},
        {"use_skill", "{}", "Outil : use_skill (list)"},
        {"design_system", "{}", "Outil : design_system (catalogue)"},
        {"list_mcp_tools", "{}", "Outil : list_mcp_tools (tous les serveurs MCP)"},
        {"call_mcp_tool", R"({"server": "vorbex"})", "Outil : call_mcp_tool (vorbex → outil)"},
        {"call_mcp_tool", "{}", "Outil : call_mcp_tool (mcp → outil)"},
        {"http_request", R"({"url": "https://api.example"})", "Outil : http_request (GET https://api.example)"},
        {"http_request", R"({"method": "POST"})", "Outil : http_request (POST url)"},
        {"publish_site", "{}", "Outil : publish_site (page)"},
        {"screenshot_page", "{}", "Outil : screenshot_page (page)"},
        {"github_prepare_pr", "{}", "Outil : github_prepare_pr (Pull Request)"},
        {"mail_read", R"({"id": "42"})", "Outil : mail_read (e-mail 42)"},
        {"mail_read", R"({"id": 42})", "Outil : mail_read (e-mail ?)"},
        {"mail_attachments", "{}", "Outil : mail_attachments (list · ?)"},
        {"mail_organize", "{}", "Outil : mail_organize (?)"},
        {"desktop_find", R"({"app": "Finder", "role": "button"})", "Outil : desktop_find (Finder · button)"},
        {"desktop_find", R"({"app": "Finder", "text": "", "role": "button"})", "Outil : desktop_find (Finder · )"},
        {"desktop_snapshot", "{}", "Outil : desktop_snapshot (?)"},
    };
    expect_labels(cases);
}

TEST(DescribeToolCall, follows_the_fallbacks_of_each_row) {
    // The string is 200 bytes but 199 characters. Keeping 48 characters takes "é" (2 bytes) plus
    // 47 "f", i.e. fact.substr(0, 49). A byte cut at 48 would give a different label.
    std::string fact(200, 'f');
    fact.replace(0, 2, "é");  // a two-byte character at the front: the cut counts characters
    const json::Value fact_args = {{"fact", fact}};
    EXPECT_EQ(describe_tool_call("remember_fact", fact_args), "Outil : remember_fact (" + fact.substr(0, 48 + 1) + ")");

    // For read_file, a number or null path counts as absent. mail_list prefers a non-empty query,
    // then a present mailbox even if empty, then "boîte de réception". mail_draft prefers subject,
    // then "to", then "réponse". find_duplicates drops the parentheses for a blank path but keeps
    // a non-blank one untrimmed. desktop_act shows the action, or "?" without one, then the ref,
    // else the app, else nothing.
    const Case cases[] = {
        {"read_file", "{}", "Outil : read_file (fichier)"},
        {"read_file", R"({"path": 7})", "Outil : read_file (fichier)"},
        {"read_file", R"({"path": null})", "Outil : read_file (fichier)"},
        {"mail_list", R"({"query": "", "mailbox": "Archive"})", "Outil : mail_list (Archive)"},
        {"mail_list", R"({"query": "facture", "mailbox": "Archive"})", "Outil : mail_list (facture)"},
        {"mail_list", R"({"query": ""})", "Outil : mail_list (boîte de réception)"},
        {"mail_list", R"({"query": "", "mailbox": ""})", "Outil : mail_list ()"},
        {"mail_draft", R"({"subject": ""})", "Outil : mail_draft (réponse)"},
        {"mail_draft", R"({"subject": "", "to": "a@b.fr"})", "Outil : mail_draft (a@b.fr)"},
        {"mail_draft", R"({"subject": "Devis", "to": "a@b.fr"})", "Outil : mail_draft (Devis)"},
        {"find_duplicates", R"({"path": "   "})", "Outil : find_duplicates"},
        {"find_duplicates", "{}", "Outil : find_duplicates"},
        {"find_duplicates", R"({"path": " photos "})", "Outil : find_duplicates ( photos )"},
        {"desktop_act", R"({"action": "click"})", "Outil : desktop_act (click )"},
        {"desktop_act", R"({"action": "click", "ref": "@e3", "app": "Mail"})", "Outil : desktop_act (click @e3)"},
        {"desktop_act", R"({"app": "Mail"})", "Outil : desktop_act (? Mail)"},
    };
    expect_labels(cases);
}

TEST(DescribeToolCall, counts_the_moves_of_an_organize_plan) {
    // A plan, as an array or as a string holding a JSON array, counts only if every entry has
    // string "from" and "to". One bad entry makes the whole count 0, and an object plan counts 0.
    // Only dry_run set to the boolean true renames the label to "organize_plan"; the string "true"
    // does not.
    const Case cases[] = {
        {"organize_files", R"({"plan": [{"from": "a", "to": "b"}, {"from": "c", "to": "d", "why": 1}]})",
         "Outil : organize_files (2)"},
        {"organize_files", R"({"plan": "[{\"from\": \"a\", \"to\": \"b\"}]", "dry_run": false})",
         "Outil : organize_files (1)"},
        {"organize_files", R"({"plan": [{"from": "a", "to": "b"}], "dry_run": true})", "Outil : organize_plan (1)"},
        {"organize_files", R"({"plan": "pas un plan", "dry_run": true})", "Outil : organize_plan (0)"},
        {"organize_files", R"({"plan": [{"from": "a", "to": "b"}, {"from": "c"}]})", "Outil : organize_files (0)"},
        {"organize_files", R"({"plan": [{"from": 1, "to": "b"}]})", "Outil : organize_files (0)"},
        {"organize_files", R"({"plan": {"from": "a", "to": "b"}})", "Outil : organize_files (0)"},
        {"organize_files", R"({"plan": "{\"from\": \"a\", \"to\": \"b\"}"})", "Outil : organize_files (0)"},
        {"organize_files", R"({"plan": [], "dry_run": "true"})", "Outil : organize_files (0)"},
        {"organize_files", "{}", "Outil : organize_files (0)"},
    };
    expect_labels(cases);
}

TEST(DescribeToolCall, gives_defaults_when_the_arguments_are_not_an_object) {
    // A string, an array and null are all treated like an object with no members, so every tool
    // falls back to its default detail.
    for (const json::Value& args : {json::Value("a.md"), json::Value::array({"a.md"}), json::Value(nullptr)}) {
        EXPECT_EQ(describe_tool_call("read_file", args), "Outil : read_file (fichier)");
        EXPECT_EQ(describe_tool_call("move_path", args), "Outil : move_path (? → ?)");
        EXPECT_EQ(describe_tool_call("update_plan", args), "Outil : update_plan (0 étapes)");
        EXPECT_EQ(describe_tool_call("desktop_find", args), "Outil : desktop_find (? · )");
    }
}

TEST(DescribeToolCall, names_any_other_tool_plainly) {
    // "Read_File" differs from "read_file" only in case and still gets no detail, so names must
    // match exactly. An empty name gives just "Outil : ".
    for (std::string_view tool : {"list_files", "mcp__vorbex__render", "Read_File", ""})
        EXPECT_EQ(describe_tool_call(tool, json::Value::object()), "Outil : " + std::string(tool));
}

}  // namespace
}  // namespace brisken
