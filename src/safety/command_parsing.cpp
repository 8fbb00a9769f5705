/*
 * Splits a shell line in one pass. A Tokenizer walks it byte by byte and builds the current word.
 * It files that word as an argument, a redirection target, a here-document delimiter or a
 * here-string, depending on the redirection read just before it. It closes a command at each
 * operator or line feed, and after a line feed it reads the bodies of the here-documents still
 * open. Command substitutions are found by find_command_substitution and recorded wherever they
 * appear, even inside "${…}". The free functions then look through assignments, keywords and
 * wrappers such as env or xargs to find the program a command runs. Malformed input never fails;
 * it gives a best-effort split.
 */
#include "safety/command_parsing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "platform/text.h"

namespace brisken {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An empty word is not a number.
bool all_ascii_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_ascii_digit); }

// Byte length of the character at `pos`: the whole sequence when it is valid
// UTF-8, one byte otherwise, so that no byte of the line is ever lost or read
// past the end.
std::size_t char_length_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    // The lead byte gives the expected length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A stray
    // continuation byte such as 0x85 gives 2 but then fails validation and counts as 1.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (length == 1 || pos + length > text.size() || !text::is_valid_utf8(text.substr(pos, length))) return 1;
    return length;
}

std::string_view trim_line(std::string_view line) {
    // For example, "  a\xFF  " is not valid UTF-8, so only the ASCII spaces are trimmed and
    // "a\xFF" is kept.
    if (text::is_valid_utf8(line)) return text::trim(line);
    // Invalid bytes are never white space; only the ASCII kind can surround them.
    constexpr std::string_view ascii_space = " \t\r\v\f";
    std::size_t first = line.find_first_not_of(ascii_space);
    if (first == std::string_view::npos) return {};
    // find_last_not_of always succeeds here, because `first` already found a byte that is not a
    // space.
    return line.substr(first, line.find_last_not_of(ascii_space) - first + 1);
}

// An ASCII byte that is not white space and that neither the reader nor
// find_command_substitution treats specially.
constexpr std::array<bool, 128> plain_ascii_table = [] {
    std::array<bool, 128> table{};
    // Printable ASCII without the space is plain first, then the quotes, the comment sign, the
    // dollar, the operators, the backslash and the backquote are taken out.
    for (int c = 0x21; c < 0x7F; ++c) table[static_cast<std::size_t>(c)] = true;
    for (char c : std::string_view("\"'#$&();<>\\|`")) table[static_cast<std::size_t>(c)] = false;
    return table;
}();

bool is_plain_ascii(char c) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Bytes of 0x80 and above are never plain; step handles them one character at a time.
    return byte < 0x80 && plain_ascii_table[byte];
}

// Characters after which a ">&" operand has ended.
bool ends_word_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return true;
    constexpr std::string_view operators = "\n;&|()<>";
    // For example, in ">&2;" the operand "2" has ended at ';', but in ">&2x" it has not, so "2x"
    // is read as a file.
    return operators.find(text[pos]) != std::string_view::npos || white_space_length_at(text, pos) > 0;
}

class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : m_text(text) {}

    std::vector<ParsedCommand> run() {
        std::size_t pos = 0;
        while (pos < m_text.size()) pos = step(pos);
        // Flushes the last word and command even when the line has no final line feed.
        end_command(Connector::Other);
        return std::move(m_commands);
    }

private:
    enum class Connector { Pipe, Other };
    enum class Pending { None, Redirect, Heredoc, HereString };

    // Reads what starts at `pos`; returns where reading goes on.
    std::size_t step(std::size_t pos) {
        // Substitutions are tried before the switch so that "$(", "<(", ">(" and backquotes are
        // not read as a plain '$', '<', '>' or character.
        if (auto found = take_substitution(pos)) return *found;
        const char c = m_text[pos];
        switch (c) {
            case '\n':
                end_command(Connector::Other);
                // Here-document bodies start on the line after the one that opened them.
                return read_heredocs(pos + 1);
            case '"':
                return read_double_quoted(pos + 1);
            case '\'':
                return read_single_quoted(pos + 1);
            case '#':
                // Inside a word, as in "a#b", '#' is literal; at a word's start it opens a comment
                // to the end of the line, and the line feed is left for the next step so the
                // command still ends.
                if (m_started) {
                    append("#");
                    return pos + 1;
                }
                return std::min(m_text.find('\n', pos), m_text.size());
            case '$':
                return read_dollar(pos);
            case '&':
                if (next_is(pos, '&')) {
                    end_command(Connector::Other);
                    return pos + 2;
                }
                // Only the '&' is consumed; the next step reads the '>' as an output redirection.
                if (next_is(pos, '>')) return pos + 1;  // "&>" is an output redirection
                end_command(Connector::Other);
                return pos + 1;
            case '(':
            case ')':
            case ';':
                end_command(Connector::Other);
                return pos + 1;
            case '<':
                return read_input_redirection(pos);
            case '>':
                return read_output_redirection(pos);
            case '\\':
                // A backslash before a line feed, or at the very end, drops out; pos may step one
                // past the end, which ends run's loop.
                if (pos + 1 >= m_text.size() || m_text[pos + 1] == '\n') return pos + 2;  // line continuation
                // The escaped character joins the word literally, so "\;" adds ';' rather than
                // ending the command.
                return append_char_at(pos + 1);
            case '|':
                if (next_is(pos, '|')) {
                    end_command(Connector::Other);
                    return pos + 2;
                }
                end_command(Connector::Pipe);
                // "|&" also pipes standard error, so both characters are consumed.
                return next_is(pos, '&') ? pos + 2 : pos + 1;
            default:
                break;
        }
        if (std::size_t space = white_space_length_at(m_text, pos)) {
            end_word();
            return pos + space;
        }
        if (static_cast<std::uint8_t>(c) >= 0x80) return append_char_at(pos);
        return append_plain_run(pos);
    }

    // ASCII characters with no meaning to the reader, taken as one run.
    std::size_t append_plain_run(std::size_t pos) {
        // The first byte is taken even when it is a control byte outside the plain table; for
        // example, "ls -la" is read as the runs "ls" and "-la".
        std::size_t end = pos + 1;
        while (end < m_text.size() && is_plain_ascii(m_text[end])) ++end;
        append(m_text.substr(pos, end - pos));
        return end;
    }

    bool next_is(std::size_t pos, char c) const { return pos + 1 < m_text.size() && m_text[pos + 1] == c; }

    // Every append marks the word as started, so a word made only of quotes such as "" still
    // counts.
    void append(std::string_view bytes) {
        m_word.append(bytes);
        m_started = true;
    }

    std::size_t append_char_at(std::size_t pos) {
        std::size_t length = char_length_at(m_text, pos);
        append(m_text.substr(pos, length));
        return pos + length;
    }

    // A substitution at `pos` goes into the word as written and into the
    // command's list; the position after it, or nothing.
    std::optional<std::size_t> take_substitution(std::size_t pos) {
        auto found = find_command_substitution(m_text, pos);
        if (!found) return std::nullopt;
        // The substitution stays in the word as written, and its inner text is also kept for
        // vetting.
        append(m_text.substr(pos, found->end - pos));
        m_command.substitutions.push_back(std::move(found->inner));
        return found->end;
    }

    // A backslash drops itself and keeps the next character whole, whatever it is. An unclosed
    // quote runs to the end of the line, and a trailing lone backslash is kept.
    std::size_t read_double_quoted(std::size_t pos) {
        m_started = true;
        while (pos < m_text.size()) {
            const char c = m_text[pos];
            if (c == '"') return pos + 1;
            if (c == '\\') {
                if (pos + 1 >= m_text.size()) {
                    append("\\");
                    return pos + 1;
                }
                pos = append_char_at(pos + 1);
                continue;
            }
            if (auto found = take_substitution(pos)) {
                pos = *found;
                continue;
            }
            pos = append_char_at(pos);
        }
        return pos;
    }

    // No escapes are read inside single quotes. An unclosed quote takes the rest of the line, and
    // close + 1 may step one past the end.
    std::size_t read_single_quoted(std::size_t pos) {
        m_started = true;
        std::size_t close = std::min(m_text.find('\'', pos), m_text.size());
        m_word.append(m_text.substr(pos, close - pos));
        return close + 1;
    }

    // "${…}" stays in the word up to its closing brace. A substitution inside
    // it (as in "${x:-$(cmd)}") runs like any other, so it is recorded too and
    // a brace inside it does not close the reference.
    std::size_t read_dollar(std::size_t pos) {
        if (!next_is(pos, '{')) {
            // A bare '$' is appended; the name after it is read by the next step as a plain run,
            // so "$HOME" stays one word.
            append("$");
            return pos + 1;
        }
        std::size_t end = pos + 2;
        // For example, in "${x:-$(echo })}" the substitution "echo }" is recorded and skipped, so
        // its brace does not close the reference. An unclosed reference runs to the end.
        while (end < m_text.size() && m_text[end] != '}') {
            if (auto found = find_command_substitution(m_text, end)) {
                m_command.substitutions.push_back(std::move(found->inner));
                end = found->end;
            } else {
                ++end;
            }
        }
        end = std::min(end + 1, m_text.size());
        append(m_text.substr(pos, end - pos));
        return end;
    }

    // A descriptor number written right before "<" or ">" is not a word.
    void drop_descriptor_number() {
        // "2>f" drops the word "2", but "a2>f" keeps "a2". In "echo 2 >f" the space has already
        // filed "2" as an argument.
        if (m_started && all_ascii_digits(m_word)) {
            m_word.clear();
            m_started = false;
        }
    }

    std::size_t read_input_redirection(std::size_t pos) {
        drop_descriptor_number();
        end_word();
        // "<<<" opens a here-string and "<<" a here-document; a plain "<" sets nothing pending, so
        // the word after it is filed as an argument.
        if (next_is(pos, '<') && pos + 2 < m_text.size() && m_text[pos + 2] == '<') {
            m_pending = Pending::HereString;
            return pos + 3;
        }
        if (next_is(pos, '<')) {
            m_pending = Pending::Heredoc;
            return pos + 2;
        }
        return pos + 1;
    }

    std::size_t read_output_redirection(std::size_t pos) {
        drop_descriptor_number();
        end_word();
        while (pos < m_text.size() && (m_text[pos] == '>' || m_text[pos] == '|')) ++pos;
        if (pos < m_text.size() && m_text[pos] == '&') {
            std::size_t end = pos + 1;
            while (end < m_text.size() && (is_ascii_digit(m_text[end]) || m_text[end] == '-')) ++end;
            // ">&2" and ">&-" copy or close a descriptor; ">&file" and
            // ">& file" send both streams to a file, which is a target.
            if (end > pos + 1 && ends_word_at(m_text, end)) return end;
            m_pending = Pending::Redirect;
            return pos + 1;
        }
        m_pending = Pending::Redirect;
        return pos;
    }

    // The lines after a line feed that feed the here-documents still open.
    std::size_t read_heredocs(std::size_t pos) {
        // Bodies are filled in the order their commands were closed. Each body reads lines until
        // one equals the delimiter once trimmed, or until the text ends, and keeps each line
        // untrimmed with a line feed. For example, "cat <<EOF\nhi\nEOF\n" gives "hi\n".
        for (std::size_t index : m_open_heredocs) {
            ParsedCommand& command = m_commands[index];
            // Only commands with a delimiter are queued, so dereferencing is valid.
            const std::string& delimiter = *command.heredoc_delimiter;
            std::string body;
            while (pos < m_text.size()) {
                std::size_t line_end = std::min(m_text.find('\n', pos), m_text.size());
                std::string_view line = m_text.substr(pos, line_end - pos);
                // Moves to the next line start, or to the end when the last line has no line feed.
                pos = std::min(line_end + 1, m_text.size());
                if (trim_line(line) == delimiter) break;
                body.append(line);
                body.push_back('\n');
            }
            command.heredoc_body = std::move(body);
        }
        m_open_heredocs.clear();
        return pos;
    }

    void end_word() {
        // With no started word nothing is filed, and a pending redirection stays pending.
        if (!m_started) return;
        std::string word = std::exchange(m_word, {});
        m_started = false;
        switch (std::exchange(m_pending, Pending::None)) {
            case Pending::Heredoc:
                // The leading dashes of "<<-EOF" are removed; quotes were already dropped, so
                // "'EOF'" also gives EOF.
                word.erase(0, word.find_first_not_of('-'));
                m_command.heredoc_delimiter = std::move(word);
                return;
            case Pending::Redirect:
                m_command.redirect_targets.push_back(std::move(word));
                return;
            case Pending::HereString:
                // The here-string is copied into both lists, so the move into `args` comes second.
                m_command.here_strings.push_back(word);
                m_command.args.push_back(std::move(word));
                return;
            case Pending::None:
                m_command.args.push_back(std::move(word));
                return;
        }
    }

    void end_command(Connector connector) {
        end_word();
        // A dangling ">" at the end of one command does not capture the first word of the next.
        m_pending = Pending::None;
        ParsedCommand command = std::exchange(m_command, {});
        // A command with no argument, no substitution and no redirect target is dropped, but a
        // pipe ending it carries over. An empty command alone never clears a pending pipe.
        if (command.args.empty() && command.substitutions.empty() && command.redirect_targets.empty()) {
            // "curl … |" at the end of a line goes on with the next line, as
            // in the shell; an empty command never ends a pipeline.
            m_pipe = m_pipe || connector == Connector::Pipe;
            return;
        }
        command.piped_input = m_pipe;
        // The index is taken before the push, so it is the new command's index.
        if (command.heredoc_delimiter) m_open_heredocs.push_back(m_commands.size());
        m_commands.push_back(std::move(command));
        // Only a '|' or "|&" ending marks the next command as piped.
        m_pipe = connector == Connector::Pipe;
    }

    std::string_view m_text;
    std::vector<ParsedCommand> m_commands;
    ParsedCommand m_command;
    std::string m_word;
    bool m_started = false;
    Pending m_pending = Pending::None;
    bool m_pipe = false;
    std::vector<std::size_t> m_open_heredocs;  // indexes into m_commands
};

bool is_number_word(std::string_view word) {
    // "." alone is the shell's "source", not a number.
    return word.empty() || (std::ranges::all_of(word, [](char c) { return is_ascii_digit(c) || c == '.'; }) &&
                            std::ranges::any_of(word, is_ascii_digit));
}

bool is_duration_word(std::string_view word) {
    if (word.empty()) return false;
    const char unit = word.back();
    if (unit != 'h' && unit != 'm' && unit != 's') return false;
    // For example, "30s" and "2h" are durations; "5x" and "1.5m" are not.
    return std::ranges::all_of(word.substr(0, word.size() - 1), is_ascii_digit);
}

bool is_option(std::string_view word) { return word.starts_with('-'); }

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& names) {
    return std::ranges::find(names, word) != names.end();
}

constexpr std::array<std::string_view, 9> keyword_words = {"!",    "{",    "if",    "do",   "then",
                                                           "else", "elif", "while", "until"};
// After each of these, strip_command_prefixes also skips the options, numbers and durations that
// follow, as in "timeout 30s" or "nice -n 10".
constexpr std::array<std::string_view, 10> wrapper_words = {"time",    "exec",    "nice",    "nohup",    "stdbuf",
                                                            "command", "builtin", "timeout", "gtimeout", "caffeinate"};
// These xargs options take their value as the next word, so two words are skipped.
constexpr std::array<std::string_view, 9> xargs_options_with_value = {"-n", "-I", "-P", "-L", "-s",
                                                                      "-d", "-E", "-J", "-R"};

}  // namespace

std::size_t white_space_length_at(std::string_view text, std::size_t pos) {
    // The caller must pass pos below text.size(). ASCII white space counts 1 byte, other ASCII 0,
    // and a non-ASCII character counts its full length only when it is valid and white space.
    const char c = text[pos];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    if (static_cast<std::uint8_t>(c) < 0x80) return 0;
    std::size_t length = char_length_at(text, pos);
    if (length == 1) return 0;
    std::size_t cursor = pos;
    // `cursor` is a copy because next_code_point advances it.
    return text::is_white_space(text::next_code_point(text, cursor)) ? length : 0;
}

std::vector<ParsedCommand> tokenize_shell_command(std::string_view line) { return Tokenizer(line).run(); }

std::optional<CommandSubstitution> find_command_substitution(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return std::nullopt;
    const char c = text[pos];
    if ((c == '$' || c == '<' || c == '>') && pos + 1 < text.size() && text[pos + 1] == '(') {
        // Parentheses are counted from the one at pos + 1, with no regard to quotes. For example,
        // "$(a (b) c)x" gives the inner text "a (b) c" and an end just before 'x'.
        std::size_t depth = 0;
        for (std::size_t i = pos + 1; i < text.size(); ++i) {
            if (text[i] == '(') ++depth;
            if (text[i] == ')' && --depth == 0)
                return CommandSubstitution{std::string(text.substr(pos + 2, i - pos - 2)), i + 1};
        }
        return CommandSubstitution{std::string(text.substr(pos + 2)), text.size()};
    }
    if (c == '`') {
        std::size_t close = text.find('`', pos + 1);
        // A backquote with no partner opens nothing; the caller then reads it as an ordinary
        // character.
        if (close == std::string_view::npos) return std::nullopt;
        return CommandSubstitution{std::string(text.substr(pos + 1, close - pos - 1)), close + 1};
    }
    return std::nullopt;
}

bool is_env_assignment(std::string_view word) {
    // Only the name is walked: a long word is rarely an assignment.
    if (word.empty() || is_ascii_digit(word[0])) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (c == '=') return i > 0;
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
    }
    return false;
}

// For example, ["-r", "a", "--", "-b"] gives ["a", "-b"]; a lone "-" starts with '-' and is
// dropped unless it comes after "--".
std::vector<std::string_view> positional_arguments(std::span<const std::string> words) {
    std::vector<std::string_view> out;
    bool after_double_dash = false;
    for (const std::string& word : words) {
        if (after_double_dash) {
            out.push_back(word);
        } else if (word == "--") {
            after_double_dash = true;
        } else if (!is_option(word)) {
            out.push_back(word);
        }
    }
    return out;
}

bool has_short_option(std::span<const std::string> words, char letter) {
    return std::ranges::any_of(words, [letter](const std::string& word) {
        // "-rf" has 'f'; "--force" is excluded because it starts with "--".
        return is_option(word) && (word == "-" || !word.starts_with("--")) && word.find(letter) != std::string::npos;
    });
}

std::string_view program_base_name(std::string_view word) {
    std::size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// The loop repeats until a program word remains. For example, "env -u X FOO=1 nohup nice -n 10
// python x.py" skips env with "-u X" and "FOO=1", then nohup, then nice with "-n" and "10", and
// returns the words from "python" on.
ProgramWords strip_command_prefixes(std::span<const std::string> words) {
    std::size_t i = 0;
    const std::size_t n = words.size();
    auto skip_while = [&](auto&& skippable) {
        while (i < n && skippable(words[i])) ++i;
    };
    for (;;) {
        skip_while([](const std::string& w) { return is_env_assignment(w); });
        if (i >= n) return {ProgramKind::NoProgram, {}};
        const std::string_view name = program_base_name(words[i]);
        if (is_one_of(name, keyword_words)) {
            ++i;
        } else if (is_one_of(name, wrapper_words)) {
            ++i;
            skip_while([](const std::string& w) { return is_option(w) || is_number_word(w) || is_duration_word(w); });
        } else if (name == "env") {
            ++i;
            while (i < n) {
                if (words[i] == "-u" || words[i] == "--unset") {
                    // The value after "-u" is skipped too; i may step past n, which the check
                    // after the loop handles.
                    i += 2;
                } else if (is_option(words[i]) || is_env_assignment(words[i])) {
                    ++i;
                } else {
                    break;
                }
            }
            // env with only options and assignments lists the environment and runs nothing.
            if (i >= n) return {ProgramKind::BareEnvListing, {}};
        } else if (name == "xargs") {
            ++i;
            while (i < n && is_option(words[i]))
                i += is_one_of(std::string_view(words[i]), xargs_options_with_value) ? 2 : 1;
        } else {
            // The span points into `words`, so the caller's vector must outlive the result.
            return {ProgramKind::Program, words.subspan(i)};
        }
    }
}

}  // namespace brisken
