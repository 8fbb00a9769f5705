// Time to vet a 10 KB command line, for the shapes of line the agent sends
// (long scripts of ordinary commands) and for lines crafted to make vetting
// work hard (dense substitutions, nesting to the depth limit, texts that
// every level runs again).
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include "safety/command_vetting.h"

namespace {

constexpr std::size_t line_size = 10 * 1024;
const std::string project = "/home/ana/projet";

// Commands an agent writes in a build-and-check script, all allowed.
constexpr std::array<std::string_view, 16> commands = {
    "cd sub && make -j4 all 2>&1 | tee build.log",
    "grep -rn \"TODO\" src --include='*.cpp' | sort | uniq -c > todo.txt",
    "python3 scripts/check.py --input data/in.csv --out out/report.json",
    "git status --short && git diff --stat HEAD~1",
    "for f in src/*.c; do gcc -c \"$f\" -o \"${f%.c}.o\"; done",
    "echo \"Built at $(date +%Y-%m-%d) by $(whoami)\" >> notes.md",
    "find . -name '*.tmp' -print | xargs -I {} rm -f {}",
    "awk -F, '{ total += $3 } END { print total }' data/sales.csv",
    "cat <<'EOF' > config/app.yml\nname: demo\nport: 8080\nEOF",
    "curl -s -o out/page.html https://example.org/index.html",
    "npm ci && npm run build -- --mode production",
    "tar -czf dist/site.tar.gz -C public .",
    "sed -i.bak 's/old/new/g' README.md && rm README.md.bak",
    "export NODE_ENV=production; node tools/bundle.js > dist/bundle.js",
    "ls -la \"$PWD\"/out | head -n 20",
    "test -d build || mkdir -p build/tmp",
};

std::string script(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string line;
    while (line.size() < line_size) {
        line.append(commands[rng() % commands.size()]);
        line.push_back('\n');
    }
    return line;
}

// Every command a shell-like one running substitutions, so each is vetted
// and searched for downloaders.
std::string dense_substitutions() {
    std::string line;
    for (int i = 0; line.size() < line_size; ++i)
        line += "eval \"$(printf '%s' \"$(echo step" + std::to_string(i) + ")\" `date`)\"; ";
    return line;
}

// Substitutions nested to the depth limit, the 10 KB spread over the levels.
std::string nested_to_the_limit() {
    std::string filler;
    while (filler.size() < line_size / brisken::max_vetting_depth) filler += " arg";
    std::string line = "ls" + filler;
    for (std::size_t i = 0; i < brisken::max_vetting_depth; ++i) line = "echo" + filler + " $(" + line + ")";
    return line;
}

// Each level is both a substitution and the text that "eval" runs: without
// the memory of answered texts, the work would double at every level.
std::string eval_chain() {
    std::string filler;
    while (filler.size() < line_size - 200) filler += " word";
    std::string line = "echo" + filler;
    for (std::size_t i = 0; i < brisken::max_vetting_depth; ++i) line = "eval \"$(" + line + ")\"";
    return line;
}

void run(benchmark::State& state, const std::string& line) {
    if (auto refusal = brisken::vet_shell_command(line, project)) {
        state.SkipWithError(refusal->c_str());
        return;
    }
    for (auto _ : state) {
        auto verdict = brisken::vet_shell_command(line, project);
        benchmark::DoNotOptimize(verdict);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(line.size()));
    state.counters["bytes"] = static_cast<double>(line.size());
}

void script_of_ordinary_commands(benchmark::State& state) { run(state, script(1)); }
void dense_substitutions_in_shell_like_commands(benchmark::State& state) { run(state, dense_substitutions()); }
void nesting_to_the_depth_limit(benchmark::State& state) { run(state, nested_to_the_limit()); }
void eval_chain_seen_twice_per_level(benchmark::State& state) { run(state, eval_chain()); }

BENCHMARK(script_of_ordinary_commands)->Unit(benchmark::kMicrosecond);
BENCHMARK(dense_substitutions_in_shell_like_commands)->Unit(benchmark::kMicrosecond);
BENCHMARK(nesting_to_the_depth_limit)->Unit(benchmark::kMicrosecond);
BENCHMARK(eval_chain_seen_twice_per_level)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
