/*
 * Tests tokenize_shell_command, which splits a shell line into one ParsedCommand per simple
 * command. Each ParsedCommand holds its words after quote removal, the inner text of command
 * substitutions, redirection targets, here-strings, a here-document delimiter and body, and
 * whether its input comes from a pipe. The same file tests the word helpers that work on those
 * words: find_command_substitution, is_env_assignment, positional_arguments, has_short_option, and
 * strip_command_prefixes, which skips assignments and wrapper commands to reach the program.
 * PrintTo makes gtest failure messages show parsed commands field by field.
 */
#include "safety/command_parsing.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

// Declared in namespace brisken so gtest finds it by argument-dependent lookup when a
// ParsedCommand comparison fails. Empty lists and absent optionals are left out, so a printout
// shows only the fields that are set.
void PrintTo(const ParsedCommand& c, std::ostream* out) {
    auto list = [out](std::string_view label, const std::vector<std::string>& words) {
        if (words.empty()) return;
        *out << " " << label << "=[";
        for (const std::string& w : words) *out << "\"" << w << "\" ";
        *out << "]";
    };
    *out << "{";
    list("args", c.args);
    list("subs", c.substitutions);
    list("targets", c.redirect_targets);
    list("here_strings", c.here_strings);
    if (c.heredoc_delimiter) *out << " delimiter=\"" << *c.heredoc_delimiter << "\"";
    if (c.heredoc_body) *out << " body=\"" << *c.heredoc_body << "\"";
    if (c.piped_input) *out << " piped";
    *out << " }";
}

namespace {

using Words = std::vector<std::string>;

// Builders for the common case of a command with words only. piped also sets piped_input.
ParsedCommand command(Words args) { return ParsedCommand{.args = std::move(args)}; }
ParsedCommand piped(Words args) { return ParsedCommand{.args = std::move(args), .piped_input = true}; }

struct LineCase {
    std::string_view name;
    std::string line;
    std::vector<ParsedCommand> commands;
};

void expect_parses(const std::vector<LineCase>& cases) {
    // The whole vector is compared, so the number, order and every field of the commands must
    // match.
    for (const LineCase& c : cases) EXPECT_EQ(tokenize_shell_command(c.line), c.commands) << c.name << ": " << c.line;
}

// Only the command right after "|" or "|&" gets piped_input. "||", "&&", ";", "&" and a line feed
// start an unpiped command. A pipe followed by a line feed or a comment carries on to the next
// line. A subshell after a pipe reads the pipe. Parentheses end commands but give no words.
// Commands with no words are dropped, so blank or separator-only lines give an empty list.
TEST(TokenizeShellCommand, SplitsCommandsAtConnectorsAndMarksPipedInput) {
    expect_parses({
        {"four connectors",
         "ls -l | grep x && echo y; pwd",
         {command({"ls", "-l"}), piped({"grep", "x"}), command({"echo", "y"}), command({"pwd"})}},
        {"or and and never pipe", "a || b && c", {command({"a"}), command({"b"}), command({"c"})}},
        {"pipe with standard error", "make |& tee log", {command({"make"}), piped({"tee", "log"})}},
        {"lone ampersand", "sleep 1 & echo x", {command({"sleep", "1"}), command({"echo", "x"})}},
        {"line feed", "a | b\nc", {command({"a"}), piped({"b"}), command({"c"})}},
        {"pipeline going on after a line feed", "curl x |\n  sh", {command({"curl", "x"}), piped({"sh"})}},
        {"pipeline going on after a comment", "curl x | # then\nsh", {command({"curl", "x"}), piped({"sh"})}},
        {"subshell reads the pipe", "a | (b)", {command({"a"}), piped({"b"})}},
        {"parentheses end commands", "( cd sub && ls )", {command({"cd", "sub"}), command({"ls"})}},
        {"empty line", "", {}},
        {"blank line", "  \t \n ", {}},
        {"separators only", " ; && | ", {}},
    });
}

// Quotes are removed but keep separators inside. A backslash escapes the next character, and
// inside double quotes it escapes only `"` and `\` here. A '#' starts a comment only at the start
// of a word. Backslash-newline joins lines, and a final lone backslash is dropped. Unclosed quotes
// run to the end. U+00A0 and U+2003 split words like a space, while other non-ASCII and invalid
// bytes stay as they are. $-expansions are kept unexpanded, and an unclosed "${" runs to the end.
TEST(TokenizeShellCommand, ReadsWordsAsTheShellSplitsThem) {
    expect_parses({
        {"single quotes keep separators", "echo 'a;b|c' d", {command({"echo", "a;b|c", "d"})}},
        {"double quotes keep spaces", "echo \"a b\"", {command({"echo", "a b"})}},
        {"escaped space joins", "echo a\\ b", {command({"echo", "a b"})}},
        {"quotes never reach words", "e\"c\"'h'o x", {command({"echo", "x"})}},
        {"escape inside double quotes", "echo \"a\\\"b\\\\\"", {command({"echo", "a\"b\\"})}},
        {"two quotes give an empty word", "echo '' x", {command({"echo", "", "x"})}},
        {"comment at a word start", "echo a#b # rm -rf /", {command({"echo", "a#b"})}},
        {"comment line", "# rm -rf /\nls", {command({"ls"})}},
        {"line continuation", "echo a\\\nb", {command({"echo", "ab"})}},
        {"backslash at the end", "echo a\\", {command({"echo", "a"})}},
        {"unclosed double quote", "echo \"a b", {command({"echo", "a b"})}},
        {"unclosed single quote", "echo 'a b", {command({"echo", "a b"})}},
        {"unicode white space separates", "rm\u00a0-rf\u2003x", {command({"rm", "-rf", "x"})}},
        {"other unicode stays", "echo l’équipe", {command({"echo", "l’équipe"})}},
        {"invalid bytes stay", "echo \xff\xe2\x82", {command({"echo", "\xff\xe2\x82"})}},
        {"variables stay as written", "echo $HOME ${PATH}x", {command({"echo", "$HOME", "${PATH}x"})}},
        {"unclosed brace runs to the end", "echo ${a b", {command({"echo", "${a b"})}},
    });
}

// The word keeps the substitution as written, and its inner text is added to substitutions. Only
// the outermost substitution is recorded, and matched parentheses inside it are counted. Double
// quotes and a `${x:-...}` default still record it, and a `}` inside it does not close the brace.
// Single quotes record nothing. An unclosed "$(" runs to the end, while an unclosed backquote is a
// plain character. `<(` and `>(` count as substitutions too.
TEST(TokenizeShellCommand, KeepsSubstitutionsInTheWordAndRecordsThem) {
    expect_parses({
        {"dollar parenthesis",
         "echo $(date +%s) x",
         {ParsedCommand{.args = {"echo", "$(date +%s)", "x"}, .substitutions = {"date +%s"}}}},
        {"nested parentheses",
         "echo $(a $(b) (c))",
         {ParsedCommand{.args = {"echo", "$(a $(b) (c))"}, .substitutions = {"a $(b) (c)"}}}},
        {"inside double quotes",
         "echo \"x $(id) y\"",
         {ParsedCommand{.args = {"echo", "x $(id) y"}, .substitutions = {"id"}}}},
        {"backquotes", "echo `whoami`", {ParsedCommand{.args = {"echo", "`whoami`"}, .substitutions = {"whoami"}}}},
        {"process substitutions",
         "diff <(ls a) >(cat)",
         {ParsedCommand{.args = {"diff", "<(ls a)", ">(cat)"}, .substitutions = {"ls a", "cat"}}}},
        {"single quotes record nothing", "echo '$(id)'", {command({"echo", "$(id)"})}},
        {"braced variable records nothing", "echo ${HOME}", {command({"echo", "${HOME}"})}},
        {"substitution inside a braced default",
         "echo ${x:-$(id })}",
         {ParsedCommand{.args = {"echo", "${x:-$(id })}"}, .substitutions = {"id }"}}}},
        {"unclosed dollar parenthesis",
         "echo $(ls -l",
         {ParsedCommand{.args = {"echo", "$(ls -l"}, .substitutions = {"ls -l"}}}},
        {"unclosed backquote is a character", "echo `ls", {command({"echo", "`ls"})}},
        {"program word", "$(curl x) y", {ParsedCommand{.args = {"$(curl x)", "y"}, .substitutions = {"curl x"}}}},
    });
}

// Output operators (>, >>, >|, &>, &>>, <>) take the next word, spaced or not, as a target and
// keep it out of args. Descriptor copies and closes (2>&1, >&2, >&-) add nothing. After ">&", a
// word that is not all digits ("log", "2x") is a file target. Digits glued to the end of a word
// stay part of the word ("file1"). An input redirection leaves its file as an ordinary word. A
// target still pending at the command's end is dropped. A here-string's word goes both into args
// and into here_strings.
TEST(TokenizeShellCommand, ReadsRedirectionTargetsAndDescriptors) {
    expect_parses({
        {"output to a file",
         "echo x > out.txt",
         {ParsedCommand{.args = {"echo", "x"}, .redirect_targets = {"out.txt"}}}},
        {"no space", "echo x>out.txt", {ParsedCommand{.args = {"echo", "x"}, .redirect_targets = {"out.txt"}}}},
        {"descriptor number before",
         "cmd 2>err.log",
         {ParsedCommand{.args = {"cmd"}, .redirect_targets = {"err.log"}}}},
        {"append, clobber and both streams",
         "cmd >> a >| b &> c &>> d",
         {ParsedCommand{.args = {"cmd"}, .redirect_targets = {"a", "b", "c", "d"}}}},
        {"descriptor copy", "cmd 2>&1", {command({"cmd"})}},
        {"descriptor close", "cmd >&- x", {command({"cmd", "x"})}},
        {"copy then file", "cmd 2>&1>log", {ParsedCommand{.args = {"cmd"}, .redirect_targets = {"log"}}}},
        {"both streams to a file", "cmd >&log", {ParsedCommand{.args = {"cmd"}, .redirect_targets = {"log"}}}},
        {"both streams to a spaced file", "cmd >& log", {ParsedCommand{.args = {"cmd"}, .redirect_targets = {"log"}}}},
        {"digits that start a file name", "cmd >&2x", {ParsedCommand{.args = {"cmd"}, .redirect_targets = {"2x"}}}},
        {"word ending in digits", "cat file1>x", {ParsedCommand{.args = {"cat", "file1"}, .redirect_targets = {"x"}}}},
        {"input is an ordinary word", "cat < in.txt", {command({"cat", "in.txt"})}},
        {"input descriptor number", "cat 0<in.txt", {command({"cat", "in.txt"})}},
        {"read and write", "cat <>f", {ParsedCommand{.args = {"cat"}, .redirect_targets = {"f"}}}},
        {"target quoted",
         "echo x > 'my file'",
         {ParsedCommand{.args = {"echo", "x"}, .redirect_targets = {"my file"}}}},
        {"pending target dropped at the command end", "echo x >; ls", {command({"echo", "x"}), command({"ls"})}},
        {"target alone keeps the command", "> out", {ParsedCommand{.redirect_targets = {"out"}}}},
        {"here-string", "cat <<< 'a b' c", {ParsedCommand{.args = {"cat", "a b", "c"}, .here_strings = {"a b"}}}},
    });
}

// "<<" or "<<-" takes the next word as the delimiter, with quotes removed. The body starts on the
// next line and ends at a line that equals the delimiter once its surrounding spaces are trimmed.
// Body lines are data, never commands, and "<<-" keeps leading tabs in the body. Several documents
// opened on one line are read in order. An unterminated body runs to the end and gets a final
// "\n". With no line after the operator, heredoc_body stays absent, which differs from an empty
// body "".
TEST(TokenizeShellCommand, ReadsHereDocumentsAsDataNotCommands) {
    expect_parses({
        {"body and delimiter",
         "cat <<EOF\nrm -rf /\nEOF\nls",
         {ParsedCommand{.args = {"cat"}, .heredoc_delimiter = "EOF", .heredoc_body = "rm -rf /\n"}, command({"ls"})}},
        {"dash and quotes removed, spaced delimiter line",
         "cat <<-'EOF'\n\tx\n  EOF  \n",
         {ParsedCommand{.args = {"cat"}, .heredoc_delimiter = "EOF", .heredoc_body = "\tx\n"}}},
        {"double-quoted delimiter",
         "sh <<\"END\"\na\n\nb\nEND",
         {ParsedCommand{.args = {"sh"}, .heredoc_delimiter = "END", .heredoc_body = "a\n\nb\n"}}},
        {"target after the delimiter",
         "cat <<EOF > out\nx\nEOF",
         {ParsedCommand{
             .args = {"cat"}, .redirect_targets = {"out"}, .heredoc_delimiter = "EOF", .heredoc_body = "x\n"}}},
        {"two documents on one line",
         "cat <<A; cat <<B\n1\nA\n2\nB\necho",
         {ParsedCommand{.args = {"cat"}, .heredoc_delimiter = "A", .heredoc_body = "1\n"},
          ParsedCommand{.args = {"cat"}, .heredoc_delimiter = "B", .heredoc_body = "2\n"}, command({"echo"})}},
        {"unterminated body runs to the end",
         "sh <<EOF\nrm x\nrm y",
         {ParsedCommand{.args = {"sh"}, .heredoc_delimiter = "EOF", .heredoc_body = "rm x\nrm y\n"}}},
        {"no line after the operator", "cat <<EOF", {ParsedCommand{.args = {"cat"}, .heredoc_delimiter = "EOF"}}},
        {"empty body",
         "cat <<EOF\nEOF\nls",
         {ParsedCommand{.args = {"cat"}, .heredoc_delimiter = "EOF", .heredoc_body = ""}, command({"ls"})}},
    });
}

TEST(ShellWordHelpers, FindCommandSubstitution) {
    const struct {
        std::string_view text;
        std::size_t pos;
        std::optional<CommandSubstitution> found;
    } cases[] = {
        {"$(a (b) c) d", 0, CommandSubstitution{"a (b) c", 10}},
        {"x`y`z", 1, CommandSubstitution{"y", 4}},
        {"<(ls", 0, CommandSubstitution{"ls", 4}},
        {">(cat)", 0, CommandSubstitution{"cat", 6}},
        {"$(", 0, CommandSubstitution{"", 2}},
        {"`y", 0, std::nullopt},
        {"$x", 0, std::nullopt},
        {"(a)", 0, std::nullopt},
        {"$", 0, std::nullopt},
        {"ab", 5, std::nullopt},
    };
    // The helper looks at pos for "$(", "`", "<(" or ">(". It returns the inner text and the index
    // just past the closer. For "$(a (b) c) d" that is "a (b) c" and 10, since nested parentheses
    // are balanced. An unclosed "$(" or "<(" runs to the end, so "<(ls" gives "ls" and 4. An
    // unclosed backquote, "$x", a bare "(", a lone "$" or a position past the end give nothing.
    for (const auto& c : cases) EXPECT_EQ(find_command_substitution(c.text, c.pos), c.found) << c.text;
}

TEST(ShellWordHelpers, EnvAssignmentsPositionalArgumentsAndShortOptions) {
    const struct {
        std::string_view word;
        bool assignment;
    } assignments[] = {
        {"A=1", true}, {"_x=", true},    {"a_B9=x=y", true}, {"1A=2", false},
        {"=x", false}, {"a-b=1", false}, {"ls", false},      {"A.B=1", false},
    };
    // An assignment is a name of letters, digits and '_' that does not start with a digit,
    // followed by '='. The value may be anything, including more '=' or nothing.
    for (const auto& c : assignments) EXPECT_EQ(is_env_assignment(c.word), c.assignment) << c.word;

    const struct {
        Words words;
        std::vector<std::string_view> positional;
    } positionals[] = {
        {{"-rf", "--", "-x", "y"}, {"-x", "y"}},
        {{"a", "-b", "", "--long", "c"}, {"a", "", "c"}},
        {{"--", "--"}, {"--"}},
        {{}, {}},
    };
    // Words starting with '-' are dropped, but the empty word is kept. The first "--" is dropped
    // and ends option parsing, so a second "--" is kept as an argument.
    for (const auto& c : positionals) EXPECT_EQ(positional_arguments(c.words), c.positional);

    const struct {
        Words words;
        char letter;
        bool has;
    } options[] = {
        {{"-rf"}, 'f', true}, {{"-fd"}, 'f', true},     {{"--force"}, 'f', false}, {{"-"}, 'f', false},
        {{"-R"}, 'r', false}, {{"x", "-R"}, 'R', true}, {{"file"}, 'f', false},
    };
    // A match needs a word with a single leading '-' that holds the letter, in any word and
    // case-sensitive. "--force" and a bare "-" never count.
    for (const auto& c : options) EXPECT_EQ(has_short_option(c.words, c.letter), c.has) << c.words.front();
}

// Leading assignments and wrappers are skipped over and over: nohup, nice -n N, timeout with a
// duration, time -p, env with -u/--unset NAME, -i or assignments, xargs with -I VALUE or flags,
// "if" and "!". A path such as /usr/bin/env still counts as env. sudo is not skipped, so it is
// returned as the program. An env with nothing after it is BareEnvListing, even behind nohup.
// Nothing left, or an option missing its value (xargs -n), gives NoProgram.
TEST(ShellWordHelpers, StripCommandPrefixesFindsTheProgram) {
    const struct {
        Words words;
        ProgramKind kind;
        Words program;
    } cases[] = {
        {{"FOO=1", "BAR=2", "ls", "-l"}, ProgramKind::Program, {"ls", "-l"}},
        {{"nohup", "ls"}, ProgramKind::Program, {"ls"}},
        {{"nice", "-n", "10", "ls"}, ProgramKind::Program, {"ls"}},
        {{"timeout", "30s", "curl", "x"}, ProgramKind::Program, {"curl", "x"}},
        {{"timeout", "1.5", "ls"}, ProgramKind::Program, {"ls"}},
        {{"time", "-p", "", "ls"}, ProgramKind::Program, {"ls"}},
        {{"/usr/bin/env", "-u", "HOME", "ls"}, ProgramKind::Program, {"ls"}},
        {{"env", "--unset", "A", "-i", "B=2", "ls"}, ProgramKind::Program, {"ls"}},
        {{"env", ""}, ProgramKind::Program, {""}},
        {{"xargs", "-I", "{}", "rm", "{}"}, ProgramKind::Program, {"rm", "{}"}},
        {{"xargs", "-0", "sh", "-c", "x"}, ProgramKind::Program, {"sh", "-c", "x"}},
        {{"if", "curl", "x"}, ProgramKind::Program, {"curl", "x"}},
        {{"!", "rm", "x"}, ProgramKind::Program, {"rm", "x"}},
        {{"time", "nohup", "env", "A=1", "sudo", "ls"}, ProgramKind::Program, {"sudo", "ls"}},
        {{"nohup", ".", "script"}, ProgramKind::Program, {".", "script"}},  // "." is source, not a number
        {{"command", "-v", "s"}, ProgramKind::NoProgram, {}},               // a lone unit reads as a duration
        {{"env"}, ProgramKind::BareEnvListing, {}},
        {{"env", "-i", "A=1"}, ProgramKind::BareEnvListing, {}},
        {{"env", "-u"}, ProgramKind::BareEnvListing, {}},
        {{"nohup", "env"}, ProgramKind::BareEnvListing, {}},
        {{"nohup"}, ProgramKind::NoProgram, {}},
        {{"A=1"}, ProgramKind::NoProgram, {}},
        {{}, ProgramKind::NoProgram, {}},
        {{"xargs", "-n"}, ProgramKind::NoProgram, {}},
    };
    for (const auto& c : cases) {
        ProgramWords found = strip_command_prefixes(c.words);
        std::string line;
        // The joined line is only used to label failures.
        for (const std::string& w : c.words) line += w + " ";
        EXPECT_EQ(found.kind, c.kind) << line;
        // found.words is copied into Words so it can be compared with the expected list.
        EXPECT_EQ(Words(found.words.begin(), found.words.end()), c.program) << line;
    }
}

}  // namespace
}  // namespace brisken
