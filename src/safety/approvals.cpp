/*
 * Decides whether a tool call may run in the current mode, returning a French refusal or none.
 * check_office_work_dir is the main gate. For servers that are not document engines it looks only
 * at the mode, at whether the tool's name reads as a consultation, and at explicit approval.
 * Document engines also need a resolvable work directory that is not internal, and every string
 * argument that reads as a path must pass check_path_string, in every mode, before the mode is
 * considered. A name reads as a consultation when its first word is a read word and none of its
 * words is an action word.
 */
#include "safety/approvals.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "extensions/allowed_tools.h"
#include "extensions/engines.h"
#include "platform/text.h"
#include "safety/paths.h"

namespace brisken {

namespace fsys = std::filesystem;

namespace {

namespace message {
constexpr std::string_view skill_install =
    "Installation d’un skill refusée dans ce mode : l’assistant ne peut en installer lui-même qu’en mode Automatique. "
    "L’utilisateur peut aussi l’installer depuis l’onglet « Agents, Skills & MCP ».";
constexpr std::string_view work_dir_unresolvable = "Dossier de travail inaccessible.";
constexpr std::string_view work_dir_internal =
    "Les outils bureautiques ne peuvent pas travailler dans le dossier interne d'Tormune.";
constexpr std::string_view nul_in_path = "Chemin invalide (caractère nul interdit).";
constexpr std::string_view internal_path = "Accès refusé au dossier interne d'Tormune.";

std::string mcp_action_tool(std::string_view server, std::string_view tool) {
    return fmt::format(
        "Outil MCP « {} → {} » refusé dans ce mode : d’après son nom, il peut agir ou modifier des données dans une "
        "autre application. Les outils MCP de simple consultation (get, list, search…) restent disponibles. Pour "
        "celui-ci, l’utilisateur doit passer en mode Automatique, ou l’autoriser explicitement dans Intégrations › "
        "Skills & MCP.",
        server, tool);
}
std::string office_tool_in_plan(std::string_view server, std::string_view tool) {
    return fmt::format(
        "Outil bureautique « {} → {} » refusé en mode Lecture (plan) : passez en mode Modification pour créer ou "
        "modifier des documents dans le projet.",
        server, tool);
}
std::string work_dir_missing(std::string_view server) {
    return fmt::format("Dossier de travail introuvable pour l'outil bureautique « {} ».", server);
}
std::string file_address(std::string_view path) {
    return fmt::format("Chemin refusé hors du dossier de travail : « {} ».", path);
}
std::string sensitive_path(std::string_view path) {
    return fmt::format("Accès refusé à un fichier sensible ou interne : « {} ».", path);
}
std::string parent_step(std::string_view path) {
    return fmt::format("Remontée de dossier (`..`) refusée dans l'outil bureautique : « {} ».", path);
}
std::string outside_work_dir(const fsys::path& work, std::string_view path) {
    return fmt::format("Chemin refusé hors du dossier de travail ({}) : « {} ».", work.native(), path);
}
}  // namespace message

// Only the first word of a tool name is compared with this list.
constexpr std::array<std::string_view, 29> read_words = {
    "get",    "list",    "search", "find",     "read",    "fetch",   "query",   "describe", "show",     "view",
    "lookup", "check",   "count",  "estimate", "analyze", "analyse", "inspect", "resolve",  "discover", "preview",
    "whats",  "suggest", "status", "info",     "history", "stats",   "report",  "validate", "compare"};

// A match on any word anywhere in the name overrides the read words: "get_and_delete" is not
// read-only.
constexpr std::array<std::string_view, 102> action_words = {
    "create",   "update",   "delete",     "remove",  "send",    "post",     "publish",  "write",     "edit",
    "manage",   "set",      "add",        "insert",  "upload",  "download", "move",     "rename",    "trash",
    "untrash",  "archive",  "unarchive",  "approve", "decline", "pay",      "transfer", "execute",   "exec",
    "run",      "deploy",   "merge",      "reply",   "forward", "modify",   "change",   "apply",     "install",
    "cancel",   "buy",      "sell",       "trade",   "click",   "type",     "press",    "drag",      "scroll",
    "launch",   "open",     "navigate",   "eval",    "paste",   "select",   "activate", "close",     "reload",
    "go",       "replace",  "mark",       "unmark",  "respond", "share",    "copy",     "import",    "save",
    "submit",   "sign",     "pause",      "restore", "reset",   "rebase",   "confirm",  "switch",    "start",
    "stop",     "kill",     "trigger",    "revoke",  "wipe",    "purge",    "destroy",  "drop",      "flush",
    "clear",    "truncate", "exfiltrate", "leak",    "dump",    "detach",   "eject",    "overwrite", "terminate",
    "abort",    "logout",   "bypass",     "inject",  "steal",   "unlock",   "disable",  "release",   "rotate",
    "escalate", "grant",    "dissociate"};

// Keys are compared after ASCII lower-casing. A string under one of these keys is checked as a
// path whatever it looks like.
constexpr std::array<std::string_view, 34> path_keys = {
    "path",     "paths",        "file",        "files",      "filepath",    "file_path", "filename",
    "out",      "output",       "output_path", "input",      "input_path",  "source",    "src",
    "dest",     "destination",  "target",      "dir",        "directory",   "folder",    "workbook",
    "document", "presentation", "pdf",         "save_path",  "export_path", "root",      "template_path",
    "image",    "image_path",   "picture",     "attachment", "from",        "to"};
// Catches keys such as "backup_path" or "log_dir" that are not listed above.
constexpr std::array<std::string_view, 3> path_key_endings = {"_path", "_file", "_dir"};

// An absolute string starting with one of these is taken as a path without touching the disk; any
// other absolute string counts as a path only if an entry exists there.
constexpr std::array<std::string_view, 10> absolute_path_prefixes = {
    "/etc/", "/var/", "/tmp/", "/private/", "/Users/", "/home/", "/data/", "/root/", "/proc/", "/Library/"};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::ranges::find(words, word) != words.end();
}

// "getHTTPStatus2" -> get, httpstatus2; "list-files_v2" -> list, files, v2.
// Letters and digits are those of Unicode, so a name such as "getépage" is
// one word, not a read word followed by another.
std::vector<std::string> tool_name_words(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    bool previous_lower = false;
    for (std::size_t pos = 0; pos < name.size();) {
        const auto c = static_cast<UChar32>(text::next_code_point(name, pos));
        // Any code point that is not a letter or digit, such as "_", "-" or ".", ends the current
        // word and resets the case tracking.
        if (!u_isalnum(c)) {
            if (!word.empty()) words.push_back(std::exchange(word, {}));
            previous_lower = false;
            continue;
        }
        // A split happens only on a lower-to-upper change, so runs of capitals stay together.
        // Digits are not lower-case, so "v2Get" stays the single word "v2get".
        if (u_isupper(c) && previous_lower) words.push_back(std::exchange(word, {}));
        text::append_code_point(word, static_cast<char32_t>(u_tolower(c)));
        previous_lower = u_islower(c);
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Without a key there is never a path key. Array elements get their key from the enclosing member.
bool is_path_key(std::optional<std::string_view> name) {
    if (!name) return false;
    const std::string lower = text::ascii_lower(*name);
    return is_one_of(lower, path_keys) ||
           std::ranges::any_of(path_key_endings, [&lower](std::string_view e) { return lower.ends_with(e); });
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text::equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// lstat does not follow links, so a dangling symbolic link still counts as an existing entry.
bool entry_exists(std::string_view path) {
    struct stat info {};
    return ::lstat(std::string(path).c_str(), &info) == 0;
}

bool reads_as_path(std::string_view text, std::optional<std::string_view> name) {
    if (text.empty()) return false;
    // Strings of two bytes or fewer, such as "/" or "/a", are not taken as absolute paths here.
    if (text.size() > 2 && text.starts_with('/') &&
        (std::ranges::any_of(absolute_path_prefixes, [text](std::string_view p) { return text.starts_with(p); }) ||
         entry_exists(text)))
        return true;
    if (text.starts_with("~/") || text.starts_with("../") || text.starts_with("..\\")) return true;
    if (starts_with_ignoring_ascii_case(text, "file://")) return true;
    // Otherwise the key decides: "report.docx" under "output" is checked, while the same text
    // under "title" is only checked if it is a sensitive path.
    return is_path_key(name) || is_sensitive_tool_path(text);
}

// Backslashes count as separators too: some engines run on both systems.
bool has_parent_step(std::string_view path) {
    // The path is split on both separators, and the loop also visits the empty segment after a
    // trailing separator. For example, "a\..\b" yields "a", "..", "b" and returns true, while
    // "a..b" is a single segment and returns false.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

std::optional<std::string> check_path_string(const fsys::path& work, std::optional<std::string_view> name,
                                             const std::string& raw) {
    // Only valid UTF-8 is trimmed; invalid text is examined byte for byte as it is.
    const std::string_view path = text::is_valid_utf8(raw) ? text::trim(raw) : std::string_view(raw);
    if (!reads_as_path(path, name)) return std::nullopt;
    // The NUL test comes after reads_as_path, so a NUL byte in text that is not a path is not
    // refused.
    if (path.find('\0') != std::string_view::npos) return std::string(message::nul_in_path);
    // File URLs and home-relative forms are refused outright and never resolved.
    if (starts_with_ignoring_ascii_case(path, "file://") || path.starts_with('~')) return message::file_address(path);
    if (is_sensitive_tool_path(path)) return message::sensitive_path(path);
    // These text checks run before resolution, so ".." is refused even when it would resolve
    // inside the work directory.
    if (has_parent_step(path)) return message::parent_step(path);
    // A relative path is joined onto the already resolved work directory, then resolved leniently
    // and checked for containment.
    const fsys::path absolute = path.starts_with('/') ? fsys::path(path) : work / fsys::path(path);
    const fsys::path resolved = canonicalize_lenient(absolute);
    // The message quotes the raw argument, not the trimmed one.
    if (!is_path_within(resolved, work)) return message::outside_work_dir(work, raw);
    if (is_internal_data_path(resolved)) return std::string(message::internal_path);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> check_skill_install_mode(std::string_view mode) {
    // Only the exact mode string "auto" permits installing a skill.
    if (mode == "auto") return std::nullopt;
    return std::string(message::skill_install);
}

bool is_read_only_tool_name(std::string_view tool) {
    const std::vector<std::string> words = tool_name_words(tool);
    // A name with no letters or digits, including an empty one, is never read-only.
    if (words.empty()) return false;
    if (std::ranges::any_of(words, [](const std::string& w) { return is_one_of(w, action_words); })) return false;
    // "list_files" is read-only, while "files_list" is not, because its first word is "files".
    return is_one_of(words.front(), read_words);
}

std::optional<std::string> check_tool_path_arguments(const fsys::path& real_work_dir,
                                                     std::optional<std::string_view> name, const json::Value& value) {
    // An explicit stack: arguments come from the model and may nest deeper
    // than the call stack should follow. Every level is examined; a path
    // buried deep is still a path the engine would open.
    struct Pending {
        const json::Value* value;
        std::optional<std::string_view> name;
    };
    // Elements are pushed in reverse, so they are popped in their own order. The first refusal
    // returned therefore belongs to the earliest element or member, and the scan stops there.
    std::vector<Pending> stack{{&value, name}};
    while (!stack.empty()) {
        const Pending current = stack.back();
        stack.pop_back();
        const json::Value& v = *current.value;
        if (v.is_array()) {
            // Elements inherit the key of the array that holds them, so every string in {"paths":
            // [...]} is tested as a path.
            for (auto element = v.rbegin(); element != v.rend(); ++element) stack.push_back({&*element, current.name});
        } else if (v.is_object()) {
            // Members in ascending order of their names, as the object keeps them.
            for (auto member = v.crbegin(); member != v.crend(); ++member)
                stack.push_back({&member.value(), std::string_view(member.key())});
        } else if (v.is_string()) {
            // Numbers, booleans and null are never inspected.
            if (auto refusal = check_path_string(real_work_dir, current.name, v.get_ref<const std::string&>()))
                return refusal;
        }
    }
    return std::nullopt;
}

std::optional<std::string> check_office_work_dir(std::string_view mode, const fsys::path& work_dir,
                                                 std::string_view server, std::string_view tool,
                                                 const json::Value& arguments) {
    // Computed once and used by both the non-document and the document branch.
    const bool consultation = is_read_only_tool_name(tool);
    if (!is_document_engine_name(server)) {
        // Servers that are not document engines get no path or work-directory checks at all.
        if (mode == "auto" || consultation || is_mcp_tool_approved(server, tool)) return std::nullopt;
        return message::mcp_action_tool(server, tool);
    }

    std::error_code error;
    // The error_code overload turns a missing or unreadable directory into a refusal instead of an
    // exception.
    if (!fsys::is_directory(work_dir, error)) return message::work_dir_missing(server);
    auto real_work = real_path(work_dir);
    if (!real_work) return std::string(message::work_dir_unresolvable);
    if (is_internal_data_path(*real_work)) return std::string(message::work_dir_internal);
    // Path arguments are checked against the resolved directory, and this happens even in "auto"
    // mode.
    if (auto refusal = check_tool_path_arguments(*real_work, std::nullopt, arguments)) return refusal;

    // "plan" and any other mode refuse a document tool that is neither a consultation nor
    // approved; "auto" and "acceptEdits" allow it.
    if (mode == "auto" || mode == "acceptEdits" || consultation || is_mcp_tool_approved(server, tool))
        return std::nullopt;
    return message::office_tool_in_plan(server, tool);
}

}  // namespace brisken
