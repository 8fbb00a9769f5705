/*
 * Resolves agent-given relative paths against the project folder and creates the parent folders of
 * new files. resolve_project_path tests the text's shape and each name for secrets before reading
 * the disk. It then canonicalises the path, or the parent of a missing one, and requires the
 * result to lie under the canonical project root. prepare_parent_dirs applies the same shape test
 * and walks the folders one at a time, checking each before the next. guarded_relative_paths
 * filters listings through resolve_project_path.
 */
#include "tools/path_guard.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/text.h"
#include "safety/paths.h"
#include "tools/path_parts.h"

namespace brisken {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view sensitive_refusal = "Ce fichier sensible n’est pas accessible à l’assistant.";
constexpr std::string_view link_refusal = "Lien symbolique refusé.";
constexpr std::string_view outside_refusal = "Accès hors du projet refusé.";
constexpr std::string_view hidden_folder_refusal = "Les dossiers cachés ne peuvent pas être créés par l’assistant.";

// The project path appears twice: once as the root and once as the prefix of the worked example.
std::string shape_refusal(const stdfs::path& project) {
    const std::string shown = lossy(project);
    return fmt::format("Utilisez un chemin relatif à la racine du projet {} : par exemple rapport.md pour {}/rapport.md.",
                       shown, shown);
}

// A NUL byte ends the name the system sees: "notes.md\0x" would open
// notes.md, and ".env\0x" would reach .env past the secret-name test.
bool all_plain_names(const std::vector<PathPart>& parts) {
    // Root, CurDir and ParentDir parts all fail here, so "/etc/x", "./a" and "a/../b" are refused.
    // An empty list passes, so callers test emptiness themselves.
    return std::ranges::all_of(parts, [](const PathPart& part) {
        return part.kind == PartKind::Normal && part.text.find('\0') == std::string_view::npos;
    });
}

// lstat does not follow a final symbolic link, so it reports a link whose target is missing.
bool lexists(const stdfs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// stat follows links, so it is false both for a dangling link and for a missing file.
bool exists_followed(const stdfs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const stdfs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool is_sensitive_path(std::string_view name) {
    static constexpr std::array<std::string_view, 3> exact{".git", ".ssh", ".aws"};
    static constexpr std::array<std::string_view, 4> key_suffixes{".pem", ".key", ".p12", ".pfx"};
    if (std::ranges::find(exact, name) != exact.end()) return true;
    if (is_secret_file_name(name)) return true;
    // Catches ".env.local" and similar names; ".env" itself does not match this test.
    if (name.size() >= 5 && name.starts_with(".env.")) return true;
    return std::ranges::any_of(key_suffixes, [&](std::string_view suffix) { return name.ends_with(suffix); });
}

std::expected<stdfs::path, std::string> resolve_project_path(const stdfs::path& project, std::string_view relative) {
    const std::vector<PathPart> parts = path_parts(relative);
    if (parts.empty() || !all_plain_names(parts)) return std::unexpected(shape_refusal(project));
    // Every name is checked before any disk access, so a secret folder anywhere on the path, as in
    // "a/.git/config", refuses the whole path.
    for (const PathPart& part : parts)
        if (is_sensitive_path(text::ascii_lower(text::decode_lossy(part.text))))
            return std::unexpected(std::string(sensitive_refusal));

    auto root = real_path(project);
    if (!root) return std::unexpected(root.error());
    std::vector<std::string_view> names = path_names(relative);
    // Built from the canonical root and plain names only, so neither ".." nor absolute text can
    // reach it.
    const stdfs::path candidate = join_names(*root, names);

    stdfs::path resolved;
    // Three cases. If the target exists after links, its canonical path is used. If only the link
    // itself exists, it is a dangling link and is refused. If nothing is there, the canonical
    // parent plus the last name is used, so a missing parent folder fails in real_path.
    if (exists_followed(candidate)) {
        auto canonical = real_path(candidate);
        if (!canonical) return std::unexpected(canonical.error());
        resolved = std::move(*canonical);
    } else if (lexists(candidate)) {
        return std::unexpected(std::string(link_refusal));
    } else {
        const std::string_view name = names.back();
        names.pop_back();
        auto parent = real_path(join_names(*root, names));
        if (!parent) return std::unexpected(parent.error());
        resolved = join_names(*parent, {name});
    }
    // Needed because a link inside the project can resolve outside it. The test is by whole
    // components, so "/p/ab" is not under "/p/a".
    if (!path_starts_with(resolved, *root)) return std::unexpected(std::string(outside_refusal));
    return resolved;
}

std::expected<void, std::string> prepare_parent_dirs(const stdfs::path& project, std::string_view relative) {
    std::vector<PathPart> parts = path_parts(relative);
    // An empty text needs no folder here; resolve_project_path refuses it later.
    if (parts.empty()) return {};
    // A path that the guard will refuse creates nothing.
    if (!all_plain_names(parts)) return std::unexpected(shape_refusal(project));
    parts.pop_back();
    // A file at the top has no parent folder to create.
    if (parts.empty()) return {};

    auto root = real_path(project);
    if (!root) return std::unexpected(root.error());
    stdfs::path current = *root;
    for (const PathPart& part : parts) {
        // Only folder parts are tested for a leading dot; a hidden file name is left to the guard.
        if (text::decode_lossy(part.text).starts_with('.')) return std::unexpected(std::string(hidden_folder_refusal));
        stdfs::path next = join_names(current, {part.text});
        // lexists counts a dangling link as present, so such a link goes to real_path instead of
        // to mkdir.
        if (!lexists(next)) {
            // The 0777 mode is narrowed by the process umask. A folder just made under the checked
            // current folder needs no further check, hence the continue.
            if (::mkdir(next.c_str(), 0777) != 0)
                return std::unexpected(fmt::format("Création du dossier impossible : {}", fs::error_text(errno)));
            current = std::move(next);
            continue;
        }
        auto canonical = real_path(next);
        if (!canonical) return std::unexpected(canonical.error());
        // An existing part may be a link. Following it must stay in the project and end on a
        // folder, or later parts would be created elsewhere or under a file.
        if (!path_starts_with(*canonical, *root) || !is_folder(*canonical))
            return std::unexpected(std::string(outside_refusal));
        current = std::move(*canonical);
    }
    return {};
}

std::vector<std::string> guarded_relative_paths(const std::vector<stdfs::path>& entries, const stdfs::path& project,
                                                std::string_view filter) {
    std::vector<std::string> out;
    for (const stdfs::path& entry : entries) {
        // Entries not under project by whole components are skipped. The text is relative to
        // project as given, not canonicalised.
        auto rest = strip_path_prefix(entry, project);
        if (!rest) continue;
        std::string relative = text::decode_lossy(*rest);
        if (relative.find(filter) == std::string::npos) continue;
        // Entries the guard refuses, such as secret files or links leading out, are dropped
        // without a message.
        if (!resolve_project_path(project, relative)) continue;
        out.push_back(std::move(relative));
    }
    return out;
}

}  // namespace brisken
