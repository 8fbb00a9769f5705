/*
 * Builds the short texts shown around agents. slugify transliterates accented Latin letters,
 * lower-cases the name and keeps only ASCII slug characters. display_name_from_id turns a plain id
 * back into a spaced, capitalised name. describe_agent uses a fixed text for the sample ids;
 * otherwise it takes the first sentence of the mission's first non-blank line, after a "Ta mission
 * :" marker or a "Tu es " role opening. Each public function repairs UTF-8 before working on its
 * input.
 */
#include "agents/agent_text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "agents/unicode_case.h"
#include "platform/text.h"

namespace brisken {
namespace {

// One code point and the ASCII text that replaces it; some letters expand to two, such as Æ to
// "AE".
struct Transliteration {
    char32_t from;
    std::string_view to;
};

// Letters without an entry (Ñ, Ý, Ø, ß, Ð, Þ...) stay and end as a separator.
constexpr Transliteration transliterations[] = {
    {U'À', "A"},  {U'Á', "A"},  {U'Â', "A"}, {U'Ã', "A"}, {U'Ä', "A"}, {U'Å', "A"}, {U'Æ', "AE"},
    {U'Ç', "C"},  {U'È', "E"},  {U'É', "E"}, {U'Ê', "E"}, {U'Ë', "E"}, {U'Ì', "I"}, {U'Í', "I"},
    {U'Î', "I"},  {U'Ï', "I"},  {U'Ò', "O"}, {U'Ó', "O"}, {U'Ô', "O"}, {U'Õ', "O"}, {U'Ö', "O"},
    {U'Ù', "U"},  {U'Ú', "U"},  {U'Û', "U"}, {U'Ü', "U"}, {U'à', "a"}, {U'á', "a"}, {U'â', "a"},
    {U'ã', "a"},  {U'ä', "a"},  {U'å', "a"}, {U'æ', "ae"}, {U'ç', "c"}, {U'è', "e"}, {U'é', "e"},
    {U'ê', "e"},  {U'ë', "e"},  {U'ì', "i"}, {U'í', "i"}, {U'î', "i"}, {U'ï', "i"}, {U'ñ', "n"},
    {U'ò', "o"},  {U'ó', "o"},  {U'ô', "o"}, {U'õ', "o"}, {U'ö', "o"}, {U'ù', "u"}, {U'ú', "u"},
    {U'û', "u"},  {U'ü', "u"},  {U'ÿ', "y"}, {U'Œ', "OE"}, {U'œ', "oe"},
};

// Fixed descriptions for sample agents, keyed by their id. read_agent_file and describe_agent
// consult them before any stored text.
constexpr std::pair<std::string_view, std::string_view> sample_descriptions[] = {
    {"auditeur-geo", "Prépare un audit de visibilité du site et classe les corrections par impact."},
    {"chasseur-de-leads",
     "Prépare une liste de 10 à 15 entreprises cibles avec leur site et une première évaluation."},
    {"veille-concurrentielle",
     "Compare les concurrents dans un rapport sourcé avec leurs forces, leurs faiblesses et les opportunités."},
    {"chasseur-immeubles-marseille",
     "Classe les immeubles à vendre à Marseille selon leur rendement et leur potentiel."},
};

// Searched in this order; the first one present in the line decides.
constexpr std::string_view mission_markers[] = {"Ta mission :", "Ta mission\u00A0:", "Ta mission:"};

// Opening and closing quote pairs tried in this order; only the first pair that opens the text is
// used.
constexpr std::pair<std::string_view, std::string_view> quote_pairs[] = {
    {"\"", "\""}, {"«", "»"}, {"“", "”"}};

// Tried in order, and only the first match is removed. Both apostrophe forms of "l'" are listed.
constexpr std::string_view leading_articles[] = {"l'", "l’", "un ", "une ", "le ", "la "};

// The cut to 148 characters plus a one-character ellipsis keeps a shortened sentence within the
// 150 limit.
constexpr std::size_t description_limit = 150;
constexpr std::size_t description_cut = 148;

// Works code point by code point; code points without a table entry are re-encoded unchanged.
std::string transliterate(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = text::next_code_point(text, pos);
        auto it = std::ranges::find(transliterations, c, &Transliteration::from);
        if (it != std::end(transliterations))
            out.append(it->to);
        else
            text::append_code_point(out, c);
    }
    return out;
}

// Only ASCII bytes pass. slugify tests the first byte of each code point, and that byte is 0x80 or
// more for any multi-byte sequence, so every non-ASCII letter becomes a separator.
bool is_slug_char(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

bool is_blank(std::string_view text) { return text::trim(text).empty(); }

// Returns the first line with content, trimmed, or an empty view when every line is blank.
std::string_view first_non_blank_line(std::string_view mission) {
    while (true) {
        const auto end = mission.find('\n');
        const std::string_view line = mission.substr(0, end);
        if (!is_blank(line)) return text::trim(line);
        if (end == std::string_view::npos) return {};
        mission.remove_prefix(end + 1);
    }
}

// "« Léa », l'assistante commerciale" -> "assistante commerciale"
std::string_view after_role_opening(std::string_view rest) {
    // If the closing quote is missing, the loop stops and leaves the text as it was. After a
    // quote, spaces, commas and colons are skipped before an article is removed.
    for (const auto& [open, close] : quote_pairs) {
        if (!rest.starts_with(open)) continue;
        const auto closing = rest.find(close, open.size());
        if (closing == std::string_view::npos) break;
        rest.remove_prefix(closing + close.size());
        const auto kept = rest.find_first_not_of(" ,:");
        rest.remove_prefix(kept == std::string_view::npos ? rest.size() : kept);
        break;
    }
    for (std::string_view article : leading_articles) {
        if (rest.starts_with(article)) {
            rest.remove_prefix(article.size());
            break;
        }
    }
    return rest;
}

std::string_view description_source(std::string_view line) {
    for (std::string_view marker : mission_markers) {
        const auto at = line.find(marker);
        if (at == std::string_view::npos) continue;
        const std::string_view after = line.substr(at + marker.size());
        // A marker that ends the line is ignored, and the later markers are not tried; the "Tu es
        // " rule then applies to the whole line.
        if (!is_blank(after)) return after;
        break;
    }
    // "Tu es " is six bytes long, so substr(6) starts just after it.
    if (line.starts_with("Tu es ")) return after_role_opening(line.substr(6));
    return line;
}

// Cuts at the first ". ", drops trailing dots and capitalises the rest. For example, "analyse le
// marché. Puis rédige." gives "Analyse le marché".
std::string first_sentence(std::string_view text) {
    text = text::trim(text);
    if (const auto stop = text.find(". "); stop != std::string_view::npos) text = text::trim(text.substr(0, stop));
    while (text.ends_with('.')) text.remove_suffix(1);
    std::string sentence = capitalize_first(text);
    if (text::count_chars(sentence) > description_limit)
        sentence = std::string(text::trim_end(text::cut_chars(sentence, description_cut))) + "…";
    return sentence;
}

}  // namespace

std::string slugify(std::string_view name) {
    const std::string valid = unicode_case::valid_utf8(name);
    const std::string lowered = unicode_case::to_lower(transliterate(text::trim(valid)));
    std::string slug;
    // The position advances a whole code point at a time, but only its first byte is tested.
    for (std::size_t pos = 0; pos < lowered.size();) {
        const auto byte = static_cast<unsigned char>(lowered[pos]);
        text::next_code_point(lowered, pos);
        if (is_slug_char(byte))
            slug.push_back(static_cast<char>(byte));
        else if (!slug.ends_with('-'))
            slug.push_back('-');
    }
    // Trims the separators at both ends. For example, "  Léa & Co!" becomes "lea & co!" and then
    // "lea-co-", which trims to "lea-co".
    const auto start = slug.find_first_not_of('-');
    if (start == std::string::npos) return {};
    return slug.substr(start, slug.find_last_not_of('-') - start + 1);
}

std::string display_name_from_id(std::string_view id_or_name) {
    const std::string valid = unicode_case::valid_utf8(id_or_name);
    const std::string_view trimmed = text::trim(valid);
    // "veille-concurrentielle" has a separator, no space and no capital, so it becomes "Veille
    // concurrentielle". "Veille" and "notes" are returned as they are.
    const bool separated = trimmed.find_first_of("-_") != std::string_view::npos;
    bool has_capital = false;
    for (std::size_t pos = 0; pos < trimmed.size() && !has_capital;)
        has_capital = unicode_case::is_uppercase(text::next_code_point(trimmed, pos));
    if (trimmed.find(' ') != std::string_view::npos || !separated || has_capital) return std::string(trimmed);
    std::string spaced(trimmed);
    std::ranges::replace(spaced, '-', ' ');
    std::ranges::replace(spaced, '_', ' ');
    return capitalize_first(spaced);
}

std::string capitalize_first(std::string_view text) {
    const std::string valid = unicode_case::valid_utf8(text);
    if (valid.empty()) return {};
    std::size_t pos = 0;
    const char32_t first = text::next_code_point(valid, pos);
    // to_upper returns a string, so one code point may grow to several characters.
    return unicode_case::to_upper(first) + valid.substr(pos);
}

std::string_view sample_agent_description(std::string_view id) {
    for (const auto& [sample_id, description] : sample_descriptions)
        if (sample_id == id) return description;
    return {};
}

std::string describe_agent(std::string_view id, std::string_view mission) {
    // A sample id wins over any mission text.
    if (auto fixed = sample_agent_description(id); !fixed.empty()) return std::string(fixed);
    const std::string valid = unicode_case::valid_utf8(mission);
    return first_sentence(description_source(first_non_blank_line(valid)));
}

std::string agent_display_description(const AgentSpec& agent) {
    const std::string valid = unicode_case::valid_utf8(agent.description);
    const std::string_view description = text::trim(valid);
    if (description.empty()) return describe_agent(agent.id, agent.mission);
    const std::string mission = unicode_case::valid_utf8(agent.mission);
    // A description that only repeats the opening of the prompt ("Tu es …") is treated as saying
    // nothing and is rebuilt from the mission.
    const bool copied_from_prompt =
        description.starts_with("Tu es ") && text::trim_start(mission).starts_with(description);
    if (copied_from_prompt) return describe_agent(agent.id, agent.mission);
    return std::string(description);
}

}  // namespace brisken
