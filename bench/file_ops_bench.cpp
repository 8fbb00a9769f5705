// The project listing over a large tree, and the duplicate finder over a
// folder where every file shares one size (so every file must be read).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "platform/fs.h"
#include "tools/duplicates.h"
#include "tools/listing.h"

using namespace brisken;

namespace {

// Writes the content in binary mode and closes the file. A file that cannot be opened is silently
// left out, so the tree can end up smaller than the counts below.
void write_file(const std::filesystem::path& path, std::string_view content) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return;
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

// 20 folders × 10 sub-folders × 100 files.
struct ListingTree {
    // value() throws when the temporary folder cannot be made, so the benchmark stops instead of
    // running on an empty tree.
    fs::TempDir dir = fs::TempDir::create("listing-bench").value();
    ListingTree() {
        // 20 × 10 × 100 gives 20,000 files, each holding the four bytes "%PDF", so the cost
        // measured is the walk and not the file contents.
        for (int a = 0; a < 20; ++a)
            for (int b = 0; b < 10; ++b) {
                const auto folder = dir.path() / fmt::format("client-{:02}", a) / fmt::format("dossier-{:02}", b);
                std::filesystem::create_directories(folder);
                for (int c = 0; c < 100; ++c) write_file(folder / fmt::format("piece-{:03}.pdf", c), "%PDF");
            }
    }
};

// 2,000 files of 100 KiB, one in ten a copy of another.
struct DuplicateTree {
    fs::TempDir dir = fs::TempDir::create("duplicates-bench").value();
    DuplicateTree() {
        // A fixed seed makes the tree the same on every run.
        std::mt19937 random(11);
        std::string content(100 * 1024, '\0');
        for (int i = 0; i < 2000; ++i) {
            // The buffer is refilled for every file except those with index ending in 9. Each of
            // those keeps the previous file's bytes, giving 200 pairs of identical files among
            // 2,000 of equal size.
            if (i % 10 != 9)
                for (char& c : content) c = static_cast<char>(random());
            const auto folder = dir.path() / fmt::format("lot-{:02}", i / 100);
            std::filesystem::create_directories(folder);
            write_file(folder / fmt::format("scan-{:04}.bin", i), content);
        }
    }
};

// A function-local static builds the tree once, on first use, before any timing loop starts. All
// iterations and repetitions then share it.
ListingTree& listing_tree() {
    static ListingTree tree;
    return tree;
}

DuplicateTree& duplicate_tree() {
    static DuplicateTree tree;
    return tree;
}

// A filter that matches nothing walks all 20,000 files without stopping at 700 lines.
void BM_ListFilesWholeTree(benchmark::State& state) {
    const auto& project = listing_tree().dir.path();
    for (auto _ : state) benchmark::DoNotOptimize(list_files(project, "aucun-nom-ne-correspond"));
    state.counters["files"] = 20'000;
}
BENCHMARK(BM_ListFilesWholeTree)->Unit(benchmark::kMillisecond);

void BM_ListFilesFirstLines(benchmark::State& state) {
    const auto& project = listing_tree().dir.path();
    // With an empty filter the listing has no name to match against, in contrast with the filter
    // above that matches nothing.
    for (auto _ : state) benchmark::DoNotOptimize(list_files(project, ""));
}
BENCHMARK(BM_ListFilesFirstLines)->Unit(benchmark::kMillisecond);

void BM_FindDuplicates(benchmark::State& state) {
    const auto& project = duplicate_tree().dir.path();
    std::uint64_t hashed = 0;
    std::uint64_t groups = 0;
    for (auto _ : state) {
        auto scan = scan_duplicates(project);
        // After SkipWithError the function must return. Otherwise the loop would go on with a
        // failed scan.
        if (!scan) {
            state.SkipWithError(scan.error().c_str());
            return;
        }
        // The counters report the last iteration's scan, which is the same on every iteration
        // because the tree does not change.
        hashed = scan->hashed_files;
        groups = scan->groups.size();
    }
    state.counters["files_hashed_per_run"] = static_cast<double>(hashed);
    state.counters["groups"] = static_cast<double>(groups);
    // Each run counts every file as fully read: 2,000 × 100 × 1,024 = 204,800,000 bytes per
    // iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2000 * 100 * 1024);
}
BENCHMARK(BM_FindDuplicates)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
