/*
 * Shapes tool output before the model reads it. A result that starts with the failure prefix is
 * counted in the caller's ToolFailureCounters under a key made of the tool name and its target,
 * and repeats on one key earn a warning. An oversized result is repaired to valid UTF-8 and
 * reduced to a head and a tail around a note. Argument parse errors are turned into a corrective
 * message that quotes the start of what was received. Counts start from zero only when the caller
 * passes a fresh counter struct.
 */
#include "engine/tool_results.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "platform/text.h"

namespace brisken {
namespace {

// The match is exact and case-sensitive, so a result that merely contains the prefix later on is
// not a failure.
constexpr std::string_view failure_prefix = "Erreur";
// The first and second failures on a key pass through unchanged; the third and every later one get
// the warning.
constexpr std::size_t warning_threshold = 3;
constexpr std::size_t received_preview_chars = 160;

// Stops at the uint32 maximum instead of wrapping to zero, which would silence the warning again.
void add_saturating(std::uint32_t& count) {
    if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
}

// Invalid bytes are replaced by lossy decoding, so later character cuts work on valid text.
std::string valid_text(std::string bytes) {
    if (!text::is_valid_utf8(bytes)) bytes = text::decode_lossy(bytes);
    return bytes;
}

// The last `count` code points of valid UTF-8 (all of it when shorter).
std::string_view last_chars(std::string_view utf8, std::size_t count) {
    std::size_t start = utf8.size();
    while (count > 0 && start > 0) {
        // Steps back one byte, then over continuation bytes (10xxxxxx), until it reaches the lead
        // byte of the previous code point. Example: "aé" (61 C3 A9) with count 1 goes from start 3
        // to 2, skips A9 to 1, stops at C3, and gives "é".
        --start;
        while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
        --count;
    }
    return utf8.substr(start);
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The JSON reader puts the position first ("parse error at line 2, column 5:
// invalid literal…"); the model is given the description, then where it is.
std::string description_then_position(std::string_view message) {
    constexpr std::string_view lead = "parse error at line ";
    constexpr std::string_view column_lead = ", column ";
    constexpr std::string_view description_lead = ": ";
    if (!message.starts_with(lead)) return std::string(message);
    const std::string_view rest = message.substr(lead.size());
    const std::size_t column_at = rest.find(column_lead);
    const std::size_t description_at = rest.find(description_lead);
    // Any other shape, including a ": " that comes before ", column ", returns the message
    // unchanged.
    if (column_at == std::string_view::npos || description_at == std::string_view::npos || description_at < column_at)
        return std::string(message);
    const std::string_view line = rest.substr(0, column_at);
    const std::string_view column =
        rest.substr(column_at + column_lead.size(), description_at - column_at - column_lead.size());
    // A line or column part that is empty or holds anything but digits leaves the message as it
    // was.
    if (!all_digits(line) || !all_digits(column)) return std::string(message);
    return fmt::format("{} at line {} column {}", rest.substr(description_at + description_lead.size()), line,
                       column);
}

// A member that is present but not a string counts as absent, so a numeric "path" falls through to
// "url".
std::optional<std::string> string_member(const json::Value& object, std::string_view name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::string tool_call_key(std::string_view tool, std::string_view arguments_text) {
    std::string target(arguments_text);
    // Invalid JSON or a non-object keeps the raw text as the target, so two spellings of the same
    // arguments give two keys.
    if (auto arguments = json::parse_value(arguments_text); arguments && arguments->is_object()) {
        if (auto path = string_member(*arguments, "path"))
            target = std::move(*path);
        else if (auto url = string_member(*arguments, "url"))
            target = std::move(*url);
    }
    // Example: tool t with {"path":"a.txt"} gives "t:a.txt", whatever other arguments the call
    // has.
    return fmt::format("{}:{}", tool, target);
}

std::string note_tool_failure(ToolFailureCounters& counters, std::string_view tool, std::string_view arguments_text,
                              std::string result) {
    // A result that is not a failure leaves the counters untouched.
    if (!std::string_view(result).starts_with(failure_prefix)) return result;
    add_saturating(counters.tool_failures);

    std::string key = tool_call_key(tool, arguments_text);
    auto found = counters.failed_calls.find(key);
    if (found == counters.failed_calls.end()) {
        // The first failure on a key records 1 and returns without a warning.
        counters.failed_calls.emplace(std::move(key), 1);
        return result;
    }
    add_saturating(found->second);
    // Example: the third failure raises the count to 3, which meets the threshold, and the warning
    // quotes 3.
    if (found->second < warning_threshold) return result;
    return fmt::format(
        "{}\n[Tormune] Cet appel a déjà échoué {} fois sur cette cible : ne le relance pas tel quel. Change "
        "d'approche (autre outil, autres arguments, lire d'abord le fichier) ou explique le blocage.",
        result, found->second);
}

std::string clip_tool_result(std::string result) {
    // The threshold counts bytes, so a result of exactly 40,000 bytes comes back untouched.
    if (result.size() <= tool_result_clip_bytes) return result;
    // Repaired first so that head and tail are cut on code point boundaries.
    if (!text::is_valid_utf8(result)) result = text::decode_lossy(result);
    // The threshold counts bytes, the cut characters: a text of few but wide
    // characters may come back whole twice, head and tail overlapping.
    return fmt::format(
        "{}\n… [résultat tronqué : {} caractères au total ; affine la demande (filtre, plage de lignes) pour voir "
        "le reste]\n{}",
        text::cut_chars(result, tool_result_head_chars), text::count_chars(result),
        last_chars(result, tool_result_tail_chars));
}

json::Value mission_stop_notice(std::string_view reason) {
    return {
        {"role", "user"},
        {"content",
         fmt::format("[Tormune] Arrêt de la mission : {}. N'appelle plus aucun outil. Rédige maintenant la synthèse "
                     "finale : ce qui est terminé (avec les noms de fichiers), ce qui reste à faire, et la prochaine "
                     "action conseillée. L'utilisateur pourra écrire « continue » pour reprendre.",
                     reason)},
    };
}

std::string invalid_tool_args_message(std::string_view tool, std::string_view arguments_text,
                                      std::string_view parser_message) {
    // Repaired to valid UTF-8 before the 160-character preview is cut.
    const std::string received = valid_text(std::string(arguments_text));
    return fmt::format(
        "Erreur : arguments invalides pour `{}` (JSON attendu : {}). Reçu : {}… Renvoie l'appel avec un objet JSON "
        "complet et valide.",
        tool, description_then_position(parser_message), text::cut_chars(received, received_preview_chars));
}

}  // namespace brisken
