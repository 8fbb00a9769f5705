/*
 * Builds what curl needs to call the chat service and interprets what comes back. The base URL is
 * the built-in service address unless a test override is set under a mutex, or
 * BRISKEN_OPENROUTER_BASE names a loopback HTTP address. request_config_text writes the url, the
 * headers and a data-binary line in curl's configuration format, quoting each value with
 * escape_curl_config_value. Bodies too large to send inline go to a fresh temporary file owned by
 * RequestBodyFile, which removes it when destroyed. openrouter_error_message turns a status and a
 * reply into JSON or a short French error, and mask_key hides the key in any text shown.
 */
#include "chat/curl_request.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/proc.h"
#include "platform/text.h"

namespace brisken {
namespace {

constexpr std::string_view service_base_url = "https://openrouter.ai/api/v1";
constexpr std::string_view service_keys_page = "https://openrouter.ai/settings/keys";

std::mutex g_builtin_override_mutex;
// g_builtin_override is set and restored only by testing::ScopedBuiltinBaseUrl.
std::optional<std::string> g_builtin_override;  // guarded by g_builtin_override_mutex

std::atomic<std::uint64_t> g_body_file_counter{0};

constexpr std::string_view refused_key_text = "Clé API refusée. Vérifiez votre clé OpenRouter.";
constexpr std::size_t error_text_chars = 600;
constexpr std::size_t diagnostic_chars = 300;

// The name combines the process id, wall-clock nanoseconds (0 before the epoch) and a process-wide
// counter, so two names made in the same nanosecond still differ.
std::string body_file_name() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return fmt::format("brisken-requete-{}-{}-{}.json", ::getpid(), nanos < 0 ? 0 : nanos,
                       g_body_file_counter.fetch_add(1));
}

std::expected<RequestBodyFile, std::string> write_body_file(std::string_view body_text) {
    auto folder = fs::user_temp_dir();
    if (!folder) return std::unexpected(folder.error());
    const std::filesystem::path path = *folder / body_file_name();
    // O_EXCL refuses a name that already exists. Mode 0600 limits the file to its owner, and
    // O_CLOEXEC keeps later children from inheriting the descriptor.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(fs::error_text(errno));
    RequestBodyFile file(path);  // ours from here on: removed on every failure below
    if (!proc::write_all(fd, body_text)) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        ::close(fd);
        return std::unexpected(fs::error_text(error));
    }
    // A failing close is reported too, and the file is removed as the function returns.
    if (::close(fd) != 0) return std::unexpected(fs::error_text(errno));
    return file;
}

std::string service_message(const json::Value& reply) {
    if (!reply.is_object()) return {};
    const auto error = reply.find("error");
    if (error == reply.end() || !error->is_object()) return {};
    const auto message = error->find("message");
    if (message == error->end() || !message->is_string()) return {};
    return message->get<std::string>();
}

// This check is separate from service_message because there an empty message string and a missing
// message both come back as empty text.
bool has_string_message(const json::Value& reply) {
    if (!reply.is_object()) return false;
    const auto error = reply.find("error");
    if (error == reply.end() || !error->is_object()) return false;
    const auto message = error->find("message");
    return message != error->end() && message->is_string();
}

// The status is checked first, and the service message steers only 403 and 404, matched
// case-insensitively. For example, a 403 saying "Key limit exceeded" gives the spending-cap text,
// while any other 403 gives the refused-key text. A 500 with the message "overloaded" returns
// "overloaded".
std::string error_text_for(std::uint16_t status, const json::Value& reply) {
    const std::string message = service_message(reply);
    const std::string lower = text::ascii_lower(message);
    switch (status) {
    case 401: return std::string(refused_key_text);
    case 402: return "Crédit OpenRouter insuffisant. Rechargez votre compte.";
    case 403:
        if (lower.find("limit") != std::string::npos)
            return fmt::format(
                "Plafond de dépense de votre clé OpenRouter atteint. Augmentez-le sur {} (Clés), "
                "ou créez une nouvelle clé.",
                service_keys_page);
        return std::string(refused_key_text);
    case 404:
        if (lower.find("ignored") != std::string::npos || lower.find("data policy") != std::string::npos)
            return "Le modèle demandé est indisponible : aucun de ses hébergeurs ne respecte la protection des "
                   "données d’Tormune. Choisissez un autre modèle.";
        return "Le modèle demandé est indisponible sur OpenRouter.";
    case 429: return "Limite OpenRouter atteinte. Réessayez dans un instant.";
    default:
        if (has_string_message(reply)) return message;
        return "Le service n’a pas pu traiter cette demande.";
    }
}

}  // namespace

// The old file moves into discarded and is removed when that object dies at the end of the block.
// Self-assignment is skipped so that the file is not removed.
RequestBodyFile& RequestBodyFile::operator=(RequestBodyFile&& other) noexcept {
    if (this != &other) {
        RequestBodyFile discarded(std::move(*this));
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

// A file already gone, or a removal that fails, is silently ignored.
RequestBodyFile::~RequestBodyFile() {
    if (m_path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
}

// The URL is returned as a copy made under the lock, so no reference to the guarded string
// escapes.
std::string builtin_openrouter_base_url() {
    std::lock_guard lock(g_builtin_override_mutex);
    return g_builtin_override ? *g_builtin_override : std::string(service_base_url);
}

std::string openrouter_base_url() {
    const char* raw = std::getenv("BRISKEN_OPENROUTER_BASE");
    if (!raw || !text::is_valid_utf8(raw)) return builtin_openrouter_base_url();
    std::string_view value = raw;
    if (!value.starts_with("http://127.0.0.1:") && !value.starts_with("http://localhost:"))
        return builtin_openrouter_base_url();
    while (value.ends_with('/')) value.remove_suffix(1);
    return std::string(value);
}

// Status 408, 425, 429 and the whole 5xx range may pass on retry, and every other status is final.
bool is_transient_http_status(std::uint16_t status) {
    return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
}

// The value is wrapped in double quotes with backslash, quote, newline, carriage return and tab
// escaped. For example, say "hi" becomes "say \"hi\"", and other bytes pass unchanged.
std::string escape_curl_config_value(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('"');
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

// A body whose line fits within inline_body_line_limit and does not start with "@" is sent inline.
// Any other body is written to a file, and the line names it with "@" followed by its path.
std::expected<PreparedBody, std::string> prepare_request_body(std::string_view body_text) {
    std::string line = fmt::format("data-binary = {}\n", escape_curl_config_value(body_text));
    // curl reads a value starting with "@" as a file name to send: such a
    // body travels in a file of its own, so it is sent as written.
    if (line.size() <= inline_body_line_limit && !body_text.starts_with('@')) return PreparedBody{std::move(line), {}};
    auto file = write_body_file(body_text);
    if (!file) return std::unexpected(fmt::format("Demande trop volumineuse pour être préparée : {}", file.error()));
    std::string file_line =
        fmt::format("data-binary = {}\n", escape_curl_config_value(fmt::format("@{}", file->path().string())));
    return PreparedBody{std::move(file_line), std::move(*file)};
}

// The key is trimmed here, so spaces around a pasted key never reach the Authorization header.
std::string request_config_text(std::string_view base_url, std::string_view path, std::string_view key,
                                std::string_view body_line) {
    std::string config;
    config += "url = " + escape_curl_config_value(fmt::format("{}/{}", base_url, path)) + "\n";
    config += "header = " + escape_curl_config_value(fmt::format("Authorization: Bearer {}", text::trim(key))) + "\n";
    config += "header = " + escape_curl_config_value("Content-Type: application/json") + "\n";
    config += "header = " + escape_curl_config_value("X-Title: Tormune") + "\n";
    config += body_line;
    return config;
}

// Only object bodies for chat/completions are changed. A non-null "provider" is kept as written,
// while a missing or null one becomes data_collection "deny" with "z-ai" ignored.
json::Value apply_provider_defaults(std::string_view path, json::Value body) {
    if (path != "chat/completions" || !body.is_object()) return body;
    const auto provider = body.find("provider");
    if (provider != body.end() && !provider->is_null()) return body;
    body["provider"] = json::Value{{"data_collection", "deny"}, {"ignore", json::Value::array({"z-ai"})}};
    return body;
}

// A 2xx reply that is a JSON object with no "error", or a null one, is returned as is. A 2xx reply
// that is not an object gives the unreadable-reply text. A 2xx reply carrying an error falls
// through and is treated like any other status. Every error text is cut to 600 characters.
std::expected<json::Value, std::string> openrouter_error_message(std::uint16_t status, std::string_view body_text) {
    json::Value reply;  // null: no value at all
    if (auto parsed = json::parse_value(body_text)) reply = std::move(*parsed);
    if (status >= 200 && status <= 299) {
        if (!reply.is_object()) return std::unexpected("Réponse OpenRouter illisible. Réessayez.");
        const auto error = reply.find("error");
        if (error == reply.end() || error->is_null()) return reply;
    }
    const std::string chosen = error_text_for(status, reply);
    return std::unexpected(fmt::format("OpenRouter ({}) : {}", status, text::cut_chars(chosen, error_text_chars)));
}

// The key is trimmed before searching, and an empty key returns the text unchanged, since finding
// an empty string always succeeds. The search resumes after the inserted marker, so the marker is
// never searched again.
std::string mask_key(std::string_view text, std::string_view key) {
    const std::string_view trimmed = text::trim(key);
    std::string out(text);
    if (trimmed.empty()) return out;
    std::size_t pos = 0;
    while ((pos = out.find(trimmed, pos)) != std::string::npos) {
        out.replace(pos, trimmed.size(), masked_key_marker);
        pos += masked_key_marker.size();
    }
    return out;
}

// Picks the first non-blank line that does not mention "curl --help", drops a leading "curl: ",
// masks the key and cuts the result to 300 characters.
std::optional<std::string> mask_key_in_output(std::string_view stderr_bytes, std::string_view key) {
    const std::string decoded = text::decode_lossy(stderr_bytes);
    std::string_view rest = decoded;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = text::trim(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.empty() || line.find("curl --help") != std::string_view::npos) continue;
        std::string_view chosen = line;
        if (chosen.size() > 5 && chosen.starts_with("curl: ")) chosen.remove_prefix(6);
        const std::string masked = mask_key(chosen, key);
        return std::string(text::cut_chars(masked, diagnostic_chars));
    }
    return std::nullopt;
}

// The suffix prefers curl's diagnostic, then the exit code, then the stopped-by-system text. For
// example, exited with code 7 and no diagnostic gives " (curl : code 7)". The flag is true only
// when curl did not exit.
CurlExitNote curl_exit_note(bool exited, int exit_code, const std::optional<std::string>& diagnostic) {
    std::string suffix = diagnostic ? fmt::format(" (curl : {})", *diagnostic)
                         : exited   ? fmt::format(" (curl : code {})", exit_code)
                                    : std::string(" (curl arrêté par le système)");
    return {fmt::format("Connexion OpenRouter interrompue avant toute réponse{}.", suffix), !exited};
}

namespace testing {

// The previous override is kept so that the destructor restores it, which makes nested scopes
// unwind in order.
ScopedBuiltinBaseUrl::ScopedBuiltinBaseUrl(std::string base_url) {
    std::lock_guard lock(g_builtin_override_mutex);
    m_previous = std::exchange(g_builtin_override, std::move(base_url));
}

ScopedBuiltinBaseUrl::~ScopedBuiltinBaseUrl() {
    std::lock_guard lock(g_builtin_override_mutex);
    g_builtin_override = std::move(m_previous);
}

}  // namespace testing

}  // namespace brisken
