#pragma once
// What the tool layer needs from code it cannot include: subsystems built
// above it (web, mail, publishing, extensions, verified missions, agents,
// desktop control) and handler families still being written. Each is one
// small interface that its owner registers at start-up; until then a
// default answers a clear error text. Tests register fakes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "tools/mission_state.h"

namespace brisken {

using ToolResult = std::expected<std::string, std::string>;

// One tool call as the executor hands it to a handler, after its gates.
struct ToolCall {
    const std::filesystem::path& project;
    std::string_view mode;
    const json::Value& arguments;
};

// ---------------------------------------------------------------------------
// Handler families

enum class ToolFamily : std::uint8_t {
    Deliverables,  // export_deliverable, create_slides_or_dashboard, publish_site, design_system
    Review,        // review_deliverable
    Duel,          // duel
    Mail,          // mail_accounts, mail_list, mail_read, mail_attachments, mail_organize, mail_draft
    Agents,        // list_agents, run_agent, create_agent, delete_agent, spawn_subagent, spawn_parallel_subagents
    Skills,        // use_skill, create_skill
    Web,           // fetch_url, web_search, firecrawl_scrape, firecrawl_search, open_in_browser, screenshot_page
    MemoryPlan,    // remember_fact, recall_memory, update_plan
    Commands,      // run_command, run_python, http_request
    GitHub,        // github_status, github_prepare_pr
    Desktop,       // desktop_snapshot, desktop_find, desktop_act, desktop_apps
};

// The handlers of one family. They run after the executor's name, scheduled-run
// and mode gates, and apply the gates that depend on the arguments themselves.
class ToolHandlers {
public:
    virtual ~ToolHandlers() = default;
    virtual ToolResult run(std::string_view tool, const ToolCall& call) = 0;
};

// Registers a family's handlers (nullptr restores the default) and hands back
// the previous ones.
std::shared_ptr<ToolHandlers> set_tool_handlers(ToolFamily family, std::shared_ptr<ToolHandlers> handlers);

// The registered handlers' answer; by default "L’outil `{}` n’est pas
// disponible dans cette version."
ToolResult run_family_tool(ToolFamily family, std::string_view tool, const ToolCall& call);

// ---------------------------------------------------------------------------
// Verified missions: the mission-state tool and the office-deliverable check

// What a checked deliverable must hold, from the call's arguments and from
// the mission's locked contract.
struct OfficeRequirements {
    std::vector<double> expected_amounts;
    std::vector<std::string> expected_phrases;
    std::vector<std::string> forbidden_phrases;
    std::optional<std::uint64_t> min_sections;
    std::optional<std::uint64_t> max_sections;
    bool write_proof = true;
    bool operator==(const OfficeRequirements&) const = default;
};

// The part of a check's report that the dispatch keeps, and the verdict text
// given to the model.
struct OfficeCheck {
    std::string format;  // the file's extension
    std::string sha256;  // lower-case hexadecimal
    std::uint64_t sections = 0;
    bool passed = false;
    std::string summary;  // Markdown
};

class VerifiedMissionService {
public:
    virtual ~VerifiedMissionService() = default;
    virtual ToolResult mission_state(MissionState& state, const std::filesystem::path& project, std::string_view mode,
                                     const json::Value& arguments);
    // Adds what the mission state already requires of every deliverable.
    virtual void add_state_requirements(const MissionState& state, std::string_view path,
                                        OfficeRequirements& requirements);
    virtual std::expected<OfficeCheck, std::string> verify_office_deliverable(const std::filesystem::path& project,
                                                                              std::string_view path,
                                                                              std::string_view mode,
                                                                              const OfficeRequirements& requirements);
    virtual std::expected<std::string, std::string> extract_source_text(const std::filesystem::path& file);
    // Distinct amounts in ascending order.
    virtual std::vector<Cents> extract_amounts_cents(std::string_view text);
    // The bytes of a regular file of at most `limit` bytes.
    virtual std::expected<std::string, std::string> read_file_limited(const std::filesystem::path& file,
                                                                      std::uint64_t limit);
};

// ---------------------------------------------------------------------------
// MCP client

struct McpToolDeclaration {
    std::string server;
    std::string name;
    std::string description;
    json::Value input_schema;
    bool operator==(const McpToolDeclaration&) const = default;
};

class McpService {
public:
    virtual ~McpService() = default;
    // The tools of one server, or of every server without a name.
    virtual std::expected<std::vector<McpToolDeclaration>, std::string> fetch_tool_declarations(
        std::unique_ptr<McpContext>& context, const std::filesystem::path& project,
        std::optional<std::string_view> server);
    virtual ToolResult call_tool(std::unique_ptr<McpContext>& context, const std::filesystem::path& project,
                                 std::string_view server, std::string_view tool, const json::Value& arguments);
};

// ---------------------------------------------------------------------------
// Mail: where an attachment of a draft lies

class MailAttachmentService {
public:
    virtual ~MailAttachmentService() = default;
    // The canonical file inside the work folder. By default the project path
    // guard's answer, after "Chemin de pièce jointe vide." for a blank text
    // and "Dossier de travail inaccessible." for a folder that cannot be resolved.
    virtual std::expected<std::filesystem::path, std::string> resolve_attachment_path(
        const std::filesystem::path& project, std::string_view attachment);
};

// Each setter registers (nullptr restores the default) and hands back the previous one.
std::shared_ptr<VerifiedMissionService> set_verified_mission_service(std::shared_ptr<VerifiedMissionService> service);
std::shared_ptr<McpService> set_mcp_service(std::shared_ptr<McpService> service);
std::shared_ptr<MailAttachmentService> set_mail_attachment_service(std::shared_ptr<MailAttachmentService> service);

std::shared_ptr<VerifiedMissionService> verified_mission_service();
std::shared_ptr<McpService> mcp_service();
std::shared_ptr<MailAttachmentService> mail_attachment_service();

}  // namespace brisken
