#pragma once
// The pieces every call to the chat service shares. Each call runs
// /usr/bin/curl as a child and hands it URL, headers (with the key) and body
// in a configuration text on its standard input, never on its command line.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace brisken {

inline constexpr std::string_view curl_program = "/usr/bin/curl";
inline constexpr std::string_view masked_key_marker = "[clé masquée]";

// curl cuts configuration lines at about 100 KB, so a longer body line goes
// through a private file instead.
inline constexpr std::size_t inline_body_line_limit = 64 * 1024;

// The built-in https address of the service's API, ".../api/v1".
std::string builtin_openrouter_base_url();

// The base of streamed completions, verified missions and the model list:
// BRISKEN_OPENROUTER_BASE when it names a loopback server with a port
// ("http://127.0.0.1:" or "http://localhost:"), trailing slashes removed;
// otherwise the built-in base.
std::string openrouter_base_url();

// 408, 425, 429 and 500 to 599: after these the same request may be repeated.
bool is_transient_http_status(std::uint16_t status);

// One double-quoted curl configuration value: backslash, double quote, line
// feed, carriage return and tab escaped; everything else as is.
std::string escape_curl_config_value(std::string_view value);

// A request body written to a private file (0600, created new), removed when
// the object dies: the owner keeps it until the curl child has ended.
class RequestBodyFile {
public:
    RequestBodyFile() = default;
    explicit RequestBodyFile(std::filesystem::path path) : m_path(std::move(path)) {}
    RequestBodyFile(RequestBodyFile&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    RequestBodyFile& operator=(RequestBodyFile&& other) noexcept;
    RequestBodyFile(const RequestBodyFile&) = delete;
    RequestBodyFile& operator=(const RequestBodyFile&) = delete;
    ~RequestBodyFile();

    const std::filesystem::path& path() const { return m_path; }
    bool empty() const { return m_path.empty(); }

private:
    std::filesystem::path m_path;
};

struct PreparedBody {
    std::string line;      // "data-binary = ...\n"
    RequestBodyFile file;  // empty when the body travels inline
};

// The body inline when its line fits the limit (and it does not start with
// "@", which curl would read as a file name), else through a temporary
// "brisken-requete-{pid}-{ns}-{n}.json"; the only failure is
// "Demande trop volumineuse pour être préparée : {}".
std::expected<PreparedBody, std::string> prepare_request_body(std::string_view body_text);

// "url", the three headers and, when given, the body line.
std::string request_config_text(std::string_view base_url, std::string_view path, std::string_view key,
                                std::string_view body_line = {});

// Adds {"data_collection": "deny", "ignore": ["z-ai"]} as "provider" to a
// chat-completion object that has none (or null).
json::Value apply_provider_defaults(std::string_view path, json::Value body);

// The one reader of a finished reply: the parsed object on success, or the
// French error text "OpenRouter ({status}) : {text}".
std::expected<json::Value, std::string> openrouter_error_message(std::uint16_t status, std::string_view body_text);

// Every occurrence of the trimmed key replaced by "[clé masquée]".
std::string mask_key(std::string_view text, std::string_view key);

// The first meaningful line of curl's standard error, without "curl: ", the
// key masked, at most 300 characters.
std::optional<std::string> mask_key_in_output(std::string_view stderr_bytes, std::string_view key);

struct CurlExitNote {
    std::string message;
    bool no_exit_status = false;  // curl did not exit by itself: worth repeating
};

// The message of a streamed request whose curl ended before any HTTP status.
CurlExitNote curl_exit_note(bool exited, int exit_code, const std::optional<std::string>& diagnostic);

namespace testing {

// Points the built-in base at a test server for the life of the object. For
// tests only: release code never calls it, and nothing outside the process
// can change the built-in base.
class ScopedBuiltinBaseUrl {
public:
    explicit ScopedBuiltinBaseUrl(std::string base_url);
    ~ScopedBuiltinBaseUrl();
    ScopedBuiltinBaseUrl(const ScopedBuiltinBaseUrl&) = delete;
    ScopedBuiltinBaseUrl& operator=(const ScopedBuiltinBaseUrl&) = delete;

private:
    std::optional<std::string> m_previous;
};

}  // namespace testing

}  // namespace brisken
