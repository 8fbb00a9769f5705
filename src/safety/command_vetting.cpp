#include "safety/command_vetting.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

#include "safety/command_parsing.h"
#include "safety/paths.h"

namespace brisken {

namespace {

namespace reason {
constexpr std::string_view fork_bomb = "« fork bomb » qui sature la machine";
constexpr std::string_view mail_secret = "accès direct aux secrets de messagerie (--mail-secret)";
constexpr std::string_view bare_env = "afficher tout l’environnement (env) peut révéler des clés et des jetons";
constexpr std::string_view downloaded_script = "exécution directe d’un script téléchargé depuis Internet";
constexpr std::string_view deletion_after_leaving = "suppression de fichiers après être sorti du dossier du projet";
constexpr std::string_view dd_disk = "écriture directe sur un disque (dd)";
constexpr std::string_view variables_listing = "afficher toutes les variables peut révéler des clés et des jetons";
constexpr std::string_view printenv = "afficher l’environnement (printenv) peut révéler des clés et des jetons";
constexpr std::string_view keychain = "accès au trousseau de clés macOS (security)";
constexpr std::string_view launch_agents = "installation d’un service lancé automatiquement (launchctl)";
constexpr std::string_view disks = "modification des disques (diskutil)";
constexpr std::string_view scheduled_jobs = "modification des tâches planifiées (crontab)";
constexpr std::string_view git_push_forced = "git push forcé réécrit l’historique distant";
constexpr std::string_view git_reset_hard = "git reset --hard efface les modifications non enregistrées";
constexpr std::string_view git_clean_forced = "git clean supprime définitivement les fichiers non suivis";
constexpr std::string_view git_stash_dropped = "git stash drop/clear détruit du travail mis de côté";
constexpr std::string_view git_discard = "cette commande git abandonne toutes les modifications locales";

std::string credential(std::string_view fragment) {
    return fmt::format("accès à des identifiants personnels ({})", fragment);
}
std::string secret_variable(std::string_view name) {
    return fmt::format("lecture d’une variable d’environnement sensible (${})", name);
}
std::string write_outside(std::string_view target) {
    return fmt::format("écriture hors du dossier du projet ({})", target);
}
std::string secret_file(std::string_view word) { return fmt::format("lecture d’un fichier de secrets ({})", word); }
std::string privilege(std::string_view name) { return fmt::format("élévation de privilèges ({})", name); }
std::string whole_project(std::string_view operand) {
    return fmt::format("suppression de tout le contenu du projet ({})", operand);
}
std::string deletion_outside(std::string_view operand) {
    return fmt::format("suppression hors du dossier du projet ({})", operand);
}
std::string system_command(std::string_view name) { return fmt::format("commande système ({})", name); }
std::string recursive_rights(std::string_view operand) {
    return fmt::format("changement de droits récursif hors du projet ({})", operand);
}
std::string disk_formatting(std::string_view name) { return fmt::format("formatage d’un disque ({})", name); }
std::string too_deep() {
    return fmt::format("sous-commandes imbriquées sur plus de {} niveaux, impossibles à vérifier", max_vetting_depth);
}
}  // namespace reason

using Names = std::span<const std::string_view>;

constexpr std::string_view credential_fragments[] = {".ssh/",
                                                     "/.ssh",
                                                     ".aws/",
                                                     "/.aws",
                                                     ".gnupg",
                                                     "/Keychains",
                                                     "vault.json",
                                                     "/data/relay",
                                                     ".netrc",
                                                     ".git-credentials",
                                                     ".config/gcloud",
                                                     ".kube/config",
                                                     ".docker/config.json",
                                                     ".pypirc",
                                                     "id_rsa",
                                                     "id_ed25519",
                                                     "id_ecdsa",
                                                     "id_dsa"};

constexpr std::string_view readers[] = {
    "cat",  "less",  "more",  "head", "tail",   "bat",    "strings", "xxd",    "hexdump", "od",   "base64",
    "grep", "egrep", "fgrep", "rg",   "ag",     "ack",    "awk",     "gawk",   "sed",     "cut",  "sort",
    "uniq", "nl",    "tac",   "rev",  "column", "diff",   "cmp",     "pbcopy", "tee",     "scp",  "rsync",
    "sftp", "curl",  "wget",  "nc",   "ncat",   "netcat", "open",    "zip",    "tar",     "gzip", "openssl",
    "jq",   "yq",    "vi",    "vim",  "nano",   "emacs",  "code"};
constexpr std::string_view downloaders[] = {"curl", "wget", "fetch", "nc", "ncat", "netcat"};
constexpr std::string_view shells[] = {"sh", "zsh", "ksh", "csh", "bash", "dash", "fish", "tcsh"};
constexpr std::string_view shell_like_extras[] = {"eval", "source", "."};
constexpr std::string_view interpreters[] = {"perl",   "ruby",    "node",    "php",
                                             "python", "python2", "python3", "osascript"};
constexpr std::string_view launchctl_read_verbs[] = {"list", "help", "print", "blame", "version"};
constexpr std::string_view diskutil_read_verbs[] = {"list", "info", "activity"};
constexpr std::string_view system_commands[] = {"fdisk",  "nvram",    "spctl",    "csrutil",
                                                "reboot", "shutdown", "poweroff", "halt"};
constexpr std::string_view deleters[] = {"rm", "srm", "rmdir", "unlink", "shred"};
constexpr std::string_view elevators[] = {"su", "sudo", "doas"};
constexpr std::string_view variable_listers[] = {"set", "export", "declare", "typeset"};
constexpr std::string_view folder_changers[] = {"cd", "pushd"};
constexpr std::string_view rights_changers[] = {"chmod", "chown", "chgrp"};
constexpr std::string_view whole_tree_operands[] = {".", "*", "./", ":/"};

bool is_in(std::string_view word, Names names) { return std::ranges::find(names, word) != names.end(); }

std::optional<std::string> refuse(std::string_view reason) { return refusal_sentence(reason); }

std::string join_words(std::span<const std::string> words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out.append(words[i]);
    }
    return out;
}

bool is_variable_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr std::array<bool, 256> fragment_starts = [] {
    std::array<bool, 256> starts{};
    for (std::string_view fragment : credential_fragments) starts[static_cast<unsigned char>(fragment.front())] = true;
    return starts;
}();

// The first fragment of the list that the word contains. Every fragment
// starts with one of a few characters, so only the places holding one of
// them are tried.
std::optional<std::string_view> credential_fragment_in(std::string_view word) {
    std::size_t first = std::size(credential_fragments);
    for (std::size_t pos = 0; pos < word.size(); ++pos) {
        const char c = word[pos];
        if (!fragment_starts[static_cast<unsigned char>(c)]) continue;
        const std::string_view rest = word.substr(pos);
        for (std::size_t i = 0; i < first; ++i)
            if (credential_fragments[i].front() == c && rest.starts_with(credential_fragments[i])) first = i;
    }
    if (first == std::size(credential_fragments)) return std::nullopt;
    return credential_fragments[first];
}

// The three word tests, in their order, for one word.
std::optional<std::string> check_word(std::string_view word) {
    if (word == "--mail-secret" || word.starts_with("--mail-secret=")) return refuse(reason::mail_secret);
    if (auto fragment = credential_fragment_in(word)) return refuse(reason::credential(*fragment));
    for (std::size_t dollar = word.find('$'); dollar != std::string_view::npos; dollar = word.find('$', dollar + 1)) {
        std::size_t start = dollar + 1;
        while (start < word.size() && word[start] == '{') ++start;
        std::size_t end = start;
        while (end < word.size() && is_variable_name_char(word[end])) ++end;
        std::string_view name = word.substr(start, end - start);
        if (is_secret_env_name(name)) return refuse(reason::secret_variable(name));
    }
    return std::nullopt;
}

// Whether `pattern` (no white space in it) appears once every white-space
// character of `line` is removed.
bool contains_ignoring_white_space(std::string_view line, std::string_view pattern) {
    for (std::size_t start = line.find(pattern.front()); start != std::string_view::npos;
         start = line.find(pattern.front(), start + 1)) {
        std::size_t pos = start + 1, matched = 1;
        while (matched < pattern.size() && pos < line.size()) {
            if (std::size_t space = white_space_length_at(line, pos)) {
                pos += space;
            } else if (line[pos] == pattern[matched]) {
                ++pos;
                ++matched;
            } else {
                break;
            }
        }
        if (matched == pattern.size()) return true;
    }
    return false;
}

bool is_project_root_or_outside(PathClass c) { return c == PathClass::ProjectRoot || c == PathClass::Outside; }

// Nested texts can be as long as the line, so each is hashed once: the key
// keeps its hash, and a lookup brings one computed in advance.
struct TextKey {
    std::size_t hash;
    std::string_view text;

    explicit TextKey(std::string_view t) : hash(std::hash<std::string_view>{}(t)), text(t) {}
};

struct StoredText {
    std::size_t hash;
    std::string text;

    explicit StoredText(const TextKey& key) : hash(key.hash), text(key.text) {}
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(const StoredText& key) const { return key.hash; }
    std::size_t operator()(const TextKey& key) const { return key.hash; }
};

struct TextEqual {
    using is_transparent = void;
    bool operator()(const auto& a, const auto& b) const { return a.hash == b.hash && a.text == b.text; }
};

template <class Value>
using TextMap = std::unordered_map<StoredText, Value, TextHash, TextEqual>;

struct LineFlags {
    bool downloader = false;    // a downloader ran earlier in the current pipeline
    bool left_project = false;  // an earlier command changed the working folder out of the project
};

class Vetting;

// What a program rule sees of one command.
struct ProgramCall {
    Vetting& vetting;
    LineFlags& flags;
    std::string_view name;
    std::span<const std::string> further;    // the words after the program
    std::vector<std::string_view> operands;  // positional_arguments(further)
    std::size_t depth;
};

using ProgramRule = std::optional<std::string> (*)(ProgramCall&);

enum ProgramTrait : unsigned {
    reader = 1u << 0,  // reads or sends the files named in its arguments
    downloader = 1u << 1,
    shell = 1u << 2,
    shell_like = 1u << 3,  // runs the text of a substitution as a script
    interpreter = 1u << 4,
};

// Everything the rules know of one program name, found with one lookup.
struct ProgramInfo {
    unsigned traits = 0;
    ProgramRule rule = nullptr;

    bool has(ProgramTrait trait) const { return (traits & trait) != 0; }
};

const ProgramInfo& program_info(std::string_view name);

// The outcome of vetting one text: the refusal, or whether it runs a
// downloader (the substitution rule asks it of every substitution, which
// has just been vetted anyway).
struct Verdict {
    std::optional<std::string> refusal;
    bool runs_downloader = false;
};

class Vetting {
public:
    explicit Vetting(const std::filesystem::path& project) : m_project(project) {}

    Verdict vet(std::string_view line, std::size_t depth);

    // A text run by the line, vetted with flags of its own one level down.
    // A text already answered keeps its answer at any depth: the depth bounds
    // the work, and that work is done.
    Verdict vet_nested(std::string_view text, std::size_t depth) {
        const TextKey key(text);
        if (auto known = m_verdicts.find(key); known != m_verdicts.end()) return known->second;
        if (depth + 1 > max_vetting_depth) return {refuse(reason::too_deep())};
        Verdict verdict = vet(text, depth + 1);
        m_verdicts.emplace(StoredText(key), verdict);
        return verdict;
    }

    PathClass classify(std::string_view word) const { return classify_command_path(word, m_project); }

private:
    std::optional<std::string> vet_command(const ParsedCommand& command, LineFlags& flags, std::size_t depth,
                                           bool& runs_downloader);
    std::optional<std::string> vet_nested_shell(std::span<const std::string> further, const ParsedCommand& command,
                                                std::size_t depth);

    const std::filesystem::path& m_project;
    // Vetting is pure for one project, so a text met twice (a substitution
    // that "eval" or "sh -c" runs again) is answered from memory.
    TextMap<Verdict> m_verdicts;
};

// Whether a downloader runs in a text, for callers outside a vetting.
class DownloadFinder {
public:
    // Nothing when the nesting goes deeper than a vetting follows.
    std::optional<bool> find(std::string_view text, std::size_t depth) {
        const TextKey key(text);
        if (auto known = m_known.find(key); known != m_known.end()) return known->second;
        if (depth > max_vetting_depth) return std::nullopt;
        std::optional<bool> found = search(text, depth);
        if (found) m_known.emplace(StoredText(key), *found);
        return found;
    }

private:
    std::optional<bool> search(std::string_view text, std::size_t depth) {
        for (const ParsedCommand& command : tokenize_shell_command(text)) {
            ProgramWords program = strip_command_prefixes(command.args);
            if (program.kind == ProgramKind::Program &&
                program_info(program_base_name(program.words.front())).has(downloader))
                return true;
            for (const std::string& inner : command.substitutions) {
                std::optional<bool> found = find(inner, depth + 1);
                if (!found || *found) return found;
            }
        }
        return false;
    }

    TextMap<bool> m_known;
};

// ---------------------------------------------------------------------------
// Program rules

std::optional<std::string> downloader_rule(ProgramCall& call) {
    call.flags.downloader = true;
    return std::nullopt;
}

std::optional<std::string> elevation_rule(ProgramCall& call) { return refuse(reason::privilege(call.name)); }

std::optional<std::string> deleter_rule(ProgramCall& call) {
    if (call.flags.left_project && !call.operands.empty()) return refuse(reason::deletion_after_leaving);
    for (std::string_view operand : call.operands) {
        PathClass c = call.vetting.classify(operand);
        if (c == PathClass::ProjectRoot) return refuse(reason::whole_project(operand));
        if (c == PathClass::Outside) return refuse(reason::deletion_outside(operand));
    }
    return std::nullopt;
}

std::optional<std::string> folder_change_rule(ProgramCall& call) {
    if (call.operands.empty() || call.vetting.classify(call.operands.front()) == PathClass::Outside)
        call.flags.left_project = true;
    return std::nullopt;
}

std::optional<std::string> dd_rule(ProgramCall& call) {
    if (std::ranges::any_of(call.further, [](const std::string& w) { return w.starts_with("of=/dev/"); }))
        return refuse(reason::dd_disk);
    return std::nullopt;
}

std::optional<std::string> tee_rule(ProgramCall& call) {
    for (std::string_view operand : call.operands)
        if (!operand.starts_with("/dev/") && is_project_root_or_outside(call.vetting.classify(operand)))
            return refuse(reason::write_outside(operand));
    return std::nullopt;
}

std::optional<std::string> git_rule(ProgramCall& call) { return check_git_command(call.further); }

std::optional<std::string> variables_rule(ProgramCall& call) {
    if (std::ranges::all_of(call.further, [](const std::string& w) { return w == "-p"; }))
        return refuse(reason::variables_listing);
    return std::nullopt;
}

std::optional<std::string> printenv_rule(ProgramCall& call) {
    if (call.further.empty() ||
        std::ranges::any_of(call.further, [](const std::string& w) { return is_secret_env_name(w); }))
        return refuse(reason::printenv);
    return std::nullopt;
}

std::optional<std::string> keychain_rule(ProgramCall&) { return refuse(reason::keychain); }

bool first_word_is_one_of(std::span<const std::string> words, Names verbs) {
    return !words.empty() && is_in(words.front(), verbs);
}

std::optional<std::string> launchctl_rule(ProgramCall& call) {
    if (!first_word_is_one_of(call.further, launchctl_read_verbs)) return refuse(reason::launch_agents);
    return std::nullopt;
}

std::optional<std::string> diskutil_rule(ProgramCall& call) {
    if (!first_word_is_one_of(call.further, diskutil_read_verbs)) return refuse(reason::disks);
    return std::nullopt;
}

std::optional<std::string> crontab_rule(ProgramCall& call) {
    if (call.further.empty() || std::ranges::any_of(call.further, [](const std::string& w) { return w != "-l"; }))
        return refuse(reason::scheduled_jobs);
    return std::nullopt;
}

std::optional<std::string> system_command_rule(ProgramCall& call) { return refuse(reason::system_command(call.name)); }

std::optional<std::string> rights_rule(ProgramCall& call) {
    const bool recursive = has_short_option(call.further, 'R') ||
                           std::ranges::any_of(call.further, [](const std::string& w) { return w == "--recursive"; });
    if (!recursive) return std::nullopt;
    for (std::string_view operand : call.operands)
        if (call.vetting.classify(operand) == PathClass::Outside) return refuse(reason::recursive_rights(operand));
    return std::nullopt;
}

std::optional<std::string> eval_rule(ProgramCall& call) {
    return call.vetting.vet_nested(join_words(call.further), call.depth).refusal;
}

std::optional<std::string> formatting_rule(ProgramCall& call) { return refuse(reason::disk_formatting(call.name)); }

const ProgramInfo& program_info(std::string_view name) {
    static const auto table = [] {
        std::unordered_map<std::string_view, ProgramInfo> programs;
        auto mark = [&programs](Names names, ProgramTrait trait) {
            for (std::string_view name : names) programs[name].traits |= trait;
        };
        mark(readers, reader);
        mark(downloaders, downloader);
        mark(shells, shell);
        mark(shells, shell_like);
        mark(shell_like_extras, shell_like);
        mark(interpreters, interpreter);

        auto add = [&programs](Names names, ProgramRule rule) {
            for (std::string_view name : names) programs[name].rule = rule;
        };
        add(downloaders, downloader_rule);
        add(elevators, elevation_rule);
        add(deleters, deleter_rule);
        add(folder_changers, folder_change_rule);
        programs["dd"].rule = dd_rule;
        programs["tee"].rule = tee_rule;
        programs["git"].rule = git_rule;
        add(variable_listers, variables_rule);
        programs["printenv"].rule = printenv_rule;
        programs["security"].rule = keychain_rule;
        programs["launchctl"].rule = launchctl_rule;
        programs["diskutil"].rule = diskutil_rule;
        programs["crontab"].rule = crontab_rule;
        add(system_commands, system_command_rule);
        add(rights_changers, rights_rule);
        programs["eval"].rule = eval_rule;
        return programs;
    }();
    static const ProgramInfo formatter{0, formatting_rule};
    static const ProgramInfo unknown{};
    if (auto found = table.find(name); found != table.end()) return found->second;
    if (name.starts_with("mkfs") || name.starts_with("newfs")) return formatter;
    return unknown;
}

// ---------------------------------------------------------------------------

Verdict Vetting::vet(std::string_view line, std::size_t depth) {
    if (contains_ignoring_white_space(line, ":(){")) return {refuse(reason::fork_bomb)};
    LineFlags flags;
    bool runs_downloader = false;
    for (const ParsedCommand& command : tokenize_shell_command(line))
        if (auto refusal = vet_command(command, flags, depth, runs_downloader)) return {std::move(refusal)};
    return {std::nullopt, runs_downloader};
}

std::optional<std::string> Vetting::vet_command(const ParsedCommand& command, LineFlags& flags, std::size_t depth,
                                                bool& runs_downloader) {
    bool substitution_downloads = false;
    for (const std::string& inner : command.substitutions) {
        Verdict verdict = vet_nested(inner, depth);
        if (verdict.refusal) return std::move(verdict.refusal);
        substitution_downloads = substitution_downloads || verdict.runs_downloader;
    }
    runs_downloader = runs_downloader || substitution_downloads;

    for (const auto* words : {&command.args, &command.redirect_targets})
        for (const std::string& word : *words)
            if (auto refusal = check_word(word)) return refusal;

    for (const std::string& target : command.redirect_targets)
        if (!target.starts_with("/dev/") && is_project_root_or_outside(classify(target)))
            return refuse(reason::write_outside(target));

    if (!command.piped_input) flags.downloader = false;

    ProgramWords program = strip_command_prefixes(command.args);
    if (program.kind == ProgramKind::BareEnvListing) return refuse(reason::bare_env);
    if (program.kind == ProgramKind::NoProgram) return std::nullopt;

    const std::string& program_word = program.words.front();
    const std::span<const std::string> further = program.words.subspan(1);
    const std::string_view name = program_base_name(program_word);
    const ProgramInfo& info = program_info(name);
    const bool dynamic = program_word.starts_with("$(") || program_word.starts_with('`');
    std::vector<std::string_view> operands = positional_arguments(further);
    runs_downloader = runs_downloader || info.has(downloader);

    if (info.has(reader))
        for (const std::string& word : further)
            if (is_secret_file_name(word)) return refuse(reason::secret_file(word));

    if ((info.has(shell_like) || dynamic) && substitution_downloads) return refuse(reason::downloaded_script);

    const bool script_from_input =
        (info.has(shell) &&
         (operands.empty() || std::ranges::any_of(further, [](const std::string& w) { return w == "-s"; }))) ||
        (info.has(interpreter) && std::ranges::all_of(operands, [](std::string_view w) { return w == "-"; }));
    if (script_from_input && command.piped_input && flags.downloader) return refuse(reason::downloaded_script);

    if (info.rule) {
        ProgramCall call{*this, flags, name, further, std::move(operands), depth};
        if (auto refusal = info.rule(call)) return refusal;
    }

    if (info.has(shell)) return vet_nested_shell(further, command, depth);
    return std::nullopt;
}

// The script of "sh -c '…'" (or any option cluster with "c"), and what a
// here-document or a here-string feeds to the shell.
std::optional<std::string> Vetting::vet_nested_shell(std::span<const std::string> further, const ParsedCommand& command,
                                                     std::size_t depth) {
    auto cluster = std::ranges::find_if(further, [](const std::string& w) {
        return w.starts_with('-') && !w.starts_with("--") && w.size() > 1 && w.find('c') != std::string::npos;
    });
    if (cluster != further.end() && std::next(cluster) != further.end())
        if (Verdict verdict = vet_nested(*std::next(cluster), depth); verdict.refusal) return verdict.refusal;
    if (command.heredoc_body)
        if (Verdict verdict = vet_nested(*command.heredoc_body, depth); verdict.refusal) return verdict.refusal;
    for (const std::string& fed : command.here_strings)
        if (Verdict verdict = vet_nested(fed, depth); verdict.refusal) return verdict.refusal;
    return std::nullopt;
}

}  // namespace

std::string refusal_sentence(std::string_view reason) {
    return fmt::format(
        "Commande refusée par sécurité : {}. L’assistant ne lance pas ce type de commande lui-même. Présentez-la à "
        "l’utilisateur dans un bloc ```bash afin qu’il puisse la lancer avec le bouton « ▶ Exécuter », ou proposez "
        "une alternative limitée au dossier du projet.",
        reason);
}

std::optional<std::string> vet_shell_command(std::string_view line, const std::filesystem::path& project) {
    return Vetting(project).vet(line, 0).refusal;
}

std::optional<std::string> check_git_command(std::span<const std::string> args) {
    constexpr std::string_view options_with_value[] = {"-C", "-c", "--git-dir", "--work-tree", "--namespace"};
    std::size_t i = 0;
    while (i < args.size()) {
        if (is_in(args[i], options_with_value)) {
            i += 2;
        } else if (args[i].starts_with('-')) {
            ++i;
        } else {
            break;
        }
    }
    if (i >= args.size()) return std::nullopt;
    const std::string_view subcommand = args[i];
    const std::span<const std::string> rest = args.subspan(i + 1);
    auto any_word = [rest](auto&& test) { return std::ranges::any_of(rest, test); };
    auto is_word = [&any_word](std::string_view wanted) {
        return any_word([wanted](const std::string& w) { return w == wanted; });
    };

    if (subcommand == "push") {
        if (any_word([](const std::string& w) {
                return w.starts_with("--force") || w == "--mirror" || w.starts_with('+');
            }) ||
            has_short_option(rest, 'f'))
            return refuse(reason::git_push_forced);
    } else if (subcommand == "reset") {
        if (is_word("--hard")) return refuse(reason::git_reset_hard);
    } else if (subcommand == "clean") {
        if (is_word("--force") || has_short_option(rest, 'f')) return refuse(reason::git_clean_forced);
    } else if (subcommand == "stash") {
        if (!rest.empty() && (rest.front() == "clear" || rest.front() == "drop"))
            return refuse(reason::git_stash_dropped);
    } else if (subcommand == "checkout" || subcommand == "switch" || subcommand == "restore") {
        const bool whole_tree = std::ranges::any_of(positional_arguments(rest),
                                                    [](std::string_view w) { return is_in(w, whole_tree_operands); });
        if (whole_tree || is_word("--force") || is_word("--discard-changes") || has_short_option(rest, 'f'))
            return refuse(reason::git_discard);
    }
    return std::nullopt;
}

bool contains_download_command(std::string_view text) { return DownloadFinder().find(text, 0).value_or(true); }

void scrub_agent_environment(proc::Command& command) {
    for (std::string_view name : agent_secret_env_names) command.env[std::string(name)] = std::nullopt;
}

proc::Command shell_command(std::string_view line, const std::filesystem::path& folder) {
    proc::Command command;
    command.program = "/bin/zsh";
    command.args = {"-lc", std::string(line)};
    command.cwd = folder;
    scrub_agent_environment(command);
    return command;
}

}  // namespace brisken
