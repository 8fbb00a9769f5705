#pragma once
// Running things in a project folder, shared by the views and the agent's
// tools: streamed children (the chat worker, terminal commands), the git state
// of a folder, how a project is started, and the file listing of a project.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chan.h"
#include "platform/proc.h"
#include "store/worker_stream.h"

namespace brisken {

struct ProjectLauncher {
    std::string label;    // shown to the user
    std::string command;  // a shell command line
    bool operator==(const ProjectLauncher&) const = default;
};

// A started child: its updates, ending with `Done`, and the handle to stop it.
struct StreamingProcess {
    chan::Receiver<WorkerUpdate> updates;
    std::shared_ptr<ChildHandle> child;
};

// Starts `command` (program, arguments, working folder, environment) as the
// leader of a new process group, so that stopping the group stops what it
// started too. `input`, when given, is written whole to its standard input,
// which is then closed (the child reads end of file); without it the child
// reads the null device. The output is followed by read_worker_stream.
// Error: "Impossible de démarrer : {}" with the system's text.
std::expected<StreamingProcess, std::string> spawn_streaming_process(proc::Command command,
                                                                     std::optional<std::string> input,
                                                                     StreamMode mode);

// The command line through the login shell (/bin/zsh -lc), in `folder` when it
// is a folder and in the default project folder otherwise; plain lines.
std::expected<StreamingProcess, std::string> spawn_shell_command(const std::filesystem::path& folder,
                                                                 std::string_view command_line);

// `git status --short`, the unstaged diff and the staged diff, one after the
// other (git's errors included when a command fails), cut at 150,000
// characters; "Aucune modification Git." when there is nothing at all.
std::string git_changes_summary(const std::filesystem::path& folder);

// What starts the project in `folder`, tried in a fixed order: npm run dev,
// npm start, cargo run, main.py, app.py, a static server for index.html.
std::optional<ProjectLauncher> detect_project_launcher(const std::filesystem::path& folder);

// Regular files under `folder`, at most 700, down to seven levels below it,
// without symbolic links or ignored names.
std::vector<std::filesystem::path> collect_file_tree(const std::filesystem::path& folder);

// Appends to `paths` the regular files under `folder`, entries in the byte
// order of their names, sub-folders walked with `depth` + 1. Adds nothing when
// `depth` is above 7 or `paths` already holds more than 699 entries, and the
// whole walk ends as soon as it does. An unreadable folder adds nothing.
void list_project_tree(const std::filesystem::path& folder, std::size_t depth,
                       std::vector<std::filesystem::path>& paths);

// The names project listings skip (dependencies, build output, version
// control, environment files). `name` is already ASCII lower-cased.
bool is_ignored_dir_name(std::string_view name);

}  // namespace brisken
