/*
 * Checks the address, normalizes and checks the method, then lets a request that could change
 * something through only in mode_auto and outside a scheduled run. The request goes through
 * guarded_http_request with fixed headers and the 20-second budget; a status of 400 or more
 * becomes an error text, and any other answer becomes the status followed by the body cut to
 * 12,000 characters.
 */
#include "tools/http_tool.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/text.h"
#include "safety/web_address.h"
#include "tools/declarations.h"
#include "tools/scheduled_run.h"

namespace brisken {
namespace {

// ASCII-only upper-casing after trimming: " post " becomes "POST", other bytes stay as they are,
// and blank text becomes GET.
std::string normalized_method(std::string_view method) {
    std::string out(text::trim(method));
    std::ranges::transform(out, out.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    return out.empty() ? std::string("GET") : out;
}

// A body makes any method writing, so even a GET or HEAD with a body needs automatic mode.
bool is_writing(std::string_view method, bool has_body) {
    return has_body || (method != "GET" && method != "HEAD");
}

}  // namespace

ToolResult http_request(std::string_view mode, std::string_view url, std::string_view method, std::string_view body,
                        const HostResolver& resolver) {
    auto address = validate_web_url(url);
    if (!address) return std::unexpected(address.error());
    const std::string verb = normalized_method(method);
    // Checked after normalizing, so "delete" passes while "OPTIONS" is refused.
    if (std::ranges::find(http_tool_methods, verb) == http_tool_methods.end())
        return std::unexpected(
            std::string("Méthode HTTP non supportée (utilisez GET, HEAD, POST, PUT, PATCH ou DELETE)."));
    const bool has_body = !body.empty();
    // Both conditions must hold: the mode equals mode_auto and no scheduled run is in progress.
    if (is_writing(verb, has_body) && (mode != mode_auto || scheduled_run_flag()))
        return std::unexpected(fmt::format(
            "Les requêtes HTTP {} (ou avec corps) exigent le mode Automatique en présence de l’utilisateur ; seule la "
            "consultation GET/HEAD est autorisée dans ce mode.",
            verb));

    HttpHeaders headers = {{"Accept", "application/json, text/plain, */*"}, {"User-Agent", "Tormune"}};
    // The body is sent as given; it is not checked to be JSON.
    if (has_body) headers.emplace_back("Content-Type", "application/json");
    const std::optional<std::string> sent_body = has_body ? std::optional<std::string>(body) : std::nullopt;
    auto response = guarded_http_request(*address, verb, headers, sent_body, http_tool_budget_seconds, resolver);
    if (!response) return std::unexpected(response.error());
    // The response body is left out of the error text.
    if (response->status >= 400)
        return std::unexpected(fmt::format("Requête {} {} : statut HTTP {}", verb, *address, response->status));
    return fmt::format("Requête {} {} -> Statut HTTP {}\n{}", verb, *address, response->status,
                       text::cut_chars(response->body, http_tool_shown_chars));
}

}  // namespace brisken
