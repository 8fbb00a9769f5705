/*
 * Turns a tool's textual result into a ToolFailure, or none, by searching its lower-cased text for
 * French and English keywords. The tests run in a fixed order: deliverable checks first, then the
 * rule that any other result must start with "Erreur", then invalid JSON arguments, MCP faults,
 * network faults, and a plain tool error as the fallback. The kind field maps one-to-one onto
 * EscalationSource.
 */
#include "router/tool_failure.h"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "router/text_fold.h"

namespace brisken {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

// This cast relies on ToolFailureKind listing its enumerators in the same order and with the same
// values as EscalationSource.
EscalationSource escalation_source_of(ToolFailureKind kind) { return static_cast<EscalationSource>(kind); }

std::optional<ToolFailure> classify_tool_failure(std::string_view tool_name, std::string_view result) {
    const std::string lower = lower_unicode(result);
    // mission_state only counts as a check when its text reports the global verification;
    // otherwise it goes through the generic error path.
    const bool deliverable_check =
        tool_name == "verify_office_deliverable" || (tool_name == "mission_state" && contains(lower, "vérification globale"));
    if (deliverable_check) {
        // For a check, the "Erreur" prefix is not required, and a result with none of these words
        // counts as passed.
        if (!contains_any(lower, {"non conforme", "échec", "echec", "verdict : failed", "erreur :"})) return std::nullopt;
        return ToolFailure{"Contrôle déterministe du livrable non conforme", true, true,
                           ToolFailureKind::DeliverableCheck};
    }
    // This test is case-sensitive on the raw result, so a result starting with "erreur" is not a
    // failure.
    if (!result.starts_with("Erreur")) return std::nullopt;
    // Both phrases must appear. This is the only non-check failure that is correctable.
    if (contains(lower, "arguments invalides") && contains(lower, "json attendu"))
        return ToolFailure{fmt::format("Arguments JSON invalides générés pour `{}`", tool_name), true, true,
                           ToolFailureKind::InvalidArguments};
    // MCP faults are retryable only when a timeout or delay is mentioned. Because this branch runs
    // before the network one, a timeout from an MCP server is classed as an MCP fault.
    if (tool_name == "call_mcp_tool" || tool_name == "list_mcp_tools" || contains_any(lower, {"serveur mcp", "json-rpc"}))
        return ToolFailure{fmt::format("Défaillance serveur MCP sur `{}`", tool_name),
                           contains_any(lower, {"timeout", "délai"}), false, ToolFailureKind::McpServer};
    if (contains_any(lower, {"connexion", "timeout", "délai dépassé", "dns", "tls"}))
        return ToolFailure{fmt::format("Erreur réseau sur l'outil `{}`", tool_name), true, false,
                           ToolFailureKind::Network};
    // Any other "Erreur" result is retryable but not correctable.
    return ToolFailure{fmt::format("Erreur d'outil `{}`", tool_name), true, false, ToolFailureKind::ToolError};
}

}  // namespace brisken
