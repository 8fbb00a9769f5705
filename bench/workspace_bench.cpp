// Load and save of a large workspace: long sessions whose history carries
// base64 screenshots, as a heavy user's file grows to tens of megabytes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "platform/fs.h"
#include "store/helpers.h"
#include "store/workspace.h"

using namespace brisken;

namespace {

Saved large_workspace(std::size_t target_bytes) {
    // The fixed seed gives the same 300 KiB of random image bytes on every run. The base64 URL is
    // built once and reused in every session, adding 409,622 bytes to each.
    std::mt19937 random(7);
    std::string image_bytes(300 * 1024, '\0');
    for (char& c : image_bytes) c = static_cast<char>(random());
    const std::string image_url = "data:image/png;base64," + base64_encode(image_bytes);

    Saved saved;
    std::size_t size = 0;
    // size is a running estimate of the serialized size, not a measured one. Each turn's text is
    // counted twice because it goes into both messages and history, plus 200 bytes of overhead.
    for (int s = 0; size < target_bytes; ++s) {
        // Project paths cycle over seven client folders, so several sessions share each path.
        Session session = new_session("/home/user/projets/client-" + std::to_string(s % 7));
        session.title = "Analyse du marché n°" + std::to_string(s);
        for (int turn = 0; turn < 40; ++turn) {
            const std::string question = "Peux-tu résumer le rapport trimestriel, section " + std::to_string(turn) + " ?";
            const std::string answer(1500, 'r');
            session.messages.push_back({"user", question});
            session.messages.push_back({"assistant", answer});
            session.history.push_back({{"role", "user"}, {"content", question}});
            session.history.push_back({{"role", "assistant"}, {"content", answer}});
            size += question.size() * 2 + answer.size() * 2 + 200;
        }
        // The screenshot goes only into history, as a one-part content array, once per session
        // after the 40 turns.
        session.history.push_back(
            {{"role", "user"},
             {"content", json::Ordered::array({{{"type", "image_url"}, {"image_url", {{"url", image_url}}}}})}});
        size += image_url.size();
        session.cost_usd = 0.25;
        saved.sessions.push_back(std::move(session));
    }
    return saved;
}

struct Fixture {
    // These members are built once through the static in fixture(). value() throws if the folder
    // or the reference serialization fails. text serves as the byte count for both benchmarks and
    // as the file that loading reads.
    fs::TempDir dir = fs::TempDir::create("workspace-bench").value();
    Saved saved = large_workspace(50u << 20);
    std::string text = serialize_workspace(saved).value();
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SaveWorkspace(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto text = serialize_workspace(f.saved);
        // The timed work covers both serializing and writing the file.
        if (!text || !write_workspace(f.dir.path(), *text)) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void BM_LoadWorkspace(benchmark::State& state) {
    Fixture& f = fixture();
    // The reference text is written once before timing, so every load reads the same file.
    if (!write_workspace(f.dir.path(), f.text)) state.SkipWithError("setup failed");
    for (auto _ : state) {
        Saved loaded = load_workspace_from(f.dir.path());
        if (loaded.sessions.size() != f.saved.sessions.size()) state.SkipWithError("load lost sessions");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

}  // namespace

// MinTime(3) keeps each benchmark running at least three seconds, since one iteration over a file
// this size takes long.
BENCHMARK(BM_SaveWorkspace)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_LoadWorkspace)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK_MAIN();
