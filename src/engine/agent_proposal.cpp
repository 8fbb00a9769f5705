/*
 * Turns a user's plain description of a job into a proposed agent by asking a model to design one
 * and then cleaning its JSON reply. propose_agent checks the need and finds the OpenRouter key. It
 * then builds a system prompt from the tool catalog and the installed skills and user agents, adds
 * a user message from the brief, and sends one JSON-mode request with retries. read_agent_proposal
 * cuts the reply to its outermost braces and parses it. It copies each field with trimming, length
 * limits and clamps, and filters it against the assignable tools and the installed lists.
 */
#include "engine/agent_proposal.h"

#include <algorithm>

#include <fmt/format.h>

#include "agents/agent_store.h"
#include "agents/agent_tools.h"
#include "chat/curl_request.h"
#include "extensions/catalog_provider.h"
#include "platform/json.h"
#include "platform/text.h"
#include "safety/vault.h"

namespace brisken {

// This list is only what the model is shown, as "name (label)" in the system prompt. Proposed
// tools are kept by is_assignable_tool, not by membership here. The array bound equals the count
// of initializers, so adding a tool means raising it too; otherwise a default-built entry would be
// listed.
const std::array<StudioTool, 43> studio_tool_catalog = {{
    {"web_search", "Rechercher sur le web", "Web"},
    {"fetch_url", "Lire une page web (SEO / GEO)", "Web"},
    {"firecrawl_search", "Recherche web avancée (Firecrawl)", "Web"},
    {"firecrawl_scrape", "Extraire une page (Firecrawl)", "Web"},
    {"http_request", "Appeler une API", "Web"},
    {"open_in_browser", "Ouvrir dans le navigateur", "Web"},
    {"list_files", "Lister les fichiers du projet", "Fichiers"},
    {"read_file", "Lire un fichier", "Fichiers"},
    {"search_files", "Chercher dans les fichiers", "Fichiers"},
    {"read_document", "Lire PDF / Word / Excel", "Fichiers"},
    {"write_file", "Créer ou remplacer un fichier", "Fichiers"},
    {"edit_file", "Modifier un fichier", "Fichiers"},
    {"create_folder", "Créer un dossier", "Fichiers"},
    {"move_path", "Renommer ou déplacer (annulable)", "Fichiers"},
    {"copy_path", "Copier un fichier ou un dossier", "Fichiers"},
    {"trash_path", "Mettre à la corbeille (restaurable)", "Fichiers"},
    {"organize_files", "Ranger tout un dossier d'un coup (vérifié, annulable)", "Fichiers"},
    {"find_duplicates", "Repérer les doublons", "Fichiers"},
    {"export_deliverable", "Produire un livrable (rapport, CSV…)", "Livrables"},
    {"publish_site", "Préparer la mise en ligne (confirmation utilisateur)", "Livrables"},
    {"github_status", "Voir l'état GitHub du dossier actif", "Livrables"},
    {"github_prepare_pr", "Préparer une Pull Request GitHub (validation utilisateur)", "Livrables"},
    {"review_deliverable", "Faire relire par un autre modèle", "Livrables"},
    {"verify_office_deliverable", "Vérifier un document Word/Excel/PowerPoint/PDF (chiffres & SHA-256)", "Livrables"},
    {"mission_state", "Source de vérité unique & contrat de vérification multi-fichiers", "Livrables"},
    {"duel", "Faire répondre deux modèles (chiffres)", "Livrables"},
    {"create_slides_or_dashboard", "Slides et tableaux de bord", "Livrables"},
    {"design_system", "Styles de livrables", "Livrables"},
    {"run_python", "Calculs Python (bac à sable)", "Données"},
    {"remember_fact", "Mémoriser un fait", "Mémoire"},
    {"recall_memory", "Consulter la mémoire", "Mémoire"},
    {"use_skill", "Utiliser un skill", "Extensions"},
    {"list_mcp_tools", "Lister les outils MCP", "Extensions"},
    {"call_mcp_tool", "Appeler un outil MCP", "Extensions"},
    {"mail_accounts", "Comptes e-mail", "Messagerie"},
    {"mail_list", "Lister les e-mails", "Messagerie"},
    {"mail_read", "Lire un e-mail", "Messagerie"},
    {"mail_attachments", "Lire / enregistrer les pièces jointes", "Messagerie"},
    {"mail_draft", "Préparer un brouillon", "Messagerie"},
    {"desktop_apps", "Voir les apps ouvertes", "Ordinateur"},
    {"desktop_snapshot", "Lire l'écran d'une app", "Ordinateur"},
    {"desktop_find", "Trouver un élément dans une app", "Ordinateur"},
    {"run_command", "Commandes terminal (mode Autonome)", "Avancé"},
}};

namespace {

// These are character limits applied to the model's fields through cut and trimmed_cut.
// need_min_chars is checked against the trimmed need before anything is sent.
constexpr std::size_t need_min_chars = 8;
constexpr std::size_t name_chars = 60;
constexpr std::size_t description_chars = 200;
constexpr std::size_t mission_chars = 8000;
constexpr std::size_t sector_chars = 60;
constexpr std::size_t skill_name_chars = 80;
constexpr std::size_t skill_description_chars = 200;
constexpr std::size_t skill_instructions_chars = 8000;
constexpr std::size_t skill_summary_chars = 80;
constexpr std::size_t quick_actions_kept = 4;
constexpr std::size_t questions_kept = 3;
// A rounds value that is absent, not an integer or negative becomes rounds_default. Any other
// value is clamped to 1..rounds_most, which is wider than the 4 to 12 the prompt asks for.
constexpr std::uint64_t rounds_default = 8;
constexpr std::uint64_t rounds_most = 15;

constexpr std::string_view need_error =
    "Décrivez ce que l'agent doit faire (ex. « trier mes devis et factures et préparer les relances »).";
constexpr std::string_view no_agent_error = "Le modèle n'a pas proposé d'agent : reformulez la description.";
constexpr std::string_view unreadable_error = "Proposition d'agent illisible : réessayez.";

// trimmed_cut trims before cutting, so leading or trailing spaces never use up part of the limit.
std::string cut(std::string_view text, std::size_t chars) { return std::string(text::cut_chars(text, chars)); }
std::string trimmed(std::string_view text) { return std::string(text::trim(text)); }
std::string trimmed_cut(std::string_view text, std::size_t chars) { return cut(text::trim(text), chars); }

// The string member, or nothing when absent or of another type.
std::optional<std::string_view> string_member(const json::Value& object, std::string_view key) {
    // The view points into the object's own string, so it must not outlive the parsed reply it
    // came from.
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return std::string_view(found->get_ref<const std::string&>());
}

// The trimmed string items of an array member, in order.
std::vector<std::string> trimmed_items(const json::Value& object, std::string_view key) {
    std::vector<std::string> items;
    const auto found = object.find(key);
    // An absent or non-array member gives an empty list. Non-string items are skipped, while blank
    // strings stay as empty entries, so callers filter afterwards.
    if (found == object.end() || !found->is_array()) return items;
    for (const json::Value& item : *found)
        if (item.is_string()) items.push_back(trimmed(item.get_ref<const std::string&>()));
    return items;
}

// Takes the vector by value and erases in place, so the surviving items keep the model's order.
std::vector<std::string> kept_if(std::vector<std::string> items, auto&& keep) {
    std::erase_if(items, [&](const std::string& item) { return !keep(item); });
    return items;
}

// Blanks are dropped before the count is applied, so they take no slot. For example, ["", "a",
// "b", "c", "d", "e"] with quick_actions_kept gives a, b, c, d.
std::vector<std::string> non_empty_first(std::vector<std::string> items, std::size_t count) {
    std::erase_if(items, [](const std::string& item) { return item.empty(); });
    if (items.size() > count) items.resize(count);
    return items;
}

// The match is exact and case-sensitive on the entry id; the entry text plays no part.
bool listed(const std::vector<ProposalContext::Entry>& entries, std::string_view id) {
    return std::ranges::any_of(entries, [&](const ProposalContext::Entry& entry) { return entry.id == id; });
}

// A missing mode, a non-string mode or any other text gives "plan", the read-only choice.
std::string proposed_mode(const json::Value& reply) {
    const std::optional<std::string_view> mode = string_member(reply, "mode");
    // Nothing proposed here may act by itself: "auto" is lowered to edits.
    if (mode == "acceptEdits" || mode == "auto") return "acceptEdits";
    return "plan";
}

std::uint32_t proposed_rounds(const json::Value& reply) {
    const auto found = reply.find("rounds");
    // Floating values such as 8.0 are not integers here, so they also fall back to the default.
    if (found == reply.end() || !found->is_number_integer()) return rounds_default;
    // A negative signed number would wrap when read as uint64 and then clamp to the top. Catching
    // it first means -3 gives 8 rather than 15.
    if (!found->is_number_unsigned() && found->get<std::int64_t>() < 0) return rounds_default;
    const std::uint64_t rounds = found->get<std::uint64_t>();
    // The clamp keeps the value at most 15, so the cast to 32 bits loses nothing. For example, 0
    // gives 1 and 40 gives 15.
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rounds, 1, rounds_most));
}

// The brief's value when the user gave one, else the model's.
std::string brief_first(std::string_view brief_value, std::optional<std::string_view> proposed) {
    // A brief value made only of spaces counts as not given, so the model's trimmed value is used
    // instead. With neither, the result is empty.
    if (const std::string_view own = text::trim(brief_value); !own.empty()) return std::string(own);
    return proposed ? trimmed(*proposed) : std::string();
}

std::optional<SkillDraft> proposed_skill_draft(const json::Value& reply) {
    const auto found = reply.find("skill_draft");
    // There is no draft unless skill_draft is an object with a non-blank name and non-blank
    // instructions. Any other description, blank or absent, is replaced by a default French text.
    if (found == reply.end() || !found->is_object()) return std::nullopt;
    const std::optional<std::string_view> name = string_member(*found, "name");
    const std::optional<std::string_view> instructions = string_member(*found, "instructions");
    if (!name || !instructions || text::trim(*name).empty() || text::trim(*instructions).empty()) return std::nullopt;
    SkillDraft draft;
    draft.name = trimmed_cut(*name, skill_name_chars);
    draft.description = trimmed_cut(string_member(*found, "description").value_or(""), skill_description_chars);
    if (draft.description.empty()) draft.description = "Règles métier spécifiques de l'agent.";
    draft.instructions = trimmed_cut(*instructions, skill_instructions_chars);
    return draft;
}

template <class Range, class Format>
std::string listing(const Range& items, Format&& format) {
    std::vector<std::string> parts;
    for (const auto& item : items) parts.push_back(format(item));
    return parts.empty() ? std::string("aucun") : fmt::format("{}", fmt::join(parts, ", "));
}

// Text from files and skills is repaired to valid UTF-8 before it is counted, cut or embedded in a
// prompt.
std::string valid_text(std::string_view text) {
    return text::is_valid_utf8(text) ? std::string(text) : text::decode_lossy(text);
}

}  // namespace

// Moves the ids and texts out of the fetched lists. A skill's text is its description and an
// agent's text is its name; both appear in parentheses in the prompt.
ProposalContext current_proposal_context() {
    ProposalContext context;
    for (SkillInfo& skill : list_skills())
        context.skills.push_back({std::move(skill.id), std::move(skill.description)});
    for (AgentSpec& agent : list_user_agents()) context.agents.push_back({std::move(agent.id), std::move(agent.name)});
    return context;
}

// The key list here is what read_agent_proposal reads back. Skill descriptions are cut to
// skill_summary_chars, while agent names are listed whole.
std::string agent_proposal_system_prompt(const ProposalContext& context) {
    std::vector<std::string> tools;
    for (const StudioTool& tool : studio_tool_catalog) tools.push_back(fmt::format("{} ({})", tool.name, tool.label));
    const std::string skills = listing(context.skills, [](const ProposalContext::Entry& skill) {
        return fmt::format("{} ({})", skill.id, text::cut_chars(valid_text(skill.text), skill_summary_chars));
    });
    const std::string agents = listing(context.agents, [](const ProposalContext::Entry& agent) {
        return fmt::format("{} ({})", agent.id, agent.text);
    });
    const std::vector<std::string> lines = {
        "Tu es Architecte d'Agents Métier pour Tormune (application française). Tu conçois des collaborateurs "
        "numériques adaptés à l'activité exacte de l'utilisateur.",
        "Réponds UNIQUEMENT par un objet JSON avec les clés :",
        "- name (court, parlant, en français)",
        R"(- sector (activité/métier court, ex. "Immobilier", "Bâtiment", "Sourcing", "Restauration"))",
        "- description (une phrase courte qui nomme le livrable ou le résultat concret pour l’utilisateur, sans "
        "identifiants d’outils)",
        "- mission (prompt système détaillé en français, 10 à 22 lignes : rôle métier exact, méthode étape par étape, "
        "gestion des pièces jointes/documents, format attendu du livrable, règles de prudence et validation humaine "
        "obligatoire avant tout envoi ou action irréversible)",
        R"(- mode ("plan" = lecture seule + brouillons e-mail, ou "acceptEdits" uniquement si l'agent doit créer/classer des fichiers dans son dossier))",
        "- tools (liste d'identifiants utiles ; choisis le minimum nécessaire)",
        "- quick_actions (2 à 3 libellés courts d'actions directes que l'utilisateur pourra cliquer en 1 clic)",
        "- skills (identifiants pertinents parmi les skills déjà installés, sinon [])",
        "- team (identifiants d'agents existants à qui déléguer si pertinent, sinon [])",
        "- rounds (4 à 12)",
        "- skill_draft (optionnel, null si aucune règle/exemple spécifique ; sinon objet {name, description, "
        "instructions} capturant les règles, modèles, tarifs, ton et format extraits des exemples fournis par "
        "l'utilisateur)",
        "- questions (0 à 3 questions courtes et concrètes en français pour affiner l'agent si des seuils, formats ou "
        "préférences métier manquent encore ; [] si tout est déjà clair)",
        "",
        fmt::format("Outils disponibles : {}.", fmt::join(tools, ", ")),
        fmt::format("Skills installés : {}.", skills),
        fmt::format("Agents existants : {}.", agents),
    };
    // The empty entry in lines produces a blank line between the key list and the three
    // inventories.
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// The trimmed need is always sent. A blank sector becomes a request to deduce it, and every other
// blank field of the brief is left out entirely.
std::string agent_proposal_user_message(const AgentBrief& brief) {
    const std::string_view sector = text::trim(brief.sector);
    std::string message =
        fmt::format("Activité / métier : {}\nBesoin principal : {}",
                    sector.empty() ? std::string_view("Non précisé (à déduire)") : sector, text::trim(brief.need));
    if (const std::string_view rules = text::trim(brief.rules); !rules.empty())
        message += fmt::format("\nRègles, seuils et habitudes métier :\n{}", rules);
    if (const std::string_view folder = text::trim(brief.folder); !folder.empty())
        message += fmt::format("\nDossier de travail dédié : {}", folder);
    if (const std::string_view mailbox = text::trim(brief.mail_account); !mailbox.empty())
        message += fmt::format("\nBoîte e-mail associée : {}", mailbox);
    if (!brief.examples.empty()) {
        message +=
            "\n\nExemples de documents réels fournis par l'utilisateur (extraire style, structure, règles et postes "
            "dans mission + skill_draft) :";
        // At most proposal_examples examples are sent, in brief order. Each one's text is repaired
        // to UTF-8 and then cut to proposal_example_chars.
        const std::size_t count = std::min(brief.examples.size(), proposal_examples);
        for (const ExampleDocument& example : std::span(brief.examples).first(count))
            message += fmt::format("\n--- Exemple : {} ---\n{}\n--- fin ---", example.name,
                                   text::cut_chars(valid_text(example.text), proposal_example_chars));
    }
    if (const std::string_view clarifications = text::trim(brief.clarifications); !clarifications.empty())
        message += fmt::format("\n\nPrécisions apportées par l'utilisateur :\n{}", clarifications);
    return message;
}

std::expected<AgentProposal, std::string> read_agent_proposal(std::string_view reply_text, const AgentBrief& brief,
                                                              const ProposalContext& context) {
    // Only the span from the first '{' to the last '}' is parsed, so prose or fences around the
    // JSON are ignored. No '{' at all means no agent was proposed, and a last '}' before the first
    // '{' means the reply is unreadable.
    const std::size_t open = reply_text.find('{');
    if (open == std::string_view::npos) return std::unexpected(std::string(no_agent_error));
    const std::size_t close = reply_text.rfind('}');
    if (close == std::string_view::npos || close < open) return std::unexpected(std::string(unreadable_error));
    auto parsed = json::parse_value(reply_text.substr(open, close - open + 1));
    // Invalid JSON, or JSON that is not an object such as an array, is reported as unreadable.
    if (!parsed || !parsed->is_object()) return std::unexpected(std::string(unreadable_error));
    const json::Value& reply = *parsed;

    AgentProposal proposal;
    AgentSpec& agent = proposal.agent;
    agent.mode = proposed_mode(reply);
    const std::optional<std::string_view> name = string_member(reply, "name");
    // Only an absent or non-string name gets the default. A present but blank name stays empty
    // after trimming.
    agent.name = name ? trimmed_cut(*name, name_chars) : std::string("Nouvel agent");
    agent.description = trimmed_cut(string_member(reply, "description").value_or(""), description_chars);
    agent.mission = trimmed_cut(string_member(reply, "mission").value_or(""), mission_chars);
    agent.rounds = proposed_rounds(reply);
    // Each tool must pass is_assignable_tool. Each skill and team id must name an entry of the
    // context passed in, so ids the model invents are dropped silently.
    agent.tools =
        kept_if(trimmed_items(reply, "tools"), [](const std::string& tool) { return is_assignable_tool(tool); });
    agent.skills = kept_if(trimmed_items(reply, "skills"),
                           [&](const std::string& skill) { return listed(context.skills, skill); });
    agent.team =
        kept_if(trimmed_items(reply, "team"), [&](const std::string& id) { return listed(context.agents, id); });
    agent.sector = trimmed_cut(string_member(reply, "sector").value_or(""), sector_chars);
    // The brief's sector is used only when the model's sector is missing or blank, and it is held
    // to the same limit.
    if (agent.sector.empty()) agent.sector = trimmed_cut(valid_text(brief.sector), sector_chars);
    agent.folder = brief_first(brief.folder, string_member(reply, "folder"));
    agent.mail_account = brief_first(brief.mail_account, string_member(reply, "mail_account"));
    // At most quick_actions_kept actions and questions_kept questions survive, which matches the
    // upper bounds requested in the prompt.
    agent.quick_actions = non_empty_first(trimmed_items(reply, "quick_actions"), quick_actions_kept);
    proposal.skill_draft = proposed_skill_draft(reply);
    proposal.questions = non_empty_first(trimmed_items(reply, "questions"), questions_kept);

    // An empty list already means every tool; only a chosen list is widened.
    if (!text::trim(brief.mail_account).empty() && !agent.tools.empty())
        tools_for_capabilities(agent.tools, "mail", Capability::On);
    return proposal;
}

std::expected<AgentProposal, std::string> propose_agent(const AgentBrief& brief, const RetryPause& pause) {
    // The need is trimmed and repaired before counting. A need shorter than need_min_chars is
    // rejected before any key lookup or request is made.
    if (text::count_chars(valid_text(text::trim(brief.need))) < need_min_chars)
        return std::unexpected(std::string(need_error));
    std::string key = read_secret(secrets::openrouter);
    // The vault is tried first, then the system keychain. Only when both give a blank key does the
    // call fail, and the key is sent trimmed.
    if (text::trim(key).empty()) key = keychain_lookup(secrets::openrouter.service, secrets::openrouter.account);
    if (text::trim(key).empty())
        return std::unexpected(std::string("Clé OpenRouter requise : ajoutez-la dans Réglages."));

    // Asks for a JSON-object response capped at 4096 tokens, with low reasoning effort and usage
    // reporting. The model is always proposal_model, whatever the user's own settings.
    const json::Value body{
        {"model", proposal_model},
        {"messages", json::Value::array(
                         {{{"role", "system"}, {"content", agent_proposal_system_prompt(current_proposal_context())}},
                          {{"role", "user"}, {"content", agent_proposal_user_message(brief)}}})},
        {"response_format", {{"type", "json_object"}}},
        {"max_tokens", 4096},
        {"reasoning", {{"effort", "low"}}},
        {"usage", {{"include", true}}}};
    auto reply =
        request_json_with_retry(builtin_openrouter_base_url(), "chat/completions", text::trim(key), body, pause);
    // A request that still fails after the retries returns its error text unchanged. pause decides
    // how the waits between attempts happen.
    if (!reply) return std::unexpected(std::move(reply.error()));

    std::string content;
    // A missing or empty choices array, a non-object first choice or message, or non-string
    // content all leave content empty. read_agent_proposal then reports that no agent was
    // proposed.
    if (const auto choices = reply->find("choices");
        choices != reply->end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
        const json::Value& choice = (*choices)[0];
        if (const auto message = choice.find("message"); message != choice.end() && message->is_object())
            content = std::string(string_member(*message, "content").value_or(""));
    }
    // Read again: what is installed may have changed while the model thought.
    return read_agent_proposal(content, brief, current_proposal_context());
}

}  // namespace brisken
