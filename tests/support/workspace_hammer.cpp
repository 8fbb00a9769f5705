// Saves and loads one workspace folder in a loop, as a second process would,
// and checks that every load sees one whole version. Used by the workspace tests.
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <string>

#include "app/workspace_saves.h"

using namespace brisken;

namespace {

// A version is whole when every session is titled after the version's model
// and there are as many sessions as the version says.
bool is_whole(const Saved& s) {
    if (s.model == "auto") return s.sessions.empty();
    for (const Session& session : s.sessions)
        if (session.title != s.model) return false;
    return s.sessions.size() == std::stoul(s.model.substr(s.model.rfind('-') + 1));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::filesystem::path data = argv[1];
    const std::string id = argv[2];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(argv[3]));
    auto lock = process_save_lock();
    for (unsigned n = 1; std::chrono::steady_clock::now() < until; ++n) {
        Saved saved;
        const std::size_t count = 20 + n % 30;
        saved.model = fmt::format("{}/v{}-{}", id, n, count);
        for (std::size_t i = 0; i < count; ++i) {
            Session s = new_session("/p");
            s.title = saved.model;
            s.messages = {{"user", std::string(4000, 'x')}};
            saved.sessions.push_back(std::move(s));
        }
        if (n % 5 == 0) {
            // As an older version would have written it: a key in clear, so the
            // next load in either process rewrites the file.
            saved.sessions.front().messages.front().text = "sk-or-v1-0123456789abcdef";
            std::lock_guard guard(lock->mutex);
            ++lock->generation;
            std::string raw = serialize_workspace(saved).value();
            const auto at = raw.find("[SECRET MASQUÉ]");
            if (at != std::string::npos) raw.replace(at, std::string("[SECRET MASQUÉ]").size(), "sk-or-v1-0123456789abcdef");
            if (!write_workspace(data, raw)) return 3;
        } else if (!persist_workspace(*lock, saved, data)) {
            return 3;
        }
        const Saved loaded = load_workspace_from(data, lock.get());
        if (!is_whole(loaded)) {
            std::fprintf(stderr, "torn load: model %s with %zu sessions\n", loaded.model.c_str(),
                         loaded.sessions.size());
            return 1;
        }
    }
    return 0;
}
