// Throughput of secret masking over the kinds of text it sees: chat prose and
// JSON without secrets, the same with inline images, and text dense with keys.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <string_view>

#include "safety/masking.h"

namespace {

// 50 << 20 is 52,428,800 bytes.
constexpr std::size_t text_size = 50u << 20;

// Words a workspace file is made of, including near misses of the patterns
// masking looks for (short prefixed tokens, hyphens, snake_case, colons).
constexpr std::array<std::string_view, 48> words{
    "le", "la", "les", "des", "une", "mission", "projet", "fichier", "rapport", "données",
    "the", "and", "of", "report", "deliverable", "agent", "tool_call", "task-id", "fc-1",
    "sk-", "ghp_x", "Bearer", "bearer", "token", "eyJ", "data", "https://example.org/a-b",
    "\"role\":", "\"content\":", "{\"type\":\"text\"},", "well-known", "e-mail", "AKIA",
    "Ré-écrire", "l’équipe", "déjà", "«", "»", "—", "12:30", "2024-05-01", "KPI", "JSON",
    "skill_set", "github", "nfp", "rk", "sk_"};

// Picks words at random and ends every 14th word with a newline instead of a space. The text
// overshoots size by at most one word and its separator, which the extra 64 bytes reserved cover.
std::string prose(std::mt19937_64& rng, std::size_t size) {
    std::string out;
    out.reserve(size + 64);
    std::size_t line = 0;
    while (out.size() < size) {
        out.append(words[rng() % words.size()]);
        out.push_back(++line % 14 == 0 ? '\n' : ' ');
    }
    return out;
}

// Emits size characters from the 64-character alphabet, then "==", so the result is size + 2 bytes
// long.
std::string base64(std::mt19937_64& rng, std::size_t size) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(size + 2);
    for (std::size_t i = 0; i < size; ++i) out.push_back(alphabet[rng() % alphabet.size()]);
    out.append("==");
    return out;
}

// Alternates 4,096 bytes of prose with an inline image_url JSON fragment. The fragment's payload
// runs from 49,152 to 114,687 characters (48 KiB plus up to 64 KiB − 1), so most of the text is
// base64.
std::string with_images(std::mt19937_64& rng, std::size_t size) {
    std::string out;
    out.reserve(size + (1u << 20));
    while (out.size() < size) {
        out.append(prose(rng, 4096));
        out.append("{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/png;base64,");
        out.append(base64(rng, 48 * 1024 + rng() % (64 * 1024)));
        out.append("\"}}\n");
    }
    return out;
}

// The alphabet holds letters, digits, '_' and '-', the characters a key body may carry.
std::string token(std::mt19937_64& rng, std::size_t size) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) out.push_back(alphabet[rng() % alphabet.size()]);
    return out;
}

std::string dense_with_secrets(std::mt19937_64& rng, std::size_t size) {
    constexpr std::array<std::string_view, 6> prefixes{"sk-or-v1-", "ghp_", "github_pat_", "AKIA", "sk_live_", "fc-"};
    std::string out;
    out.reserve(size + 256);
    while (out.size() < size) {
        // Four equally likely shapes: a prefixed key with a 20 to 49 character body, an
        // Authorization Bearer header with a 40-character token, a three-part dotted token whose
        // first two parts start with "eyJ", or one plain word.
        switch (rng() % 4) {
            case 0: out.append(prefixes[rng() % prefixes.size()]).append(token(rng, 20 + rng() % 30)); break;
            case 1: out.append("Authorization: Bearer ").append(token(rng, 40)); break;
            case 2:
                out.append("eyJ").append(token(rng, 20)).append(".eyJ").append(token(rng, 60)).append(".");
                out.append(token(rng, 43));
                break;
            default: out.append(words[rng() % words.size()]); break;
        }
        out.push_back(' ');
    }
    return out;
}

enum class Expect { Unchanged, Masked };

void run(benchmark::State& state, const std::string& text, Expect expect) {
    // Before timing, one call checks that masking leaves the text as it was or changes it, as
    // expected. This keeps a benchmark from measuring a pass that misses every secret or masks
    // prose by mistake.
    if ((brisken::mask_secrets(text) == text) != (expect == Expect::Unchanged)) {
        state.SkipWithError("the text did not mask as intended");
        return;
    }
    for (auto _ : state) {
        std::string masked = brisken::mask_secrets(text);
        benchmark::DoNotOptimize(masked.data());
    }
    // Throughput counts the input size, not the masked output, so the three fixed texts compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void prose_without_secrets(benchmark::State& state) {
    // The static lambda builds the 50 MiB text once per process and keeps it outside timing. Each
    // benchmark uses its own seed, so each text is different but reproducible.
    static const std::string text = [] {
        std::mt19937_64 rng(1);
        return prose(rng, text_size);
    }();
    run(state, text, Expect::Unchanged);
}

void prose_with_inline_images(benchmark::State& state) {
    static const std::string text = [] {
        std::mt19937_64 rng(2);
        return with_images(rng, text_size);
    }();
    run(state, text, Expect::Unchanged);
}

void dense_with_keys_bearers_and_jwts(benchmark::State& state) {
    static const std::string text = [] {
        std::mt19937_64 rng(3);
        return dense_with_secrets(rng, text_size);
    }();
    run(state, text, Expect::Masked);
}

// Runs built to make a naive search quadratic: dotted runs full of "eyJ",
// "eyJ" runs without dots, keys chained by prefixes. Bytes per second must
// not fall as the text grows.
void runs_full_of_candidates(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::string text;
    text.reserve(size + 64);
    // One round appends 2,000 × 14 + 1, 2,000 × 3 + 25 and 2,000 × 10 + 1 bytes, 54,027 in all.
    // The 1 MiB case therefore takes 20 rounds (1,080,540 bytes), since 19 rounds fall short.
    while (text.size() < size) {
        for (int i = 0; i < 2000; ++i) text.append("eyJ0123456789.");
        text.push_back(' ');
        for (int i = 0; i < 2000; ++i) text.append("eyJ");
        text.append(".eyJ0123456789.123456789 ");
        for (int i = 0; i < 2000; ++i) text.append("ghp_sk-or-");
        text.push_back(' ');
    }
    run(state, text, Expect::Masked);
}

BENCHMARK(prose_without_secrets)->Unit(benchmark::kMillisecond);
BENCHMARK(prose_with_inline_images)->Unit(benchmark::kMillisecond);
BENCHMARK(dense_with_keys_bearers_and_jwts)->Unit(benchmark::kMillisecond);
// Running the same shape at 1 MiB and 50 MiB lets bytes per second be compared across a fifty-fold
// growth.
BENCHMARK(runs_full_of_candidates)->Arg(1 << 20)->Arg(50 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
