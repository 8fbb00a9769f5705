#pragma once
// A shell command line read the way zsh or bash would split it, for vetting
// only: nothing is expanded (variables, globs, aliases) and nothing fails.
// Command substitutions stay in their word as written and are also kept
// apart, as text to vet again.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

// One simple command of a line.
struct ParsedCommand {
    std::vector<std::string> args;              // the program first; quotes removed, escapes resolved
    std::vector<std::string> substitutions;     // inner text of each $(…), `…`, <(…), >(…), in order
    std::vector<std::string> redirect_targets;  // words after >, >>, >|, &> (with or without a descriptor)
    std::optional<std::string> heredoc_delimiter;
    std::optional<std::string> heredoc_body;  // each line followed by a line feed
    std::vector<std::string> here_strings;    // words after "<<<", also left in `args`
    bool piped_input = false;                 // the previous command ended with | or |&

    bool operator==(const ParsedCommand&) const = default;
};

struct CommandSubstitution {
    std::string inner;    // without the delimiters
    std::size_t end = 0;  // the position just after the substitution

    bool operator==(const CommandSubstitution&) const = default;
};

enum class ProgramKind { Program, NoProgram, BareEnvListing };

// What a command actually runs once wrapper words are set aside.
struct ProgramWords {
    ProgramKind kind = ProgramKind::NoProgram;
    std::span<const std::string> words;  // from the program on; empty unless kind is Program
};

// An empty or blank line gives no command.
std::vector<ParsedCommand> tokenize_shell_command(std::string_view line);

// The substitution opening at byte `pos` ("$(", "<(", ">(" or a backquote
// with a later backquote); an unclosed parenthesis runs to the end.
std::optional<CommandSubstitution> find_command_substitution(std::string_view text, std::size_t pos);

// NAME=value with a name of ASCII letters, digits and "_" not starting with a digit.
bool is_env_assignment(std::string_view word);

// The words that are empty or do not start with "-", then every word after
// the first "--". The views point into `words`.
std::vector<std::string_view> positional_arguments(std::span<const std::string> words);

// Whether a short option (alone or in a cluster such as "-rf") has `letter`.
bool has_short_option(std::span<const std::string> words, char letter);

// Skips assignments and wrappers ("nohup", "env -u X", "xargs -I {}", "if", …)
// to the program. `words` must outlive the result.
ProgramWords strip_command_prefixes(std::span<const std::string> words);

// The text after the last "/".
std::string_view program_base_name(std::string_view word);

// Byte length of the Unicode white-space character at `pos`, 0 when there is
// none there (bytes that are not valid UTF-8 are never white space).
std::size_t white_space_length_at(std::string_view text, std::size_t pos);

}  // namespace brisken
