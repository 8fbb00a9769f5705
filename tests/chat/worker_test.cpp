/*
 * Checks the worker process side of the program. read_line_trimmed splits a BufferedReader's bytes
 * into lines. Event lines are formatted and written to standard output from many threads.
 * run_openrouter_worker runs one turn with an injected turn runner. The built binary runs in
 * "--openrouter-worker" mode and is read back by spawn_streaming_process. PipeWith and
 * CapturedStdout give the tests real file descriptors to read from and write to. The set turn
 * runner and UI language are process-wide, so the WorkerMode fixture resets them after each test.
 */
#include "chat/worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/ui_language.h"
#include "engine/turn_runner.h"
#include "platform/proc.h"
#include "store/process_helpers.h"
#include "store/worker_updates.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

namespace wu = worker_update;
using test::ScopedEnv;
using test::ScratchDir;

// ---------------------------------------------------------------------------
// Reading lines

// A real pipe holding `bytes`, closed after them: what a child's output looks like.
class PipeWith {
public:
    // A separate thread writes the bytes and then closes the write end. The reader thus sees end
    // of file right after them. Writing from the constructor itself could block once the pipe is
    // full, as with the 20000-byte line, since nobody reads yet.
    explicit PipeWith(std::string_view bytes) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        m_read = ends[0];
        std::thread writer([fd = ends[1], data = std::string(bytes)] {
            proc::write_all(fd, data);
            ::close(fd);
        });
        m_writer = std::move(writer);
    }
    // Joining is required before m_writer is destroyed, because destroying a joinable std::thread
    // ends the program.
    ~PipeWith() {
        ::close(m_read);
        m_writer.join();
    }
    int fd() const { return m_read; }

private:
    int m_read = -1;
    std::thread m_writer;
};

// Reads exactly `count` results, so each expected list ends with the std::nullopt that marks the
// end of reading.
std::vector<std::optional<std::string>> read_lines(std::string_view bytes, std::size_t buffer_size, std::size_t count) {
    PipeWith pipe(bytes);
    BufferedReader reader(pipe.fd(), buffer_size);
    std::vector<std::optional<std::string>> lines;
    for (std::size_t i = 0; i < count; ++i) lines.push_back(read_line_trimmed(reader));
    return lines;
}

TEST(ReadLineTrimmed, returns_lines_without_their_end_then_none) {
    using Lines = std::vector<std::optional<std::string>>;
    const std::string long_line(20000, 'x');
    struct LineCase {
        std::string name;
        std::string bytes;
        Lines expected;
    };
    // "a\r\r\nb\r" shows that only the one "\r" directly before "\n" is removed, and a final "\r"
    // with no "\n" stays. In the non-UTF-8 case, only two results are read, so "later" is never
    // reached.
    const std::vector<LineCase> cases = {
        {"carriage return, line feeds, empty line", "a\r\nb\n\n", {"a", "b", "", std::nullopt}},
        {"a last line without line feed", "a\nlast", {"a", "last", std::nullopt}},
        {"only one carriage return is removed, and only before a line feed", "a\r\r\nb\r", {"a\r", "b\r", std::nullopt}},
        {"bytes that are not UTF-8 end the reading", "ok\n\xff\xfe\nlater\n", {"ok", std::nullopt}},
        {"a character cut in the middle is not UTF-8", "caf\xc3", {std::nullopt}},
        {"an empty stream", "", {std::nullopt}},
        {"a line longer than the buffer", long_line + "\nnext\n", {long_line, "next", std::nullopt}},
        {"UTF-8 across buffer ends", "réponse éclair\n", {"réponse éclair", std::nullopt}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Buffers of 1 and 3 bytes force lines, and the two-byte "é", to straddle refills. The
        // default size covers the ordinary path.
        for (std::size_t buffer_size : {std::size_t{1}, std::size_t{3}, BufferedReader::default_buffer_size})
            EXPECT_EQ(read_lines(c.bytes, buffer_size, c.expected.size()), c.expected) << "buffer of " << buffer_size;
    }
}

TEST(ReadLineTrimmed, a_read_failure_ends_the_reading) {
    // Descriptor -1 makes the read fail, and the test expects the same std::nullopt as end of
    // stream.
    BufferedReader reader(-1);
    EXPECT_EQ(read_line_trimmed(reader), std::nullopt);
}

// ---------------------------------------------------------------------------
// Writing event lines

TEST(EventLine, is_one_compact_line_with_sorted_members_that_reads_back) {
    // Holds a line feed, quotes, tab, backslash, non-ASCII guillemets and a carriage return. The
    // control characters must come out escaped, while the guillemets stay as raw UTF-8.
    const std::string tricky = "ligne 1\nligne \"2\"\t\\ « fin »\r";
    const std::string line = event_line_text("delta", json::Value(tricky));
    EXPECT_EQ(line, R"({"data":"ligne 1\nligne \"2\"\t\\ « fin »\r","kind":"delta"})");
    // No raw line feed means a line-based reader sees exactly one event per line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto back = json::parse_value(line);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ((*back)["data"], tricky);

    // Ordered keeps "title" before "status", but the event line is expected with members sorted,
    // "status" first.
    json::Ordered plan = json::Ordered::array({{{"title", "Lire"}, {"status", "done"}}});
    EXPECT_EQ(event_line_text("plan", json::Value::parse(plan.dump())),
              R"({"data":[{"status":"done","title":"Lire"}],"kind":"plan"})");
}

// Points standard output at a file for the life of the object.
class CapturedStdout {
public:
    // Flushing first keeps earlier buffered output out of the file, and dup keeps the real stdout
    // for restore(). O_TRUNC empties the file, since a test reuses one path for several captures.
    explicit CapturedStdout(std::filesystem::path path) : m_path(std::move(path)) {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~CapturedStdout() { restore(); }

    // Restores stdout first so everything written is flushed into the file before it is read.
    // Every line, including the last, must end with "\n".
    std::vector<std::string> lines() {
        restore();
        std::vector<std::string> lines;
        const std::string text = ScratchDir::read_path(m_path);
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        EXPECT_EQ(start, text.size()) << "the last line has no line feed";
        return lines;
    }

private:
    // Setting m_saved to -1 makes a second call do nothing, so lines() followed by the destructor
    // restores only once.
    void restore() {
        if (m_saved < 0) return;
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    std::filesystem::path m_path;
    int m_saved = -1;
};

// On a parse failure the test is marked failed, and a null Value is returned so later lookups
// still run.
json::Value parsed(const std::string& line) {
    auto value = json::parse_value(line);
    EXPECT_TRUE(value.has_value()) << line;
    return value.value_or(json::Value());
}

// 8 threads each emit 300 events with a 500-character text, enough that interleaved partial writes
// would break a line.
TEST(EventLine, lines_from_many_threads_never_interleave_and_keep_each_threads_order) {
    ScratchDir dir;
    constexpr int threads = 8;
    constexpr int per_thread = 300;
    CapturedStdout captured(dir / "stdout");
    {
        // The jthreads join when this block ends, so all writing is done before captured.lines()
        // reads the file.
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([t] {
                WorkerLineSink sink;
                for (int i = 0; i < per_thread; ++i)
                    sink.emit("delta", json::Value{{"thread", t}, {"i", i}, {"text", std::string(500, 'a' + t) + "\n\""}});
            });
        }
    }
    const std::vector<std::string> lines = captured.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
    // The map's default of 0 makes each thread's first event expected to carry i == 0.
    std::map<int, int> next_of_thread;
    for (const std::string& line : lines) {
        const json::Value event = parsed(line);
        ASSERT_EQ(event["kind"], "delta") << line;
        const int t = event["data"]["thread"].get<int>();
        EXPECT_EQ(event["data"]["i"].get<int>(), next_of_thread[t]++) << "thread " << t;
        EXPECT_EQ(event["data"]["text"], std::string(500, 'a' + t) + "\n\"");
    }
}

TEST(EventLine, a_reader_that_went_away_marks_the_output_lost_without_ending_the_process) {
    // With SIGPIPE ignored, writing into a pipe whose read end is closed fails with an error
    // instead of ending the test process. The previous handler is put back afterwards.
    struct sigaction ignore{}, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    // Flushed before the swap so pending output is not sent into the dead pipe.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
    emit_event_line("delta", json::Value("personne n’écoute"));
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::sigaction(SIGPIPE, &previous, nullptr);
    // The failed write is expected to be recorded, and the test process keeps running.
    EXPECT_TRUE(event_output_lost());
}

// ---------------------------------------------------------------------------
// The worker mode, in process

class WorkerMode : public ::testing::Test {
protected:
    // The turn runner and UI language are process-wide, so they are reset here or the next test
    // would see this test's runner and language.
    void TearDown() override {
        set_turn_runner({});
        set_ui_language(UiLanguage::French);
    }
    ScratchDir dir;
};

// The runner's own events come first. The returned error message then becomes one final "error"
// line.
TEST_F(WorkerMode, a_failing_turn_ends_with_one_error_line_after_its_events) {
    set_turn_runner([]() -> std::expected<void, std::string> {
        WorkerLineSink sink;
        sink.emit("plan", json::Value::array({{{"title", "Lire"}, {"status", "in_progress"}}}));
        sink.emit("delta", json::Value("Je lis"));
        return std::unexpected(std::string("Session invalide"));
    });
    CapturedStdout captured(dir / "stdout");
    run_openrouter_worker();
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{
                                    R"({"data":[{"status":"in_progress","title":"Lire"}],"kind":"plan"})",
                                    R"({"data":"Je lis","kind":"delta"})",
                                    R"({"data":"Session invalide","kind":"error"})",
                                }));
}

// The runner prints its own "text" line. A successful return is expected to add nothing after it.
TEST_F(WorkerMode, a_turn_that_succeeds_adds_no_line) {
    set_turn_runner([]() -> std::expected<void, std::string> {
        emit_event_line("text", json::Value("Terminé"));
        return {};
    });
    CapturedStdout captured(dir / "stdout");
    run_openrouter_worker();
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{R"({"data":"Terminé","kind":"text"})"}));
}

TEST_F(WorkerMode, takes_the_ui_language_from_brisken_lang_before_the_turn) {
    // Unset, "fr", "de", empty, and a value with an invalid byte all give French. "en" in any
    // case, with surrounding spaces, a region or an encoding suffix, gives English.
    const std::vector<std::pair<std::optional<std::string>, UiLanguage>> cases = {
        {std::nullopt, UiLanguage::French}, {"fr", UiLanguage::French},     {"de", UiLanguage::French},
        {"", UiLanguage::French},           {"en", UiLanguage::English},    {"EN", UiLanguage::English},
        {" en-GB ", UiLanguage::English},   {"en_US.UTF-8", UiLanguage::English},
        {"en\xff", UiLanguage::French},
    };
    for (const auto& [lang, expected] : cases) {
        SCOPED_TRACE(lang.value_or("(unset)"));
        // Reset before each case so an English result from the case before cannot leak into this
        // one.
        set_ui_language(UiLanguage::French);
        ScopedEnv env("BRISKEN_LANG", lang ? lang->c_str() : nullptr);
        std::optional<UiLanguage> seen;
        // Records the language as seen during the turn, which proves it is set before the turn
        // starts.
        set_turn_runner([&]() -> std::expected<void, std::string> {
            seen = ui_language();
            return {};
        });
        CapturedStdout captured(dir / "stdout");
        run_openrouter_worker();
        // The successful runner printed nothing, so no line is expected.
        EXPECT_TRUE(captured.lines().empty());
        EXPECT_EQ(seen, expected);
    }
}

// ---------------------------------------------------------------------------
// The worker mode, through the real program

struct WorkerRun {
    std::vector<std::string> lines;
    std::string err;
    int status = -1;
};

// Runs the built binary with `input` on its standard input and splits its stdout into lines. If
// the process cannot be run, the test fails and an empty WorkerRun with status -1 comes back.
WorkerRun run_worker_binary(const std::filesystem::path& data_dir, std::optional<std::string> lang,
                            std::string_view input) {
    proc::Command command{.program = BRISKEN_BINARY, .args = {"--openrouter-worker"}};
    command.env["BRISKEN_DATA_DIR"] = data_dir.string();
    command.env["BRISKEN_LANG"] = lang;
    auto output = proc::run(command, input);
    EXPECT_TRUE(output.has_value()) << output.error();
    if (!output) return {};
    WorkerRun run{{}, output->err, output->status};
    std::size_t start = 0;
    for (std::size_t end; (end = output->out.find('\n', start)) != std::string::npos; start = end + 1)
        run.lines.push_back(output->out.substr(start, end - start));
    // Every event must end with "\n"; a partial final line fails here.
    EXPECT_EQ(start, output->out.size()) << "output not made of whole lines: " << output->out;
    return run;
}

// A request the turn cannot start from ends with one error line and status 0,
// whatever the language: the window reads the line, not the status.
TEST(WorkerBinary, an_unusable_request_answers_one_error_line_and_exits_0) {
    ScratchDir data;
    const std::string invalid_request = "Demande interne invalide";
    const std::string invalid_session = "Session invalide";
    // "x", an empty input and 1 << 20 (1048576) spaces cannot be read as a request. Valid JSON
    // with an empty session object gets the session error instead. Even "en" expects the French
    // message.
    const std::vector<std::tuple<std::optional<std::string>, std::string, std::string>> cases = {
        {std::nullopt, "x", invalid_request},
        {"fr", R"({"key":"sk-or-v1-test","session":{},"prompt":"Bonjour"})", invalid_session},
        {"de", "", invalid_request},
        {"en", "x", invalid_request},
        {"en-GB", std::string(1 << 20, ' '), invalid_request},
    };
    for (const auto& [lang, input, expected] : cases) {
        SCOPED_TRACE(lang.value_or("(unset)"));
        const WorkerRun run = run_worker_binary(data.path(), lang, input);
        EXPECT_EQ(proc::exit_code(run.status), 0) << proc::exit_status_text(run.status);
        // Nothing may go to stderr; the error travels only as an event line.
        EXPECT_EQ(run.err, "");
        ASSERT_EQ(run.lines.size(), 1u);
        EXPECT_EQ(run.lines[0], event_line_text("error", json::Value(expected)));
    }
}

// spawn_streaming_process in Events mode reads the real binary's lines as WorkerUpdate values. A
// prompt without a session is expected to give the session error, then a Tool update reporting no
// text output, then Done.
TEST(WorkerBinary, the_windows_reader_follows_the_real_worker) {
    ScratchDir data;
    ScratchDir project;
    proc::Command command{.program = BRISKEN_BINARY, .args = {"--openrouter-worker"}, .cwd = project.path()};
    command.env["BRISKEN_DATA_DIR"] = data.path().string();
    command.env["BRISKEN_LANG"] = "fr";
    auto process = spawn_streaming_process(command, R"({"prompt":"Bonjour"})", StreamMode::Events);
    ASSERT_TRUE(process.has_value()) << process.error();
    EXPECT_EQ(test::drain_updates(process->updates),
              (std::vector<WorkerUpdate>{wu::Error{"Session invalide"},
                                         wu::Tool{"Terminé sans sortie texte."}, wu::Done{}}));
}

}  // namespace
}  // namespace brisken
