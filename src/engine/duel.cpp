/*
 * Reads euro amounts from French model answers and measures how far two answers disagree; it also
 * makes the single chat call each side of a duel needs. extract_figures walks code points looking
 * for a digit that does not continue a word. It takes the run of digits, separators and spaces
 * that are followed by digits. It then reads a multiplier and a euro word from the lower-cased
 * text that follows. compare_duel_answers first uses the "valeur centrale" lines, then the medians
 * of monthly amounts, then the medians of all amounts. ask_duel_model charges each reply to the
 * budgets before returning its text.
 */
#include "engine/duel.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "chat/curl_request.h"
#include "chat/usage.h"
#include "platform/text.h"

namespace brisken {
namespace {

// Caps the reply's length; the prompt itself asks for at most 10 lines.
constexpr int duel_max_tokens = 2000;

// ---- Reading amounts ----------------------------------------------------

using CodePoints = std::u32string;
using CodePointsView = std::u32string_view;

CodePoints code_points(std::string_view utf8) {
    // Invalid UTF-8 is decoded lossily first, so every element of the result is a whole code
    // point. The byte count is an upper bound on the number of code points, which is why it is
    // reserved.
    const std::string valid = text::is_valid_utf8(utf8) ? std::string(utf8) : text::decode_lossy(utf8);
    CodePoints out;
    out.reserve(valid.size());
    for (std::size_t pos = 0; pos < valid.size();) out.push_back(text::next_code_point(valid, pos));
    return out;
}

// Each code point mapped on its own: every word tested here is ASCII, the
// euro sign or an apostrophe, which context-dependent mappings never yield.
CodePoints lowered(CodePointsView text) {
    CodePoints out(text);
    // Lowering one code point at a time keeps the length unchanged. extract_figures relies on
    // this, because it uses the same index in the original and in the lowered text.
    for (char32_t& c : out) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    return out;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_separator(char32_t c) { return c == U',' || c == U'.'; }
// Spaces that may sit inside a number or before its unit: ordinary, no-break, narrow no-break.
bool is_space(char32_t c) { return c == U' ' || c == U'\u00A0' || c == U'\u202F'; }

bool is_ascii_alphanumeric(char32_t c) { return is_digit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// A digit right after one of these continues a word ("A320", "m²3"), it starts no number.
bool continues_word(char32_t c) {
    if (is_ascii_alphanumeric(c)) return true;
    // Up to U+00A9, anything that is not ASCII alphanumeric (the no-break space, for instance)
    // lets a number start. Above that, letters and every numeric category, such as '²', continue a
    // word.
    if (c <= U'\u00A9') return false;
    const auto uc = static_cast<UChar32>(c);
    return u_isUAlphabetic(uc) || (U_GET_GC_MASK(uc) & U_GC_N_MASK) != 0;
}

CodePointsView skip_spaces(CodePointsView text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    return text;
}

CodePointsView skip_white_space(CodePointsView text) {
    while (!text.empty() && text::is_white_space(text.front())) text.remove_prefix(1);
    return text;
}

bool consume(CodePointsView& text, CodePointsView word) {
    // On no match the view is left untouched.
    if (!text.starts_with(word)) return false;
    text.remove_prefix(word.size());
    return true;
}

MoneySuffix suffix_kind(CodePointsView text) {
    text = skip_spaces(text);
    // Handles forms such as "millions d'euros". "euros" is tested before "euro" so that the whole
    // word is consumed before the per-month test looks at what follows it.
    for (CodePointsView prefix : {U"d'", U"d\u2019", U"de "})
        if (consume(text, prefix)) break;
    bool currency = false;
    for (CodePointsView word : {U"€", U"euros", U"euro", U"eur"})
        if ((currency = consume(text, word))) break;
    if (!currency) return MoneySuffix::NotMoney;
    text = skip_white_space(text);
    // These are prefix tests, so "/mois", "/ mois" and "le mois" all match.
    for (CodePointsView unit : {U"/m", U"/ m", U"le m"})
        if (text.starts_with(unit)) return MoneySuffix::EurosPerMonth;
    return MoneySuffix::Euros;
}

struct Multiplier {
    CodePointsView word;
    double factor;
};

// A word applies only when a euro suffix follows it. "3 m€" gives 3e6, while "3 m de haut" gets no
// multiplier and, with no euro word, is not money.
constexpr Multiplier multipliers[] = {
    {U"milliards", 1e9}, {U"milliard", 1e9}, {U"millions", 1e6}, {U"million", 1e6},
    {U"mds", 1e9},       {U"md", 1e9},       {U"m", 1e6},        {U"k", 1e3},
};

struct Unit {
    double factor = 1.0;
    MoneySuffix kind = MoneySuffix::NotMoney;
};

// `after` is the lower-cased text following the number.
Unit unit_after(CodePointsView after) {
    after = skip_spaces(after);
    for (const Multiplier& multiplier : multipliers) {
        if (!after.starts_with(multiplier.word)) continue;
        const MoneySuffix kind = suffix_kind(after.substr(multiplier.word.size()));
        if (kind != MoneySuffix::NotMoney) return {multiplier.factor, kind};
    }
    return {1.0, suffix_kind(after)};
}

bool all_digits(std::string_view group) {
    return std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The leading group of a number written with space separators: one to three digits.
bool is_short_group(std::string_view group) { return group.size() >= 1 && group.size() <= 3 && all_digits(group); }

bool begins_with_thousands(std::string_view group) {
    // Exactly three digits, then either the end or a non-digit such as a decimal part, as in
    // "500,50".
    return group.size() >= 3 && all_digits(group.substr(0, 3)) && (group.size() == 3 || !is_digit(group[3]));
}

// Splits on single spaces and drops empty pieces: "12 500,50" gives {"12", "500,50"}.
std::vector<std::string> split_groups(const std::string& number) {
    std::vector<std::string> groups;
    std::size_t start = 0;
    while (start <= number.size()) {
        const std::size_t end = std::min(number.find(' ', start), number.size());
        if (end > start) groups.push_back(number.substr(start, end - start));
        start = end + 1;
    }
    return groups;
}

// "12 500,50" → "12500,50"; groups in front of the thousands run are dropped.
std::string join_thousands(const std::vector<std::string>& groups) {
    // groups must not be empty. The walk goes back only while a short group comes before the
    // current one. Example: "2024 12 500" stops at "12" because "12" is not three digits, giving
    // "12500"; "1 234 567" gives "1234567".
    std::size_t first = groups.size() - 1;
    if (groups.size() >= 2 && begins_with_thousands(groups[first]) && is_short_group(groups[first - 1])) {
        --first;
        while (first >= 1 && groups[first].size() == 3 && all_digits(groups[first]) &&
               is_short_group(groups[first - 1]))
            --first;
    }
    std::string joined;
    for (std::size_t i = first; i < groups.size(); ++i) joined += groups[i];
    return joined;
}

std::optional<double> read_amount(const std::string& number, double factor) {
    const std::vector<std::string> groups = split_groups(number);
    if (groups.empty()) return std::nullopt;
    const std::string joined = join_thousands(groups);

    const std::size_t last = joined.find_last_of(",.");
    bool has_decimal_point = false;
    if (last != std::string::npos) {
        const bool only_separator = joined.find_first_of(",.") == last;
        // Only the last separator can be a decimal point. It is one unless exactly three digits
        // follow it, or when it is the only separator and a multiplier applies. So "1,500 €" gives
        // 1500, "1,500 m€" gives 1.5e6, "12,50 €" gives 12.5, "1.234.567 €" gives 1234567, and
        // "1,234.56 €" gives 1234.56.
        has_decimal_point = joined.size() - last - 1 != 3 || (only_separator && factor > 1.0);
    }
    std::string digits;
    // Every other separator is dropped, which removes thousands separators.
    for (std::size_t i = 0; i < joined.size(); ++i) {
        if (is_digit(joined[i]))
            digits.push_back(joined[i]);
        else if (i == last && has_decimal_point)
            digits.push_back('.');
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A digit string too large for a double is reported as out of range and gives no amount.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    const double amount = value * factor;
    // An amount too large to hold is no amount one can compare.
    if (!std::isfinite(amount)) return std::nullopt;
    return amount;
}

bool contains_central_value_marker(std::string_view line) {
    const CodePoints lower = lowered(code_points(line));
    return CodePointsView(lower).find(U"valeur centrale") != CodePointsView::npos;
}

// values must not be empty. With an even count this takes the upper middle: {1, 2, 3, 4} gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The difference is divided by the larger value, or by 1 if both are smaller. 100 against 110
// gives 10/110 ≈ 0.091, and 0 against 0.5 gives 0.5.
double relative_gap(double a, double b) { return std::fabs(a - b) / std::max({a, b, 1.0}); }

// ---- One duel call ------------------------------------------------------

std::string answer_text(const json::Value& reply) {
    // Any unexpected shape gives an empty text rather than an error. Only the first choice is
    // read.
    if (!reply.is_object()) return {};
    const auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty()) return {};
    const json::Value& first = (*choices)[0];
    if (!first.is_object()) return {};
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return {};
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return {};
    return std::string(text::trim(content->get_ref<const std::string&>()));
}

}  // namespace

std::vector<Figure> extract_figures(std::string_view text) {
    const CodePoints original = code_points(text);
    const CodePoints lower = lowered(original);
    const CodePointsView lower_view(lower);
    std::vector<Figure> figures;

    std::size_t i = 0;
    while (i < original.size()) {
        // Skips non-digits and digits glued to a word. In "A320", each of the three digits follows
        // an alphanumeric, so none starts a number.
        if (!is_digit(original[i]) || (i > 0 && continues_word(original[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < original.size()) {
            const char32_t c = original[end];
            // A space joins the run only when a digit follows it, so "12 500 €" is one number
            // while "12 €" stops at the space.
            const bool spaced_digit = is_space(c) && end + 1 < original.size() && is_digit(original[end + 1]);
            if (!is_digit(c) && !is_separator(c) && !spaced_digit) break;
            ++end;
        }
        std::size_t trimmed_end = end;
        while (is_separator(original[trimmed_end - 1])) --trimmed_end;

        std::string number;
        for (std::size_t k = i; k < trimmed_end; ++k)
            number.push_back(is_space(original[k]) ? ' ' : static_cast<char>(original[k]));

        // Because the lowered text has the same length, trimmed_end points to the same place in
        // it.
        const Unit unit = unit_after(lower_view.substr(trimmed_end));
        if (unit.kind != MoneySuffix::NotMoney) {
            // A number with no euro suffix, or one that fails to read, adds nothing. The scan
            // still moves past it.
            if (auto amount = read_amount(number, unit.factor))
                figures.push_back({*amount, unit.kind == MoneySuffix::EurosPerMonth});
        }
        // Resumes at end: the trimmed separators cannot start a number.
        i = end;
    }
    return figures;
}

MoneySuffix money_suffix_kind(std::string_view text) {
    const CodePoints points = code_points(text);
    return suffix_kind(points);
}

std::optional<double> central_value(std::string_view answer) {
    std::size_t start = 0;
    // Only the first line carrying the marker is used. If it holds no euro figure, the result is
    // none even when a later line has one.
    while (start <= answer.size()) {
        const std::size_t end = std::min(answer.find('\n', start), answer.size());
        std::string_view line = answer.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (contains_central_value_marker(line)) {
            const std::vector<Figure> figures = extract_figures(line);
            if (figures.empty()) return std::nullopt;
            // Takes the last figure on the line, which is where the prompt asks for the amount to
            // go.
            return figures.back().amount;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<double> compare_duel_answers(std::string_view answer_a, std::string_view answer_b) {
    const std::optional<double> central_a = central_value(answer_a);
    const std::optional<double> central_b = central_value(answer_b);
    // Central values are compared only if both exist and one is above 0. Two zeros fall through to
    // comparing the figures.
    if (central_a && central_b && (*central_a > 0 || *central_b > 0)) return relative_gap(*central_a, *central_b);

    const std::vector<Figure> figures_a = extract_figures(answer_a);
    const std::vector<Figure> figures_b = extract_figures(answer_b);
    auto amounts = [](const std::vector<Figure>& figures, bool monthly_only) {
        std::vector<double> values;
        for (const Figure& figure : figures)
            if (!monthly_only || figure.per_month) values.push_back(figure.amount);
        return values;
    };
    std::vector<double> monthly_a = amounts(figures_a, true);
    std::vector<double> monthly_b = amounts(figures_b, true);

    double a = 0.0;
    double b = 0.0;
    // Monthly amounts are compared only if both answers have some. Otherwise all figures are used,
    // and each answer needs at least one.
    if (!monthly_a.empty() && !monthly_b.empty()) {
        a = median(std::move(monthly_a));
        b = median(std::move(monthly_b));
    } else {
        if (figures_a.empty() || figures_b.empty()) return std::nullopt;
        a = median(amounts(figures_a, false));
        b = median(amounts(figures_b, false));
    }
    // Both medians at zero leave nothing to compare.
    if (a <= 0 && b <= 0) return std::nullopt;
    return relative_gap(a, b);
}

std::expected<std::string, std::string> ask_duel_model(const DuelQuestion& question, std::string_view model,
                                                       const RetryPause& pause) {
    // "usage.include" asks the service to put usage, cost included, in the reply;
    // record_call_usage reads it there.
    json::Value body = {
        {"model", std::string(model)},
        {"messages", json::Value::array({
                         json::Value{{"role", "system"}, {"content", std::string(duel_prompt)}},
                         json::Value{{"role", "user"}, {"content", question.question + question.reference}},
                     })},
        {"max_tokens", duel_max_tokens},
        {"reasoning", {{"effort", "low"}}},
        {"usage", {{"include", true}}},
    };
    // Always the built-in base: a duel asks for a second opinion from the real service.
    auto reply = request_json_with_retry(builtin_openrouter_base_url(), "chat/completions", question.api_key,
                                         std::move(body), pause);
    // A failed request is charged to nothing.
    if (!reply) return std::unexpected(std::move(reply.error()));
    emit_usage_event(*reply);
    record_call_usage(*reply);
    // An empty text is still returned as a success.
    return answer_text(*reply);
}

std::expected<std::string, std::string> duel_model_thread(const DuelQuestion& question, std::string_view model,
                                                          std::shared_ptr<MissionBudget> budget,
                                                          const RetryPause& pause) {
    // A newly started thread's slot is empty, so without a budget the call is charged only to the
    // daily file.
    if (!budget) return ask_duel_model(question, model, pause);
    // The guard puts the previous slot back when the function returns.
    const ScopedMissionBudget charged_to_turn(std::move(budget));
    return ask_duel_model(question, model, pause);
}

}  // namespace brisken
