/*
 * Tests how a model's free-form reply becomes an agent proposal, how the request's prompts are
 * built, and propose_agent end to end. read_agent_proposal is checked against the small
 * installed() catalogue of one skill and two agents, which decides which skill and team names
 * survive. The prompt tests pin the exact line layout and check that the studio catalogue matches
 * ASSIGNABLE_TOOLS. The ProposeAgent fixture points the built-in base URL at a local server and
 * sets a test key, so each test can count and inspect the completions requests.
 */
#include "engine/agent_proposal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/agent_tools.h"
#include "chat/curl_request.h"
#include "support/private_data_root.h"
#include "platform/text.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

using test::HttpServer;
using test::Reply;
using test::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Installed catalogue: skill and team names in a reply are kept only if they appear here.
ProposalContext installed() {
    ProposalContext context;
    context.skills = {{"devis-btp", "Chiffrage de devis du bâtiment"}};
    context.agents = {{"relances", "Relances clients"}, {"veille", "Veille concurrentielle"}};
    return context;
}

// Fails the current test on a parse error but still returns a default proposal, so the caller's
// checks can run.
AgentProposal read(std::string_view reply, const AgentBrief& brief = {}) {
    auto proposal = read_agent_proposal(reply, brief, installed());
    EXPECT_TRUE(proposal) << (proposal ? "" : proposal.error());
    return proposal.value_or(AgentProposal{});
}

TEST(ReadAgentProposal, takes_the_object_between_the_first_and_last_brace) {
    // The JSON object is taken from the first to the last brace, ignoring the fence and prose
    // around it, and the name is trimmed.
    const AgentProposal wrapped =
        read("Voici l'agent :\n```json\n{\"name\": \"  Tri des devis  \", \"mode\": \"plan\"}\n```\nBonne journée");
    EXPECT_EQ(wrapped.agent.name, "Tri des devis");

    struct Failure {
        std::string_view reply;
        std::string_view error;
    };
    // A reply with no brace gets the "no agent proposed" message. Braces that are reversed,
    // unclosed or hold invalid JSON get the "unreadable" message.
    const Failure failures[] = {
        {"", "Le modèle n'a pas proposé d'agent : reformulez la description."},
        {"Je ne peux pas.", "Le modèle n'a pas proposé d'agent : reformulez la description."},
        {"} puis {", "Proposition d'agent illisible : réessayez."},
        {"{\"name\": \"x\"", "Proposition d'agent illisible : réessayez."},
        {"{\"name\": } ", "Proposition d'agent illisible : réessayez."},
    };
    for (const Failure& f : failures) {
        auto proposal = read_agent_proposal(f.reply, {}, installed());
        ASSERT_FALSE(proposal) << f.reply;
        EXPECT_EQ(proposal.error(), f.error);
    }
}

TEST(ReadAgentProposal, repairs_every_field_of_a_messy_reply) {
    AgentBrief brief;
    brief.sector = "  Bâtiment  ";
    brief.folder = " /Users/léa/Devis ";
    const AgentProposal proposal = read(R"({
        "name": 12,
        "mode": "Auto",
        "rounds": "5",
        "description": "  Classe les devis  ",
        "mission": "  Tu tries les devis.  ",
        "tools": ["read_file", " list_files ", "rm_rf", 7, "read_file"],
        "skills": ["devis-btp", "inconnu"],
        "team": ["veille", "fantome"],
        "sector": "   ",
        "folder": "/ailleurs",
        "mail_account": "  compta@exemple.fr ",
        "quick_actions": ["Trier", "", "Relancer", 3, "Archiver", "Exporter", "Cinquième"],
        "questions": ["Quel seuil ?", " ", "Quel format ?", "Quelle devise ?", "De trop ?"],
        "skill_draft": {"name": "Règles devis", "instructions": "  Toujours en HT.  "},
        "id": "pirate",
        "model": "vendor/pirate"
    })",
                                        brief);
    const AgentSpec& agent = proposal.agent;
    // A non-string name falls back to the default name.
    EXPECT_EQ(agent.name, "Nouvel agent");
    // "Auto" in capitals is not recognized, so the mode falls back to plan.
    EXPECT_EQ(agent.mode, "plan");
    // Rounds given as a string are not read as a number, so the default of 8 applies.
    EXPECT_EQ(agent.rounds, 8u);
    EXPECT_EQ(agent.description, "Classe les devis");
    EXPECT_EQ(agent.mission, "Tu tries les devis.");
    // Unknown and non-string tools are dropped and names are trimmed, but the duplicate read_file
    // is kept.
    EXPECT_THAT(agent.tools, ElementsAre("read_file", "list_files", "read_file"));
    // Skills and team members missing from the installed catalogue are dropped.
    EXPECT_THAT(agent.skills, ElementsAre("devis-btp"));
    EXPECT_THAT(agent.team, ElementsAre("veille"));
    // The reply's blank sector falls back to the brief's trimmed sector.
    EXPECT_EQ(agent.sector, "Bâtiment");
    // The brief's folder wins over the folder the reply proposes.
    EXPECT_EQ(agent.folder, "/Users/léa/Devis");
    EXPECT_EQ(agent.mail_account, "compta@exemple.fr");
    // Blank and non-string quick actions are dropped and at most four are kept.
    EXPECT_THAT(agent.quick_actions, ElementsAre("Trier", "Relancer", "Archiver", "Exporter"));
    // Blank questions are dropped and at most three are kept.
    EXPECT_THAT(proposal.questions, ElementsAre("Quel seuil ?", "Quel format ?", "Quelle devise ?"));
    ASSERT_TRUE(proposal.skill_draft);
    // A draft without a description gets a default one, and its instructions are trimmed.
    EXPECT_EQ(*proposal.skill_draft,
              (SkillDraft{"Règles devis", "Règles métier spécifiques de l'agent.", "Toujours en HT."}));
    // id and model are never taken from the reply.
    EXPECT_EQ(agent.id, "");
    EXPECT_EQ(agent.model, "");
}

TEST(ReadAgentProposal, bounds_modes_and_rounds) {
    struct Case {
        std::string_view reply;
        std::string_view mode;
        std::uint32_t rounds;
    };
    // "auto" is lowered to acceptEdits and rounds are clamped to 1..15. A mode written in the
    // wrong case or not a string becomes plan, and non-integer or negative rounds become 8. A
    // missing mode defaults to plan while valid rounds are kept.
    const Case cases[] = {
        {R"({"mode": "auto", "rounds": 0})", "acceptEdits", 1},
        {R"({"mode": "acceptEdits", "rounds": 40})", "acceptEdits", 15},
        {R"({"mode": "AcceptEdits", "rounds": 2.5})", "plan", 8},
        {R"({"mode": 1, "rounds": -3})", "plan", 8},
        {R"({"rounds": 12})", "plan", 12},
    };
    for (const Case& c : cases) {
        const AgentProposal proposal = read(c.reply);
        EXPECT_EQ(proposal.agent.mode, c.mode) << c.reply;
        EXPECT_EQ(proposal.agent.rounds, c.rounds) << c.reply;
    }
}

TEST(ReadAgentProposal, cuts_texts_in_characters) {
    std::string long_name;
    // Seventy two-byte characters, so a cut counted in bytes would fall elsewhere than a cut
    // counted in characters.
    for (int i = 0; i < 70; ++i) long_name += "é";
    const AgentProposal proposal = read(R"({"name": ")" + long_name + R"(", "sector": ")" + long_name + R"("})");
    // Cut to 60 characters, not bytes, so the result stays valid UTF-8.
    EXPECT_EQ(text::count_chars(proposal.agent.name), 60u);
    EXPECT_EQ(text::count_chars(proposal.agent.sector), 60u);
    EXPECT_TRUE(text::is_valid_utf8(proposal.agent.name));
}

TEST(ReadAgentProposal, a_skill_draft_needs_a_name_and_instructions) {
    // A draft is kept only with a non-blank name and non-blank instructions, and a null draft
    // counts as absent.
    EXPECT_FALSE(read(R"({"skill_draft": {"name": "x", "instructions": "   "}})").skill_draft);
    EXPECT_FALSE(read(R"({"skill_draft": {"instructions": "Règles"}})").skill_draft);
    EXPECT_FALSE(read(R"({"skill_draft": null})").skill_draft);
    const auto draft =
        read(R"({"skill_draft": {"name": "x", "description": " Tarifs ", "instructions": "y"}})").skill_draft;
    ASSERT_TRUE(draft);
    // The draft description is trimmed.
    EXPECT_EQ(draft->description, "Tarifs");
}

TEST(ReadAgentProposal, a_mailbox_widens_a_chosen_tool_list_with_the_mail_tools) {
    AgentBrief brief;
    brief.mail_account = "compta";
    // With a mailbox in the brief, a non-empty tool list gets the five mail tools appended after
    // the chosen tools.
    EXPECT_THAT(read(R"({"tools": ["read_file", "list_files"]})", brief).agent.tools,
                ElementsAre("read_file", "list_files", "mail_accounts", "mail_list", "mail_read", "mail_attachments",
                            "mail_draft"));
    // An empty tool list stays empty and is not widened.
    EXPECT_TRUE(read(R"({"tools": []})", brief).agent.tools.empty());
    // The brief's mail account overrides the account proposed in the reply.
    EXPECT_EQ(read(R"({"mail_account": "autre"})", brief).agent.mail_account, "compta");
}

TEST(AgentProposalPrompt, lists_the_catalogue_the_skills_and_the_agents) {
    const std::string prompt = agent_proposal_system_prompt(installed());
    // Splits on '\n' and always appends the last piece, so a trailing empty line would still be
    // counted.
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t end; (end = prompt.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(prompt.substr(start, end - start));
        out.push_back(prompt.substr(start));
        return out;
    }();
    // The prompt has exactly 18 lines; the indexes below depend on that layout.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[3],
              R"(- sector (activité/métier court, ex. "Immobilier", "Bâtiment", "Sourcing", "Restauration"))");
    // A blank line separates the instructions from the three catalogue lines.
    EXPECT_EQ(lines[14], "");
    EXPECT_THAT(lines[15],
                HasSubstr("Outils disponibles : web_search (Rechercher sur le web), fetch_url (Lire une page "
                          "web (SEO / GEO)), "));
    EXPECT_THAT(lines[15], ::testing::EndsWith("run_command (Commandes terminal (mode Autonome))."));
    EXPECT_EQ(lines[16], "Skills installés : devis-btp (Chiffrage de devis du bâtiment).");
    EXPECT_EQ(lines[17], "Agents existants : relances (Relances clients), veille (Veille concurrentielle).");

    const std::string empty = agent_proposal_system_prompt({});
    // With nothing installed, both lists read "aucun".
    EXPECT_THAT(empty, HasSubstr("\nSkills installés : aucun.\nAgents existants : aucun."));
}

TEST(AgentProposalPrompt, the_studio_catalogue_offers_exactly_the_assignable_tools) {
    std::vector<std::string> catalogue;
    for (const StudioTool& tool : studio_tool_catalog) catalogue.emplace_back(tool.name);
    std::vector<std::string> assignable(ASSIGNABLE_TOOLS.begin(), ASSIGNABLE_TOOLS.end());
    // Both lists are sorted so that only the set of names is compared, not their order.
    std::ranges::sort(catalogue);
    std::ranges::sort(assignable);
    EXPECT_EQ(catalogue, assignable);
}

TEST(AgentProposalMessage, carries_the_brief_and_at_most_four_examples) {
    AgentBrief brief;
    brief.need = "  trier mes devis  ";
    brief.rules = "Seuil 500 €";
    brief.clarifications = " HT uniquement ";
    // Five examples of 5000 characters each, one more than the message takes.
    for (int i = 1; i <= 5; ++i) brief.examples.push_back({fmt::format("devis{}.txt", i), std::string(5000, 'a')});
    const std::string message = agent_proposal_user_message(brief);
    // A missing sector is written as "not specified", the need is trimmed, and the rules follow on
    // their own line.
    EXPECT_TRUE(
        message.starts_with("Activité / métier : Non précisé (à déduire)\nBesoin principal : trier mes devis\n"
                            "Règles, seuils et habitudes métier :\nSeuil 500 €\n\nExemples de documents réels"));
    // Each example is cut to 4500 characters and framed by start and end markers.
    EXPECT_THAT(message, HasSubstr("\n--- Exemple : devis4.txt ---\n" + std::string(4500, 'a') + "\n--- fin ---"));
    // The fifth example is left out entirely.
    EXPECT_THAT(message, ::testing::Not(HasSubstr("devis5.txt")));
    // Trimmed clarifications close the message.
    EXPECT_TRUE(message.ends_with("\n\nPrécisions apportées par l'utilisateur :\nHT uniquement"));
}

class ProposeAgent : public ::testing::Test {
protected:
    HttpServer server;
    // Declared after server, so the server exists when its URL is read.
    testing::ScopedBuiltinBaseUrl base{server.url("/api/v1")};
    ScopedEnv key{"OPENROUTER_API_KEY", "sk-test"};
    ScopedEnv vault_only{"BRISKEN_USE_VAULT", "1"};

    // Builds a completions body with one assistant choice holding the given content, plus usage
    // figures.
    static json::Value reply_with(std::string content) {
        return {
            {"choices", json::Value::array({{{"message", {{"role", "assistant"}, {"content", std::move(content)}}}}})},
            {"usage", {{"total_tokens", 300}, {"cost", 0.001}}}};
    }
};

TEST_F(ProposeAgent, sends_one_json_mode_request_and_repairs_the_reply) {
    server.on("POST", "/api/v1/chat/completions",
              Reply::json(200, reply_with("Bien sûr !\n{\"name\": \"Trieur\", \"mode\": \"auto\", \"tools\": "
                                          "[\"read_file\", \"shell\"], \"rounds\": 99}\nVoilà.")));
    AgentBrief brief;
    brief.need = "trier mes devis et factures";
    auto proposal = propose_agent(brief);
    ASSERT_TRUE(proposal) << proposal.error();
    EXPECT_EQ(proposal->agent.name, "Trieur");
    // "auto" becomes acceptEdits and 99 rounds become 15, as in read_agent_proposal.
    EXPECT_EQ(proposal->agent.mode, "acceptEdits");
    EXPECT_THAT(proposal->agent.tools, ElementsAre("read_file"));
    EXPECT_EQ(proposal->agent.rounds, 15u);

    // Exactly one request is sent; there is no retry or second pass.
    ASSERT_EQ(server.request_count(), 1u);
    const json::Value body = server.requests()[0].json_body();
    EXPECT_EQ(body["model"], "anthropic/claude-haiku-5.5");
    // The request asks for a JSON object response and caps the reply at 4096 tokens.
    EXPECT_EQ(body["response_format"], (json::Value{{"type", "json_object"}}));
    EXPECT_EQ(body["max_tokens"], 4096);
    // The second message is the user brief; with only the need set, it has just two lines.
    EXPECT_EQ(body["messages"][1]["content"],
              "Activité / métier : Non précisé (à déduire)\nBesoin principal : trier "
              "mes devis et factures");
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer sk-test");
}

TEST_F(ProposeAgent, refuses_a_short_need_before_any_request) {
    AgentBrief brief;
    // "trier 1" is seven characters after trimming, which is under the minimum of eight.
    brief.need = "  trier 1  ";  // seven characters
    auto proposal = propose_agent(brief);
    ASSERT_FALSE(proposal);
    EXPECT_EQ(proposal.error(),
              "Décrivez ce que l'agent doit faire (ex. « trier mes devis et factures et préparer les relances »).");
    // The check runs before any network request.
    EXPECT_EQ(server.request_count(), 0u);

    // "{}" is a valid proposal, so the eight-character need succeeds once a reply is queued.
    server.on("POST", "/api/v1/chat/completions", Reply::json(200, reply_with("{}")));
    brief.need = " trier 12 ";  // eight
    EXPECT_TRUE(propose_agent(brief));
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(ProposeAgent, needs_a_key_and_passes_request_errors_on) {
    AgentBrief brief;
    brief.need = "trier mes devis";
    {
        // Removes the key for this block only, to check the missing-key message.
        ScopedEnv no_key("OPENROUTER_API_KEY", nullptr);
        auto proposal = propose_agent(brief);
        ASSERT_FALSE(proposal);
        EXPECT_EQ(proposal.error(), "Clé OpenRouter requise : ajoutez-la dans Réglages.");
    }
    server.on("POST", "/api/v1/chat/completions", test::Reply::json(401, {{"error", {{"message", "bad key"}}}}));
    auto proposal = propose_agent(brief);
    ASSERT_FALSE(proposal);
    // A failed request's error is passed on and includes the HTTP status.
    EXPECT_THAT(proposal.error(), HasSubstr("(401)"));
}

}  // namespace
}  // namespace brisken
