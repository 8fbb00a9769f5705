#pragma once
// The window's two ways to save the workspace: synchronous (after a change,
// at the end of a turn, at shutdown) and in the background while a turn streams.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/chan.h"
#include "store/workspace.h"

namespace brisken {

// Serialises outside the lock, then writes under it with a new generation.
SaveResult persist_workspace(SaveLock& lock, const Saved& saved, const std::filesystem::path& data_folder);

enum class RunKind { Normal, Screenshot, Bench };

// Saves unless this is a screenshot or bench run; a failure is the status-line text.
std::optional<std::string> save_workspace_unless_demo(RunKind run, SaveLock& lock, const Saved& saved,
                                                      const std::filesystem::path& data_folder);

// Starts a background save of a copy of `saved`; the receiver gets one result.
// A save started earlier whose generation has been overtaken writes nothing.
chan::Receiver<SaveResult> start_background_save(std::shared_ptr<SaveLock> lock, Saved snapshot,
                                                 std::filesystem::path data_folder);

}  // namespace brisken
