/*
 * Carries out a plan of moves inside the project as one checked operation. organize_files
 * validates each step, cross-checks the whole plan and snapshots every source tree. It then either
 * describes the plan (dry run), or writes a journal, moves the items one at a time and compares
 * each arrived tree with its snapshot. Any failure undoes the moves made so far in reverse order,
 * removes the created folders and deletes the journal. On success the journal is rewritten with
 * the created folders, and the reply starts with an entry marker. Snapshots count files and bytes
 * and, when the volume is small enough, hash each file.
 */
#include "tools/organize.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"
#include "store/data_root.h"
#include "tools/case_map.h"
#include "tools/file_journal.h"
#include "tools/file_ops.h"
#include "tools/path_guard.h"
#include "tools/path_parts.h"

namespace brisken {

namespace stdfs = std::filesystem;

namespace {

using Result = std::expected<void, std::string>;

// True for any entry, including a dangling symbolic link, because lstat does not follow the link.
bool lexists(const stdfs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool is_real_folder(const stdfs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Unlike is_real_folder, this follows links, so a link to a folder counts as a folder.
bool is_folder_followed(const stdfs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// errno is cleared before each readdir because readdir returns null both at the end and on
// failure, and only errno tells the two apart. Names come back sorted by raw bytes.
std::expected<std::vector<std::string>, std::string> sorted_names(const stdfs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::unexpected(fs::error_text(errno));
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return std::unexpected(fs::error_text(error));
    std::ranges::sort(names);
    return names;
}

// Walks depth-first in sorted order, so two walks of identical trees give the same file list.
// Relative names are joined with '/' from the walked root, and a single file is recorded under an
// empty name. Links are skipped and not counted. A pipe, socket or device stops the whole walk
// with an error.
Result walk_snapshot(const stdfs::path& path, const std::string& relative, Digests digests, TreeSnapshot& snapshot) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(fs::error_text(errno));
    if (S_ISDIR(info.st_mode)) {
        auto names = sorted_names(path);
        if (!names) return std::unexpected(names.error());
        for (const std::string& name : *names) {
            const std::string inner = relative.empty() ? name : relative + "/" + name;
            if (auto walked = walk_snapshot(path / name, inner, digests, snapshot); !walked) return walked;
        }
        return {};
    }
    if (S_ISLNK(info.st_mode)) return {};
    if (!S_ISREG(info.st_mode))
        return std::unexpected(fmt::format(
            "« {} » est un tube, une socket ou un périphérique : le rangement ne peut pas le vérifier.",
            path_display_name(path)));
    snapshot.count += 1;
    snapshot.bytes += static_cast<std::uint64_t>(info.st_size);
    // The cap is checked during the walk so that a huge tree stops early. organize_files checks
    // the total across all moves again.
    if (snapshot.count > organize_max_files)
        return std::unexpected(fmt::format(
            "Rangement trop vaste (plus de {} fichiers) : découpez-le en plusieurs fois.", organize_max_files));
    // Without digests the file list stays empty, and the snapshot holds only the count and the
    // bytes.
    if (digests == Digests::With) {
        auto digest = sha256_file_hex(path);
        if (!digest) return std::unexpected(digest.error());
        snapshot.files.emplace_back(relative, std::move(*digest));
    }
    return {};
}

std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty()) out += separator;
        out += text;
    }
    return out;
}

// What the cross-checks compare, computed once per step.
struct StepKeys {
    // Lowered with lower_full, so two destinations that differ only in letter case are caught as
    // one place.
    std::string source_lower;
    std::string destination_lower;
};

// Resolves the source as an existing target, then checks the destination text on its own. Every
// part must be an ordinary name without NUL, and no part may be a sensitive name. A leading dot is
// refused on folder parts but not on the final name.
std::expected<OrganizeMove, std::string> validate_step(const stdfs::path& project, const stdfs::path& root,
                                                       const OrganizeStep& step) {
    const std::string_view from = text::trim(step.from);
    const std::string_view to = text::trim(step.to);
    auto source = resolve_existing_target(project, from);
    if (!source) return std::unexpected(source.error());

    const std::vector<PathPart> parts = path_parts(to);
    if (parts.empty()) return std::unexpected(std::string("Destination vide dans le plan de rangement."));
    // A NUL byte would cut the name the system sees, past the tests below.
    for (const PathPart& part : parts)
        if (part.kind != PartKind::Normal || part.text.find('\0') != std::string_view::npos)
            return std::unexpected(fmt::format("« {} » : utilisez un chemin relatif au dossier du projet.", to));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string name = text::decode_lossy(parts[i].text);
        if (is_sensitive_path(text::ascii_lower(name)))
            return std::unexpected(fmt::format("« {} » : ce nom de fichier sensible est refusé.", to));
        if (i + 1 < parts.size() && name.starts_with('.'))
            return std::unexpected(
                fmt::format("« {} » : les dossiers cachés ne peuvent pas être créés par l'assistant.", to));
    }

    std::vector<std::string_view> names = path_names(to);
    std::vector<std::string_view> existing;
    // Finds the longest leading run of destination folders that already exist, stopping at the
    // first missing one. For "a/b/c.txt" with a present and b absent, the run is just "a". The
    // final name is never part of the run.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        std::vector<std::string_view> run(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        if (!lexists(join_names(root, run))) break;
        existing = std::move(run);
    }
    if (!existing.empty()) {
        std::string run_text;
        for (std::string_view name : existing) {
            if (!run_text.empty()) run_text += '/';
            run_text += name;
        }
        // The existing run is resolved under the project path rules, so a run those rules refuse
        // is rejected. It must reach a folder, links followed, since a file there would block the
        // move.
        auto resolved = resolve_project_path(project, run_text);
        if (!resolved) return std::unexpected(resolved.error());
        if (!is_folder_followed(*resolved))
            return std::unexpected(fmt::format("« {} » est un fichier, pas un dossier.", run_text));
    }

    stdfs::path destination = join_names(root, names);
    if (auto inside = check_not_inside_itself(root, *source, to, "déplacer"); !inside)
        return std::unexpected(inside.error());
    // Nothing existing is overwritten. The only destination that may already exist is the source
    // entry itself.
    if (lexists(destination) && !same_entry(*source, destination))
        return std::unexpected(
            fmt::format("« {} » existe déjà : rien n'est écrasé. Choisissez un autre nom dans le plan.", to));
    return OrganizeMove{std::move(*source), std::move(destination)};
}

// Compares every pair of moves. It refuses a source listed twice, two destinations that are equal
// once lowered, a source inside another moved source, and a destination that equals or lies inside
// another source, since each of these steps would act on something another step moves.
Result cross_check(const stdfs::path& root, const std::vector<OrganizeMove>& moves) {
    std::vector<StepKeys> keys;
    keys.reserve(moves.size());
    for (const auto& [source, destination] : moves)
        keys.push_back({lower_full(source.native()), lower_full(destination.native())});

    std::unordered_set<std::string> sources_seen;
    std::unordered_set<std::string> destinations_seen;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const auto& [source, destination] = moves[i];
        // Sources are canonical, so their texts compare as their components do.
        if (!sources_seen.insert(source.native()).second)
            return std::unexpected(
                fmt::format("« {} » apparaît deux fois dans le plan.", relative_display(root, source)));
        if (!destinations_seen.insert(keys[i].destination_lower).second)
            return std::unexpected(fmt::format("Deux éléments iraient au même endroit : « {} ».",
                                               relative_display(root, destination)));
        for (std::size_t k = 0; k < moves.size(); ++k) {
            if (k == i) continue;
            const stdfs::path& other = moves[k].first;
            if (path_starts_with(source, other) && !same_path(source, other))
                return std::unexpected(
                    fmt::format("« {} » est dans « {} », déplacé lui aussi : déplacez soit le dossier, soit son contenu.",
                                relative_display(root, source), relative_display(root, other)));
            if (keys[i].destination_lower == keys[k].source_lower || path_starts_with(destination, other))
                return std::unexpected(
                    fmt::format("« {} » vise un élément qui bouge lui aussi dans ce plan : faites le rangement en deux fois.",
                                relative_display(root, destination)));
        }
    }
    return {};
}

// Gathers the missing parent folders every move would need, each listed once. In this file it
// serves only the dry-run summary.
std::vector<stdfs::path> folders_to_create(const stdfs::path& root, const std::vector<OrganizeMove>& moves) {
    std::vector<stdfs::path> folders;
    for (const auto& move : moves) {
        std::vector<stdfs::path> missing = missing_ancestors(root, relative_display(root, move.second));
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
            if (std::ranges::none_of(folders, [&](const stdfs::path& known) { return same_path(known, *it); }))
                folders.push_back(*it);
    }
    return folders;
}

// The undo counts as complete only when it produced no error; otherwise each restore failure is
// listed.
std::string rollback_text(const std::vector<std::string>& errors, std::string_view complete) {
    if (errors.empty()) return std::string(complete);
    return fmt::format("Remise en place incomplète : {}", join_texts(errors, " ; "));
}

}  // namespace

// One journal file per operation, named by the operation's nanosecond stamp.
stdfs::path organize_journal_dir() { return data_dir() / "backups" / "rangements"; }

std::expected<TreeSnapshot, std::string> snapshot_tree(const stdfs::path& path, Digests digests) {
    TreeSnapshot snapshot;
    if (auto walked = walk_snapshot(path, {}, digests, snapshot); !walked) return std::unexpected(walked.error());
    return snapshot;
}

std::vector<std::string> undo_organize_steps(const std::vector<OrganizeMove>& steps,
                                             const std::vector<stdfs::path>& created) {
    std::vector<stdfs::path> folders = created;
    // Deepest folders come first, and the stable sort keeps folders of equal depth in order, so
    // each folder is removed after its subfolders.
    std::ranges::stable_sort(folders, std::greater<>(), [](const stdfs::path& folder) { return path_depth(folder); });
    std::vector<std::string> errors;
    // Steps are undone last first, each moved from its destination back to its source. rmdir
    // removes only empty folders and its result is ignored, so a created folder that still holds
    // content stays where it is.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        // Folders that later steps made inside a moved folder would travel back with it.
        if (is_real_folder(it->second))
            for (const stdfs::path& folder : folders)
                if (path_starts_with(folder, it->second) && !same_path(folder, it->second)) ::rmdir(folder.c_str());
        // A failed restore is recorded and the loop goes on, so one error does not stop the
        // remaining steps from being returned.
        if (auto restored = restore_move(it->second, it->first); !restored) errors.push_back(restored.error());
    }
    remove_created_dirs(folders);
    return errors;
}

// Writes {"steps": [[source, destination], …], "created_dirs": […]} as compact JSON through an
// atomic write. Every path must be valid UTF-8 to appear as a JSON string; otherwise the whole
// journal is refused.
std::expected<void, std::string> write_organize_journal(const stdfs::path& file, const OrganizeJournal& journal) {
    auto failure = [](std::string_view reason) {
        return std::unexpected(fmt::format("Journal du rangement impossible à écrire : {}", reason));
    };
    json::Ordered steps = json::Ordered::array();
    json::Ordered created = json::Ordered::array();
    bool valid = true;
    for (const auto& [source, destination] : journal.steps) {
        valid = valid && text::is_valid_utf8(source.native()) && text::is_valid_utf8(destination.native());
        steps.push_back(json::Ordered::array({source.native(), destination.native()}));
    }
    for (const stdfs::path& folder : journal.created_dirs) {
        valid = valid && text::is_valid_utf8(folder.native());
        created.push_back(folder.native());
    }
    if (!valid) return failure("path contains invalid UTF-8 characters");
    json::Ordered record = json::Ordered::object();
    record["steps"] = std::move(steps);
    record["created_dirs"] = std::move(created);
    if (auto written = fs::write_file_atomic(file, json::dump_compact(record)); !written) return failure(written.error());
    return {};
}

// Reads the same shape back. Both fields are required, each step must be an array of exactly two
// strings, and any mismatch returns the reader's error text.
std::expected<OrganizeJournal, std::string> read_organize_journal(std::string_view text) {
    using Field = json::Field<OrganizeJournal>;
    static constexpr Field fields[] = {
        {"steps", json::Presence::Required,
         [](const json::Reader& reader, json::Node& node, OrganizeJournal& journal) -> std::expected<void, std::string> {
             auto steps = reader.list<OrganizeMove>(node, [&](json::Node& item) -> std::expected<OrganizeMove, std::string> {
                 auto pair = reader.strings(item);
                 if (!pair) return std::unexpected(pair.error());
                 if (pair->size() != 2)
                     return std::unexpected(reader.error_at(item, "invalid length, expected a tuple of size 2"));
                 return OrganizeMove{(*pair)[0], (*pair)[1]};
             });
             if (!steps) return std::unexpected(steps.error());
             journal.steps = std::move(*steps);
             return {};
         }},
        {"created_dirs", json::Presence::Required,
         [](const json::Reader& reader, json::Node& node, OrganizeJournal& journal) -> std::expected<void, std::string> {
             auto folders = reader.strings(node);
             if (!folders) return std::unexpected(folders.error());
             journal.created_dirs.assign(folders->begin(), folders->end());
             return {};
         }},
    };
    return json::read_record_text<OrganizeJournal>(text, fields, "Journal");
}

// Shows at most `limit` moves as relative "from → to" lines, then a count of the rest. With 25
// moves and a limit of 20, that is 20 lines and "… et 5 autre(s).".
std::string format_move_list(const stdfs::path& root, const std::vector<OrganizeMove>& steps, std::size_t limit) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < steps.size() && i < limit; ++i)
        lines.push_back(fmt::format("- {} → {}", relative_display(root, steps[i].first),
                                    relative_display(root, steps[i].second)));
    if (steps.size() > limit) lines.push_back(fmt::format("… et {} autre(s).", steps.size() - limit));
    return join_texts(lines, "\n");
}

std::expected<std::string, std::string> organize_files(const stdfs::path& project,
                                                       const std::vector<OrganizeStep>& steps, bool dry_run,
                                                       const OrganizeMoveHook& after_move) {
    auto root_found = canonical_project_dir(project);
    if (!root_found) return std::unexpected(root_found.error());
    const stdfs::path& root = *root_found;
    if (steps.empty()) return std::unexpected(std::string("Plan de rangement vide : indiquez au moins un déplacement."));
    if (steps.size() > organize_max_steps)
        return std::unexpected(fmt::format(
            "Plan trop long (plus de {} éléments) : découpez le rangement en plusieurs fois.", organize_max_steps));

    std::vector<OrganizeMove> moves;
    moves.reserve(steps.size());
    // Every step is validated before anything is touched, and the first invalid step rejects the
    // whole plan.
    for (const OrganizeStep& step : steps) {
        auto move = validate_step(project, root, step);
        if (!move) return std::unexpected(move.error());
        moves.push_back(std::move(*move));
    }
    if (auto checked = cross_check(root, moves); !checked) return std::unexpected(checked.error());

    // These snapshots have no digests. They give the totals for the size cap and the dry-run
    // summary without reading any file's content.
    std::vector<TreeSnapshot> before;
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;
    for (const auto& move : moves) {
        auto snapshot = snapshot_tree(move.first, Digests::Without);
        if (!snapshot) return std::unexpected(snapshot.error());
        total_files += snapshot->count;
        total_bytes += snapshot->bytes;
        before.push_back(std::move(*snapshot));
    }
    // The walk caps each tree separately; this cap applies to the sum over all moves.
    if (total_files > organize_max_files)
        return std::unexpected(
            fmt::format("Rangement trop vaste ({} fichiers) : découpez-le en plusieurs fois.", total_files));

    if (dry_run) {
        std::vector<std::string> folders;
        for (const stdfs::path& folder : folders_to_create(root, moves)) folders.push_back(relative_display(root, folder));
        const std::string folder_text =
            folders.empty() ? std::string() : fmt::format("\nDossiers à créer : {}.", join_texts(folders, ", "));
        return fmt::format(
            "Plan valide, rien n'est encore modifié : {} élément(s) à déplacer · {} fichier(s) · {}.{}\n{}\n"
            "Présentez ce plan en quelques lignes, puis appliquez-le avec dry_run=false une fois validé.",
            moves.size(), total_files, human_size(total_bytes), folder_text, format_move_list(root, moves, 30));
    }

    // Hashing is skipped when the total exceeds organize_digest_max_bytes. Arrival is then checked
    // by count and size only, and the final report says so.
    const Digests digests = total_bytes > organize_digest_max_bytes ? Digests::Without : Digests::With;
    if (digests == Digests::With) {
        // The cheap snapshots are replaced by hashed ones before any move, so each arrival is
        // compared with a snapshot of the same kind.
        for (std::size_t i = 0; i < moves.size(); ++i) {
            auto snapshot = snapshot_tree(moves[i].first, Digests::With);
            if (!snapshot) return std::unexpected(snapshot.error());
            before[i] = std::move(*snapshot);
        }
    }

    // The same stamp names the journal file and is recorded in the history entry.
    const std::uint64_t stamp = now_nanos();
    if (auto made = fs::create_dirs(organize_journal_dir()); !made)
        return std::unexpected(fmt::format("Journal du rangement impossible à créer : {}", made.error()));
    const stdfs::path journal_file = organize_journal_dir() / fmt::format("{}.json", stamp);
    OrganizeJournal journal{moves, {}};
    // The journal is written before the first move. It lists the steps, and the created folders
    // are added only in the final rewrite.
    if (auto written = write_organize_journal(journal_file, journal); !written) return std::unexpected(written.error());

    std::vector<OrganizeMove> done;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const auto& [source, destination] = moves[i];
        // Listed before they are made, so that a failing creation leaves none behind.
        for (stdfs::path& folder : missing_ancestors(root, relative_display(root, destination)))
            journal.created_dirs.push_back(std::move(folder));
        std::expected<void, std::string> moved;
        // Parents are made just before each move, and a failure to make them is handled exactly
        // like a failed move.
        const stdfs::path parent = destination.parent_path();
        if (auto made = fs::create_dirs(parent); !made)
            moved = std::unexpected(
                fmt::format("Création du dossier {} impossible : {}", path_display_name(parent), made.error()));
        else
            moved = relocate_path(source, destination);
        // Every completed step is undone and the journal deleted, so the plan leaves either all
        // moves or none, apart from errors the undo reports.
        if (!moved) {
            const std::vector<std::string> errors = undo_organize_steps(done, journal.created_dirs);
            (void)::unlink(journal_file.c_str());
            return std::unexpected(fmt::format("« {} » : {} {}", relative_display(root, source), moved.error(),
                                               rollback_text(errors, "Tout a été remis en place, rien n'a changé.")));
        }
        // The step is recorded as done as soon as it has moved, so a failing check below undoes
        // this step too. after_move receives the step's index before that check.
        done.push_back(moves[i]);
        if (after_move) after_move(i);

        // Each item is checked as it lands: a later step may add to a folder moved earlier.
        auto arrived = snapshot_tree(destination, digests);
        // A destination that cannot be read, or any difference from the source's snapshot, undoes
        // everything, this step included.
        if (!arrived || *arrived != before[i]) {
            const std::vector<std::string> errors = undo_organize_steps(done, journal.created_dirs);
            (void)::unlink(journal_file.c_str());
            return std::unexpected(
                fmt::format("Vérification échouée sur « {} » : le contenu arrivé ne correspond pas. {}",
                            relative_display(root, destination), rollback_text(errors, "Tout a été remis en place.")));
        }
    }

    (void)write_organize_journal(journal_file, journal);
    const Entry entry{EntryOp::Organize, root, journal_file, {}, stamp, moves.size()};
    // Both counts shown are total_files, since each tree's check passed against its snapshot.
    const std::string check =
        digests == Digests::With
            ? fmt::format("{} fichier(s) avant, {} après, contenus identiques (empreintes SHA-256)", total_files,
                          total_files)
            : fmt::format("{} fichier(s) avant, {} après, tailles identiques (volume trop grand pour les empreintes)",
                          total_files, total_files);
    return fmt::format(
        "{}\nRangement vérifié : {} élément(s) déplacé(s) · {} fichier(s) · {} · {} dossier(s) créé(s).\n"
        "Contrôle : {}.\nUn seul « Revenir avant » dans l'onglet Modifications annule tout le rangement.\n{}",
        entry_marker(entry), moves.size(), total_files, human_size(total_bytes), journal.created_dirs.size(), check,
        format_move_list(root, moves, 20));
}

}  // namespace brisken
