// Declarations of the memory, plan and agent tools.
#include "tools/catalog.h"

namespace brisken::catalog {

// Builds the agent part of the tool catalog as a fresh vector on each call, with the entries in
// the order written below. Each declare call takes a tool name and a description string. It can
// then take a map from parameter name to a schema helper and a list of parameter names. The
// descriptions call every parameter outside that list optional, so the list marks the mandatory
// ones. list_agents has neither map nor list, so it takes no parameters. Tool names appear inside
// other descriptions (run_agent and delete_agent point to list_agents, list_agents points to
// create_agent), so a rename must update those texts too.
std::vector<ToolDeclaration> agent_tools() {
    // Some limits appear only in description text: at most 5 parallel sub-agents, 1 to 15 rounds
    // with a default of 8, and at most 5 team members. list() and integer() receive no bound here,
    // so the schema built in this function accepts any length or value. update_plan's status and
    // create_agent's mode are plain text() rather than choice(). Their values ('done',
    // 'in_progress', 'pending' and 'plan', 'acceptEdits', 'auto') are therefore guidance, not an
    // enumeration. Both nested objects here pass Extra::Allowed, while the file and verification
    // objects pass Extra::Forbidden.
    return {
        declare("spawn_subagent",
                "Delegate a focused sub-mission (deep web research, B2B lead hunting, competitor analysis, technical "
                "architecture, or copywriting) to an autonomous specialist sub-agent and receive its synthesized "
                "report.",
                {{"role", text("Specialist role title, e.g. 'Chercheur B2B', 'Analyste Concurrentiel', "
                               "'Architecte Technique'")},
                 {"task", text("Detailed actionable mission for the sub-agent")}},
                {"role", "task"}),
        declare("remember_fact",
                "Save an important fact, user preference, business context, client rule, or project decision into "
                "persistent long-term memory across all future sessions.",
                {{"fact", text()}}, {"fact"}),
        declare("recall_memory", "Retrieve or filter facts stored in persistent long-term memory across sessions.",
                {{"query", text()}}),
        declare("update_plan",
                "Create or update the live step-by-step Mission Plan & Checklist displayed in the user's Agent "
                "Computer panel. Use status 'done', 'in_progress', or 'pending' for each step.",
                {{"steps", list(object({{"title", text()}, {"status", text("done, in_progress, or pending")}},
                                       {"title", "status"}, Extra::Allowed))}},
                {"steps"}),
        declare("spawn_parallel_subagents",
                "Wide Research"
                ": launch up to 5 specialist sub-agents simultaneously in parallel threads to research multiple "
                "competitors, B2B leads, markets, or technical angles at the same time.",
                {{"agents", list(object({{"role", text()}, {"task", text()}}, {"role", "task"}, Extra::Allowed))}},
                {"agents"}),
        declare("list_agents",
                "List the reusable specialist agents saved in the library (created via create_agent), with their "
                "mission, permission mode and tool whitelist."),
        declare("run_agent",
                "Launch a saved specialist agent from the library on a task. The agent runs with its own mission, "
                "tool whitelist and permission mode, always capped by the current session's mode. Use list_agents "
                "first to see available agents.",
                {{"name", text("Agent id or name in the library (e.g. 'veille-concurrentielle')")},
                 {"task", text("Detailed actionable mission for this run")}},
                {"name", "task"}),
        declare("create_agent",
                "Create and save a reusable specialist agent in the library: name, mission (permanent system "
                "prompt), maximal permission mode (plan / acceptEdits / auto), optional OpenRouter model, optional "
                "tool whitelist, number of tool rounds (1-15), sector, dedicated folder, mail_account and "
                "quick_actions. The agent is then launchable with run_agent. An agent can never create or launch "
                "other agents.",
                {{"name", text()},
                 {"mission", text("Permanent system prompt of the agent")},
                 {"mode", text("plan, acceptEdits or auto (default plan)")},
                 {"model", text("Optional OpenRouter model id")},
                 {"rounds", integer("Optional max tool rounds (1-15, default 8)")},
                 {"tools", list(text(), "Optional tool whitelist (e.g. "
                                        "['web_search','fetch_url','write_file','run_command'])")},
                 {"description", text("Optional one-line summary shown in the library")},
                 {"skills", list(text(), "Optional installed skill ids loaded into the agent's mission at each run")},
                 {"team", list(text(), "Optional ids of existing library agents this agent may delegate "
                                       "sub-missions to (ask_agent), max 5, one level only")},
                 {"sector", text("Optional activity/business sector (e.g. Immobilier, Batiment, Sourcing)")},
                 {"folder", text("Optional dedicated working folder path")},
                 {"mail_account", text("Optional linked email account name")},
                 {"quick_actions", list(text(), "Optional 1-4 short one-click quick actions")}},
                {"name", "mission"}),
        declare("delete_agent",
                "Delete a saved agent from the library (by id or name). Use list_agents first to see what exists.",
                {{"name", text("Agent id or name to delete")}}, {"name"}),
    };
}

}  // namespace brisken::catalog
