/*
 * Lists skill ids by scanning two roots in order, each time collecting subfolders that hold a
 * regular SKILL.md file. A root that cannot be opened adds nothing, and an iteration error ends
 * that root's scan with the folders found so far. An id found in both roots keeps its first
 * position.
 */
#include "agents/installed_skills.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "platform/text.h"
#include "store/data_root.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

void scan_root(const stdfs::path& root, std::vector<std::string>& ids) {
    std::error_code error;
    stdfs::directory_iterator entries(root, error);
    if (error) return;
    std::vector<stdfs::path> folders;
    for (auto it = entries; it != stdfs::directory_iterator(); it.increment(error)) {
        if (error) break;
        std::error_code status_error;
        if (it->is_directory(status_error)) folders.push_back(it->path());
    }
    // Sorted by the filename's byte string, so within a root ids come out in ascending byte order;
    // "Zeta" comes before "alpha".
    std::ranges::sort(folders, {}, [](const stdfs::path& p) { return p.filename().string(); });
    for (const stdfs::path& folder : folders) {
        std::error_code status_error;
        if (!stdfs::is_regular_file(folder / "SKILL.md", status_error)) continue;
        std::string id = text::decode_lossy(folder.filename().string());
        if (std::ranges::find(ids, id) == ids.end()) ids.push_back(std::move(id));
    }
}

}  // namespace

stdfs::path user_skills_root() {
    const char* home = std::getenv("HOME");
    // Falls back to /Users/Shared when HOME is unset.
    return stdfs::path(home ? home : "/Users/Shared") / ".agents" / "skills";
}

stdfs::path data_skills_root() { return data_dir() / "skills"; }

std::vector<std::string> installed_skill_ids() {
    std::vector<std::string> ids;
    scan_root(user_skills_root(), ids);
    scan_root(data_skills_root(), ids);
    return ids;
}

}  // namespace brisken
