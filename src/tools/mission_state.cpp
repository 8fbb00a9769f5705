/*
 * Creates the per-run mission state and computes deliverable keys. A relative path is first
 * resolved under the project path rules, then expressed relative to the project's real path.
 */
#include "tools/mission_state.h"

#include "platform/text.h"
#include "safety/paths.h"
#include "tools/path_guard.h"
#include "tools/path_parts.h"

namespace brisken {

std::unique_ptr<MissionState> new_mission_state(std::string_view author_family) {
    auto state = std::make_unique<MissionState>();
    state->author_family = std::string(author_family);
    return state;
}

std::optional<std::string> deliverable_key_of_resolved(const std::filesystem::path& project,
                                                       const std::filesystem::path& resolved) {
    auto root = real_path(project);
    if (!root) return std::nullopt;
    auto rest = strip_path_prefix(resolved, *root);
    if (!rest || !text::is_valid_utf8(*rest)) return std::nullopt;
    return rest;
}

std::expected<std::string, std::string> deliverable_key(const std::filesystem::path& project,
                                                        std::string_view relative) {
    auto resolved = resolve_project_path(project, relative);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (auto key = deliverable_key_of_resolved(project, *resolved)) return std::move(*key);
    // When the resolved path gives no key (it lies outside the real project folder or is not
    // UTF-8), the trimmed spelling given is used as the key instead.
    return std::string(text::trim(relative));
}

}  // namespace brisken
