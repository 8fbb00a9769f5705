/*
 * Saves the workspace either on the calling thread or on a detached thread, and both paths share
 * one SaveLock. persist_workspace serialises first, then raises the generation and writes under
 * the mutex. start_background_save reserves a generation before starting run_background_save,
 * which reports its result through a one-shot channel.
 */
#include "app/workspace_saves.h"

#include <fmt/format.h>

#include <thread>

namespace brisken {

SaveResult persist_workspace(SaveLock& lock, const Saved& saved, const std::filesystem::path& data_folder) {
    // Serialising before locking keeps the mutex for the write alone. A serialisation failure
    // returns without touching the generation.
    auto text = serialize_workspace(saved);
    if (!text) return std::unexpected(std::move(text.error()));
    std::lock_guard guard(lock.mutex);
    ++lock.generation;
    return write_workspace(data_folder, *text);
}

std::optional<std::string> save_workspace_unless_demo(RunKind run, SaveLock& lock, const Saved& saved,
                                                      const std::filesystem::path& data_folder) {
    // Screenshot and bench runs report no error and write nothing.
    if (run != RunKind::Normal) return std::nullopt;
    if (auto result = persist_workspace(lock, saved, data_folder); !result)
        return fmt::format("Sauvegarde impossible : {}", result.error());
    return std::nullopt;
}

chan::Receiver<SaveResult> start_background_save(std::shared_ptr<SaveLock> lock, Saved snapshot,
                                                 std::filesystem::path data_folder) {
    // The generation is reserved on the calling thread, before the worker thread exists.
    const std::uint64_t generation = lock->next_generation();
    auto [sender, receiver] = chan::channel<SaveResult>();
    std::thread(run_background_save, std::move(snapshot), std::move(data_folder), std::move(lock), generation,
                std::move(sender))
        .detach();
    return std::move(receiver);
}

}  // namespace brisken
