// What reading a streamed chat reply costs the process that runs curl: a
// recorded 20 MB stream of 200,000 small content deltas is read line by line
// from a file (standing in for curl's output pipe) through the same reader,
// classification, JSON parsing and event forwarding as a live reply.
// Target: under 200 ms of CPU per stream.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "chat/streaming.h"
#include "chat/worker.h"
#include "platform/fs.h"

namespace {

constexpr int delta_count = 200'000;

std::string recorded_stream() {
    std::string stream;
    stream.reserve(21u << 20);
    stream += ": OPENROUTER PROCESSING\n\n";
    for (int i = 0; i < delta_count; ++i)
        stream += fmt::format(
            "data: {{\"id\":\"gen-1750000000-{:06}\",\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"mot{:06} "
            "suite \"}}}}]}}"
            "\n\n",
            i, i);
    stream += "data: {\"choices\":[],\"usage\":{\"total_tokens\":200000,\"cost\":0.42}}\n\n";
    stream += "data: [DONE]\n\n\n__HTTP_STATUS__:200";
    return stream;
}

// Counts what a sink receives and keeps nothing.
class CountingSink : public brisken::EventSink {
public:
    void emit(std::string kind, brisken::json::Value data) override {
        ++events;
        bytes += kind.size() + (data.is_string() ? data.get_ref<const std::string&>().size() : 0);
    }
    std::size_t events = 0;
    std::size_t bytes = 0;
};

// The worker's own sink writes each event as a JSON line; here the lines go
// nowhere but are built the same way.
class LineBuildingSink : public brisken::EventSink {
public:
    void emit(std::string kind, brisken::json::Value data) override {
        bytes += brisken::event_line_text(kind, std::move(data)).size() + 1;
    }
    std::size_t bytes = 0;
};

const std::string& stream_file() {
    static const std::string path = [] {
        auto folder = brisken::fs::make_temp_dir("stream-bench");
        const std::string file = (*folder / "stream.txt").string();
        (void)brisken::fs::write_file(file, recorded_stream());
        return file;
    }();
    return path;
}

template <class Sink>
void read_recorded_stream(benchmark::State& state) {
    const std::string& path = stream_file();
    std::size_t stream_bytes = 0;
    for (auto _ : state) {
        Sink sink;
        bool shown = false;
        brisken::StreamReplyReader reader(sink, shown);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        brisken::BufferedReader lines(fd, 8192);
        while (const auto line = brisken::read_line_trimmed(lines))
            if (reader.read_line(*line)) state.SkipWithError("stream failed");
        ::close(fd);
        benchmark::DoNotOptimize(reader.finish(1.0f));
        benchmark::DoNotOptimize(sink);
        stream_bytes = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
    }
    state.counters["deltas"] = delta_count;
    state.counters["stream_MB"] = static_cast<double>(recorded_stream().size()) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(recorded_stream().size()));
    (void)stream_bytes;
}

void BM_ReadStream_CountingSink(benchmark::State& state) { read_recorded_stream<CountingSink>(state); }
void BM_ReadStream_WorkerLines(benchmark::State& state) { read_recorded_stream<LineBuildingSink>(state); }

BENCHMARK(BM_ReadStream_CountingSink)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_ReadStream_WorkerLines)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
