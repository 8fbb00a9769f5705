/*
 * Starts child processes whose output streams back through a channel, and answers questions about
 * a project folder: its git changes, how to launch it, and which files it holds.
 * spawn_streaming_process spawns the child in its own process group with piped output, then hands
 * all three descriptors to a detached thread running feed_and_follow. That thread writes any input
 * and then runs read_worker_stream, so the caller keeps only the receiver and a shared
 * ChildHandle. Helpers that take a folder fall back to default_workspace_dir when it is not a
 * directory. The tree walk shares its depth and count limits through the vector it fills.
 */
#include "store/process_helpers.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/text.h"
#include "store/data_root.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

// The cut is made after all three git outputs are joined, so on a long summary it is the later
// diffs that are lost.
constexpr std::size_t git_summary_max_chars = 150000;
// The given folder is depth 0. A folder at depth 7 is still listed, but its sub-folders, at depth
// 8, are not.
constexpr std::size_t tree_max_depth = 7;
// Checked before a folder is read and again after each entry, so the list stops at exactly 700
// even when the limit is reached deep inside a recursive call.
constexpr std::size_t tree_max_paths = 700;

// Errors are swallowed: a path that cannot be checked counts as not a folder.
bool is_folder(const stdfs::path& path) {
    std::error_code ignored;
    return stdfs::is_directory(path, ignored);
}

bool is_file(const stdfs::path& path) {
    std::error_code ignored;
    return stdfs::is_regular_file(path, ignored);
}

stdfs::path folder_or_default(const stdfs::path& folder) {
    return is_folder(folder) ? folder : default_workspace_dir();
}

// Runs on the reader's own thread, so the caller (the window) never waits for
// the child to take its input; the input is still all written before the
// output is read.
void feed_and_follow(int stdin_fd, std::optional<std::string> input, chan::Sender<WorkerUpdate> updates,
                     std::shared_ptr<ChildHandle> child, int stderr_fd, int stdout_fd, StreamMode mode) {
    // A negative descriptor means no input pipe was made, so there is nothing to write or close.
    if (stdin_fd >= 0) {
        if (input) proc::write_all(stdin_fd, *input);
        ::close(stdin_fd);
    }
    // Takes over both output descriptors; read_worker_stream closes them and ends the channel with
    // Done.
    read_worker_stream(std::move(updates), std::move(child), stderr_fd, stdout_fd, mode);
}

void close_all(const proc::Child& child) {
    for (int fd : {child.in, child.out, child.err})
        if (fd >= 0) ::close(fd);
}

// For a child that was started but cannot be followed: kill its whole group, close its pipes so
// neither side waits on them, then reap it so no zombie stays.
void abandon(const proc::Child& child) {
    proc::signal_group(child.pid, SIGKILL);
    close_all(child);
    (void)proc::wait(child.pid);
}

// When git cannot be started, the spawn error text itself becomes the part. Error output is added
// only on a non-zero exit, so warnings from a successful command are not shown.
std::string git_part(const stdfs::path& folder, std::vector<std::string> args) {
    auto output = proc::run(proc::Command{.program = "git", .args = std::move(args), .cwd = folder});
    if (!output) return output.error();
    std::string part = text::decode_lossy(output->out);
    if (proc::exit_code(output->status) != 0) part += text::decode_lossy(output->err);
    return part;
}

struct LauncherRow {
    std::string_view file;
    std::string_view needle;  // empty: the file's presence is enough
    std::string_view label;
    std::string_view command;
};

// In the order they are tried; the first match wins.
constexpr std::array<LauncherRow, 6> launcher_rows{{
    {"package.json", "\"dev\"", "Serveur Dev (npm run dev)", "npm run dev"},
    {"package.json", "\"start\"", "Application Node (npm start)", "npm start"},
    {"Cargo.toml", "", "Projet Rust (cargo run)", "cargo run"},
    {"main.py", "", "Script Python (main.py)", "python3 main.py"},
    {"app.py", "", "Application Python (app.py)", "python3 app.py"},
    {"index.html", "", "Serveur Web Statique (:8080)", "python3 -m http.server 8080"},
}};

// A plain substring search, not a JSON reading: a quoted word anywhere counts.
bool launcher_row_matches(const stdfs::path& folder, const LauncherRow& row) {
    const stdfs::path file = folder / row.file;
    if (!is_file(file)) return false;
    if (row.needle.empty()) return true;
    auto content = fs::read_file(file);
    // An unreadable file, or content that is not valid UTF-8, counts as no match.
    return content && text::is_valid_utf8(*content) && content->find(row.needle) != std::string::npos;
}

// Entries read before the first iteration error are kept. They are sorted by the raw name bytes,
// so the listing and its 700-entry cut come out the same on each run.
std::vector<stdfs::directory_entry> sorted_entries(const stdfs::path& folder) {
    std::vector<stdfs::directory_entry> entries;
    std::error_code error;
    for (stdfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    std::ranges::sort(entries, {}, [](const stdfs::directory_entry& entry) -> std::string {
        return entry.path().filename().native();
    });
    return entries;
}

}  // namespace

std::expected<StreamingProcess, std::string> spawn_streaming_process(proc::Command command,
                                                                     std::optional<std::string> input,
                                                                     StreamMode mode) {
    // Without input the child gets the null device, so it cannot sit waiting on a terminal or on
    // an open pipe.
    command.in = input ? proc::Stdio::Pipe : proc::Stdio::Null;
    command.out = proc::Stdio::Pipe;
    command.err = proc::Stdio::Pipe;
    // Its own group lets signal_group reach whatever the child starts as well.
    command.new_process_group = true;
    auto child = proc::spawn(command);
    if (!child) return std::unexpected(fmt::format("Impossible de démarrer : {}", child.error()));
    // Without both output pipes the reader cannot follow the child, so it is killed and reaped
    // rather than left running unseen.
    if (child->out < 0 || child->err < 0) {
        abandon(*child);
        return std::unexpected(std::string(child->out < 0 ? "Sortie indisponible" : "Sortie d’erreur indisponible"));
    }

    // Shared between the caller, which may stop the child, and the reader thread, which waits for
    // its exit.
    auto handle = std::make_shared<ChildHandle>(child->pid);
    auto [sender, receiver] = chan::channel<WorkerUpdate>();
    try {
        // Detached: the thread ends on its own after the child's output closes, and it sends Done
        // last.
        std::thread(feed_and_follow, child->in, std::move(input), std::move(sender), handle, child->err, child->out,
                    mode)
            .detach();
    } catch (const std::system_error& error) {
        abandon(*child);
        return std::unexpected(fmt::format("Impossible de démarrer : {}", error.what()));
    }
    return StreamingProcess{std::move(receiver), std::move(handle)};
}

std::expected<StreamingProcess, std::string> spawn_shell_command(const stdfs::path& folder,
                                                                 std::string_view command_line) {
    // -l makes zsh a login shell, so the user's profile sets up its environment; -c runs the whole
    // line as one script.
    proc::Command command{
        .program = "/bin/zsh",
        .args = {"-lc", std::string(command_line)},
        .cwd = folder_or_default(folder),
    };
    return spawn_streaming_process(std::move(command), std::nullopt, StreamMode::Plain);
}

std::string git_changes_summary(const stdfs::path& folder) {
    static const std::array<std::vector<std::string>, 3> commands{{
        {"status", "--short"},
        {"diff", "--no-ext-diff", "--no-color"},
        {"diff", "--cached", "--no-ext-diff", "--no-color"},
    }};
    const stdfs::path cwd = folder_or_default(folder);
    std::string summary;
    for (const auto& args : commands) {
        summary += git_part(cwd, args);
        summary += '\n';
    }
    // Only whitespace means all three commands printed nothing, for example a clean tree with no
    // errors.
    if (text::trim(summary).empty()) return "Aucune modification Git.";
    return std::string(text::cut_chars(summary, git_summary_max_chars));
}

std::optional<ProjectLauncher> detect_project_launcher(const stdfs::path& folder) {
    if (!is_folder(folder)) return std::nullopt;
    for (const LauncherRow& row : launcher_rows) {
        // The first matching row wins, so a package.json holding both "dev" and "start" gives npm
        // run dev.
        if (launcher_row_matches(folder, row)) return ProjectLauncher{std::string(row.label), std::string(row.command)};
    }
    return std::nullopt;
}

std::vector<stdfs::path> collect_file_tree(const stdfs::path& folder) {
    std::vector<stdfs::path> paths;
    list_project_tree(folder, 0, paths);
    return paths;
}

void list_project_tree(const stdfs::path& folder, std::size_t depth, std::vector<stdfs::path>& paths) {
    // Checking the limit before reading keeps a recursive call from listing a folder once the
    // budget is spent.
    if (depth > tree_max_depth || paths.size() >= tree_max_paths) return;
    for (const stdfs::directory_entry& entry : sorted_entries(folder)) {
        // Files are tested against the same names, so a file called .env or .env.local is skipped
        // just like a folder.
        if (is_ignored_dir_name(text::ascii_lower(entry.path().filename().native()))) continue;
        std::error_code error;
        // symlink_status does not follow links, so a link to a folder is neither a directory nor a
        // regular file here and is skipped, which also keeps the walk out of link loops.
        const stdfs::file_status status = entry.symlink_status(error);
        if (error) continue;
        if (stdfs::is_directory(status))
            list_project_tree(entry.path(), depth + 1, paths);
        else if (stdfs::is_regular_file(status))
            paths.push_back(entry.path());
        if (paths.size() >= tree_max_paths) return;
    }
}

bool is_ignored_dir_name(std::string_view name) {
    static constexpr std::array<std::string_view, 8> names{".git",   "dist",   ".env",         ".next",
                                                           ".venv",  "target", "vendor",       "node_modules"};
    // The prefix catches variants: ".env.local" is ignored, but ".environment" is not.
    return name.starts_with(".env.") || std::ranges::find(names, name) != names.end();
}

}  // namespace brisken
