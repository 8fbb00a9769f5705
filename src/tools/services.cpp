/*
 * Keeps one replaceable slot for each handler family and each service, all behind one mutex, and
 * gives callers either the registered object or a shared default. Setters swap a slot under the
 * lock and return the previous object. Getters return a shared_ptr copy taken under the lock, so
 * the object stays alive for the caller even if it is replaced meanwhile. The base-class methods
 * are the defaults: several answer an unavailability text, read_file_limited does a bounded read,
 * and resolve_attachment_path defers to the project path guard.
 */
#include "tools/services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "platform/text.h"
#include "safety/paths.h"
#include "tools/path_guard.h"

namespace brisken {
namespace {

std::string unavailable(std::string_view tool) {
    return fmt::format("L’outil `{}` n’est pas disponible dans cette version.", tool);
}

// The default for a family with nothing registered: it answers any tool name with the
// unavailability text.
class UnavailableHandlers final : public ToolHandlers {
public:
    ToolResult run(std::string_view tool, const ToolCall&) override { return std::unexpected(unavailable(tool)); }
};

// The array size relies on Desktop being the last enumerator. A family declared after it would
// index past the array.
constexpr std::size_t family_count = static_cast<std::size_t>(ToolFamily::Desktop) + 1;

std::mutex g_mutex;
// All guarded by g_mutex; null means the default.
std::array<std::shared_ptr<ToolHandlers>, family_count> g_families;
std::shared_ptr<VerifiedMissionService> g_verified;
std::shared_ptr<McpService> g_mcp;
std::shared_ptr<MailAttachmentService> g_attachments;

// Swapping under the mutex means passing nullptr restores the default and hands back whatever was
// registered.
template <class T>
std::shared_ptr<T> exchange_locked(std::shared_ptr<T>& slot, std::shared_ptr<T> next) {
    std::lock_guard lock(g_mutex);
    return std::exchange(slot, std::move(next));
}

// The fallback is built once for each <T, Default> pair, on the first call and outside the lock.
// Static initialization is thread-safe, so this is fine. When T is also Default, the base class's
// own virtual methods act as the default.
template <class T, class Default = T>
std::shared_ptr<T> current(const std::shared_ptr<T>& slot) {
    static const std::shared_ptr<T> fallback = std::make_shared<Default>();
    std::lock_guard lock(g_mutex);
    return slot ? slot : fallback;
}

// Closes the descriptor on scope exit, so every early return in read_file_limited releases it.
// Copying is deleted so that two objects never close the same descriptor.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

std::shared_ptr<ToolHandlers> set_tool_handlers(ToolFamily family, std::shared_ptr<ToolHandlers> handlers) {
    return exchange_locked(g_families[static_cast<std::size_t>(family)], std::move(handlers));
}

ToolResult run_family_tool(ToolFamily family, std::string_view tool, const ToolCall& call) {
    // The copy keeps the handlers alive for the whole run, even if another thread registers new
    // ones at the same time.
    auto handlers = current<ToolHandlers, UnavailableHandlers>(g_families[static_cast<std::size_t>(family)]);
    return handlers->run(tool, call);
}

ToolResult VerifiedMissionService::mission_state(MissionState&, const std::filesystem::path&, std::string_view,
                                                 const json::Value&) {
    return std::unexpected(unavailable("mission_state"));
}

// By default no requirement is added, and the caller's set stays unchanged.
void VerifiedMissionService::add_state_requirements(const MissionState&, std::string_view, OfficeRequirements&) {}

std::expected<OfficeCheck, std::string> VerifiedMissionService::verify_office_deliverable(
    const std::filesystem::path&, std::string_view, std::string_view, const OfficeRequirements&) {
    return std::unexpected(unavailable("verify_office_deliverable"));
}

std::expected<std::string, std::string> VerifiedMissionService::extract_source_text(const std::filesystem::path&) {
    return std::unexpected(std::string("Format documentaire non pris en charge"));
}

// By default the list is empty, so no amount is ever found.
std::vector<Cents> VerifiedMissionService::extract_amounts_cents(std::string_view) { return {}; }

std::expected<std::string, std::string> VerifiedMissionService::read_file_limited(const std::filesystem::path& file,
                                                                                  std::uint64_t limit) {
    // Non-blocking open: a FIFO planted under a deliverable's name must not
    // hold the mission; it is refused below as not a regular file.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::unexpected(std::string("Fichier absent ou inaccessible"));
    // fstat on the opened descriptor checks the very file that will be read, not whatever the path
    // may name later.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(std::string("Métadonnées du fichier inaccessibles"));
    // Example: with limit 1000, a regular file of 1001 bytes is refused here before any read.
    // Directories, FIFOs and devices are refused whatever their size.
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > limit)
        return std::unexpected(std::string("Fichier non ordinaire ou trop volumineux"));
    std::string bytes;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        // A read interrupted by a signal is retried instead of being reported as a failure.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(std::string("Lecture du fichier impossible"));
        if (got == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
        // The file may grow between the size check and the reading.
        if (bytes.size() > limit) return std::unexpected(std::string("Limite de taille dépassée"));
    }
    return bytes;
}

std::expected<std::vector<McpToolDeclaration>, std::string> McpService::fetch_tool_declarations(
    std::unique_ptr<McpContext>&, const std::filesystem::path&, std::optional<std::string_view>) {
    return std::unexpected(std::string("Le client MCP n’est pas disponible dans cette version."));
}

ToolResult McpService::call_tool(std::unique_ptr<McpContext>&, const std::filesystem::path&, std::string_view,
                                 std::string_view, const json::Value&) {
    return std::unexpected(std::string("Le client MCP n’est pas disponible dans cette version."));
}

std::expected<std::filesystem::path, std::string> MailAttachmentService::resolve_attachment_path(
    const std::filesystem::path& project, std::string_view attachment) {
    const std::string_view trimmed = text::trim(attachment);
    if (trimmed.empty()) return std::unexpected(std::string("Chemin de pièce jointe vide."));
    // If the work folder itself cannot be resolved, the call fails before the guard looks at the
    // attachment.
    if (!real_path(project)) return std::unexpected(std::string("Dossier de travail inaccessible."));
    // The guard receives the trimmed text, not the raw argument.
    return resolve_project_path(project, trimmed);
}

std::shared_ptr<VerifiedMissionService> set_verified_mission_service(std::shared_ptr<VerifiedMissionService> service) {
    return exchange_locked(g_verified, std::move(service));
}

std::shared_ptr<McpService> set_mcp_service(std::shared_ptr<McpService> service) {
    return exchange_locked(g_mcp, std::move(service));
}

std::shared_ptr<MailAttachmentService> set_mail_attachment_service(std::shared_ptr<MailAttachmentService> service) {
    return exchange_locked(g_attachments, std::move(service));
}

std::shared_ptr<VerifiedMissionService> verified_mission_service() { return current(g_verified); }
std::shared_ptr<McpService> mcp_service() { return current(g_mcp); }
std::shared_ptr<MailAttachmentService> mail_attachment_service() { return current(g_attachments); }

}  // namespace brisken
