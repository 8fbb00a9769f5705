/*
 * Drives spawn_streaming_process with small /bin/sh children and compares the complete list of
 * WorkerUpdate values each run produces. In Events mode each output line is a JSON object whose
 * kind picks the update type; in Plain mode every line becomes a Text update. When the output
 * ends, a closing note may follow, chosen by whether any text was seen and how the child ended,
 * and Done closes every run shown. Other tests cover the error-output stream, input written to the
 * child, invalid UTF-8, stopping the process group, and a receiver that goes away while the child
 * keeps writing.
 */
#include "store/worker_stream.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "store/process_helpers.h"
#include "store/worker_updates.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

namespace wu = worker_update;
using test::drain_updates;
using test::ScratchDir;

// Added when a run ends without any Delta or Text; Tool, Stats, Thinking and Error updates do not
// count as text.
const std::string no_text_note = "Terminé sans sortie texte.";
// Added when a child that has already sent text ends with a non-zero status or a signal.
const std::string stopped_note = "Mission terminée.";

// A fake worker: /bin/sh prints `output` unchanged, then exits with `exit_code`.
proc::Command fake_worker(const std::string& output, int exit_code = 0) {
    // The output travels as $1 and is printed with %s, so its bytes reach the reader unchanged.
    // "fake-worker" fills $0, and the exit code is $2.
    return proc::Command{.program = "/bin/sh",
                         .args = {"-c", "printf '%s' \"$1\"; exit \"$2\"", "fake-worker", output,
                                  std::to_string(exit_code)}};
}

proc::Command shell(std::string script) { return proc::Command{.program = "/bin/sh", .args = {"-c", std::move(script)}}; }

// A start failure becomes an exception, so the test fails at once instead of reading from a
// process that does not exist.
StreamingProcess start(proc::Command command, StreamMode mode, std::optional<std::string> input = std::nullopt) {
    auto process = spawn_streaming_process(std::move(command), std::move(input), mode);
    if (!process) throw std::runtime_error(process.error());
    return std::move(*process);
}

// Returns every update the child produced, up to and including the end of the stream.
std::vector<WorkerUpdate> follow(proc::Command command, StreamMode mode, std::optional<std::string> input = std::nullopt) {
    StreamingProcess process = start(std::move(command), mode, std::move(input));
    return drain_updates(process.updates);
}

struct StreamCase {
    std::string name;
    std::string output;
    int exit_code;
    std::vector<WorkerUpdate> expected;
};

// Usage trace: tokens 0 with cost 0 gives nothing, and string data is parsed as JSON, giving
// tokens 12. 12.0 is not whole, so tokens fall to 0 while cost 0.01 stays. -5 and -1 both become 0
// and give nothing. The text "9" gives tokens 0 with cost 2, and text that is not JSON gives
// nothing. The largest 64-bit value is kept, with a null cost read as 0.
TEST(WorkerStream, turns_event_lines_into_typed_updates) {
    // Only JSON objects with a string kind are used, and kinds match exactly, so "DELTA" is
    // unknown. Text kinds take their data only when it is a string, and history needs an array. A
    // plan yields only when every step reads, and route needs an object that reads as a trace.
    const std::vector<StreamCase> cases = {
        {"a line that is not JSON is skipped and the next one read",
         "not json\n{\"kind\":\"delta\",\"data\":\"Bon\"}\n{\"data\":\"jour\",\"kind\":\"delta\"}\n",
         0,
         {wu::Delta{"Bon"}, wu::Delta{"jour"}, wu::Done{}}},
        {"a kind that is a number, a missing kind and a value that is no object are skipped",
         "{\"kind\":3,\"data\":\"x\"}\n{\"data\":\"x\"}\n[\"text\",\"x\"]\n\"text\"\n\n{\"kind\":\"text\",\"data\":\"réponse\"}\n",
         0,
         {wu::Text{"réponse"}, wu::Done{}}},
        {"a delta without data is an empty delta, and counts as text",
         "{\"kind\":\"delta\"}\n",
         0,
         {wu::Delta{""}, wu::Done{}}},
        {"text kinds whose data is not text carry the empty text",
         "{\"kind\":\"thinking_delta\",\"data\":7}\n{\"kind\":\"stats\",\"data\":null}\n"
         "{\"kind\":\"tool\",\"data\":{\"a\":1}}\n{\"kind\":\"error\",\"data\":[\"e\"]}\n",
         0,
         {wu::Thinking{""}, wu::Stats{""}, wu::Tool{""}, wu::Error{""}, wu::Tool{no_text_note}, wu::Done{}}},
        {"text kinds carry their text unchanged, line feeds and quotes included",
         "{\"kind\":\"thinking_delta\",\"data\":\"\\nJe réfléchis\\n\"}\n{\"kind\":\"stats\",\"data\":\"1 234 tokens\"}\n"
         "{\"kind\":\"tool\",\"data\":\"read_file\\n« \\\"a\\\" »\"}\n{\"kind\":\"error\",\"data\":\"Clé refusée\"}\n",
         0,
         {wu::Thinking{"\nJe réfléchis\n"}, wu::Stats{"1 234 tokens"}, wu::Tool{"read_file\n« \"a\" »"},
          wu::Error{"Clé refusée"}, wu::Tool{no_text_note}, wu::Done{}}},
        {"usage: nothing for zero, the text form is parsed, only whole non-negative tokens count",
         "{\"kind\":\"usage\",\"data\":{\"tokens\":0,\"cost\":0}}\n"
         "{\"kind\":\"usage\",\"data\":\"{\\\"tokens\\\":12}\"}\n"
         "{\"kind\":\"usage\",\"data\":{\"tokens\":12.0,\"cost\":0.01}}\n"
         "{\"kind\":\"usage\",\"data\":{\"tokens\":-5,\"cost\":-1}}\n"
         "{\"kind\":\"usage\",\"data\":{\"tokens\":\"9\",\"cost\":2}}\n"
         "{\"kind\":\"usage\",\"data\":\"not json\"}\n"
         "{\"kind\":\"usage\",\"data\":{\"tokens\":18446744073709551615,\"cost\":null}}\n",
         0,
         {wu::Usage{12, 0}, wu::Usage{0, 0.01}, wu::Usage{0, 2.0}, wu::Usage{18446744073709551615ULL, 0},
          wu::Tool{no_text_note}, wu::Done{}}},
        {"history: an array is copied element by element, anything else gives nothing",
         "{\"kind\":\"history\",\"data\":{\"role\":\"user\"}}\n"
         "{\"kind\":\"history\",\"data\":[{\"role\":\"user\",\"content\":\"Salut\"},{\"role\":\"assistant\",\"content\":null}]}\n",
         0,
         {wu::History{{json::Value{{"role", "user"}, {"content", "Salut"}},
                       json::Value{{"role", "assistant"}, {"content", nullptr}}}},
          wu::Tool{no_text_note}, wu::Done{}}},
        {"plan: steps that read become the plan, others give nothing",
         "{\"kind\":\"plan\",\"data\":[{\"title\":\"Lire\",\"status\":\"done\"},{\"status\":\"pending\",\"title\":\"Écrire\"}]}\n"
         "{\"kind\":\"plan\",\"data\":[{\"title\":1,\"status\":\"done\"}]}\n"
         "{\"kind\":\"plan\",\"data\":\"[]\"}\n",
         0,
         {wu::Plan{{{"Lire", "done"}, {"Écrire", "pending"}}}, wu::Tool{no_text_note}, wu::Done{}}},
        {"route: a readable trace is passed on, an unreadable one or a value that is no object gives nothing",
         "{\"kind\":\"route\",\"data\":{\"primary_model\":\"m\",\"escalations\":[]}}\n{\"kind\":\"route\",\"data\":\"m\"}\n"
         "{\"kind\":\"route\",\"data\":{\"primary_model\":\"m\",\"escalations\":[{\"source\":\"LLM\","
         "\"from_model\":\"m\",\"reason\":\"r\"}]}}\n",
         0,
         {wu::Route{MissionRouteTrace{.primary_model = "m"}}, wu::Tool{no_text_note}, wu::Done{}}},
        {"unknown kinds give nothing",
         "{\"kind\":\"heartbeat\",\"data\":\"x\"}\n{\"kind\":\"DELTA\",\"data\":\"x\"}\n",
         0,
         {wu::Tool{no_text_note}, wu::Done{}}},
        {"carriage returns before line feeds are dropped, and the last line needs no line feed",
         "{\"kind\":\"delta\",\"data\":\"a\"}\r\n{\"kind\":\"delta\",\"data\":\"b\"}",
         0,
         {wu::Delta{"a"}, wu::Delta{"b"}, wu::Done{}}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(follow(fake_worker(c.output, c.exit_code), StreamMode::Events), c.expected);
    }
}

TEST(WorkerStream, closes_with_a_note_that_depends_on_exit_and_text) {
    // When the child fails before any text, the failure note spells out the exit status and comes
    // as an Error instead of the no-text note.
    const std::string exit_1 = "Processus terminé sans résultat (exit status: 1). Consultez les détails ci-dessus.";
    struct ClosingCase {
        std::string name;
        StreamMode mode;
        std::string output;
        int exit_code;
        std::vector<WorkerUpdate> expected;
    };
    // A full Text reply counts as text just as deltas do, so it gets no note. A failed run that
    // did send text gets the stopped note rather than an Error. In Plain mode lines keep their
    // spaces, and an empty line is still a Text.
    const std::vector<ClosingCase> cases = {
        {"a worker that only reports tools", StreamMode::Events, "{\"kind\":\"tool\",\"data\":\"ls\"}\n", 0,
         {wu::Tool{"ls"}, wu::Tool{no_text_note}, wu::Done{}}},
        {"a worker that exits with 1 before any output", StreamMode::Events, "", 1, {wu::Error{exit_1}, wu::Done{}}},
        {"a worker that fails after streaming", StreamMode::Events, "{\"kind\":\"delta\",\"data\":\"x\"}\n", 3,
         {wu::Delta{"x"}, wu::Tool{stopped_note}, wu::Done{}}},
        {"a worker whose only text is a full reply", StreamMode::Events, "{\"kind\":\"text\",\"data\":\"Fini\"}\n", 0,
         {wu::Text{"Fini"}, wu::Done{}}},
        {"a command that prints three lines", StreamMode::Plain, "un\ndeux\ntrois\n", 0,
         {wu::Text{"un"}, wu::Text{"deux"}, wu::Text{"trois"}, wu::Done{}}},
        {"plain lines are kept as they are, JSON and spaces included", StreamMode::Plain,
         "  {\"kind\":\"delta\",\"data\":\"x\"}  \n\n", 0,
         {wu::Text{"  {\"kind\":\"delta\",\"data\":\"x\"}  "}, wu::Text{""}, wu::Done{}}},
        {"a command that prints nothing", StreamMode::Plain, "", 0, {wu::Tool{no_text_note}, wu::Done{}}},
        {"a command that fails after printing", StreamMode::Plain, "partiel\n", 2,
         {wu::Text{"partiel"}, wu::Tool{stopped_note}, wu::Done{}}},
    };
    for (const ClosingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(follow(fake_worker(c.output, c.exit_code), c.mode), c.expected);
    }
}

TEST(WorkerStream, a_stopped_worker_ends_with_the_note_of_its_signal) {
    const std::string killed =
        "Processus terminé sans résultat (signal: 9 (SIGKILL)). Consultez les détails ci-dessus.";
    struct StopCase {
        std::string name;
        std::string before_stop;
        std::vector<WorkerUpdate> expected;
    };
    const std::vector<StopCase> cases = {
        {"stopped after deltas", "{\"kind\":\"delta\",\"data\":\"Bon\"}\n{\"kind\":\"delta\",\"data\":\"jour\"}\n",
         {wu::Delta{"Bon"}, wu::Delta{"jour"}, wu::Tool{stopped_note}, wu::Done{}}},
        {"stopped before any text", "{\"kind\":\"stats\",\"data\":\"en route\"}\n",
         {wu::Stats{"en route"}, wu::Error{killed}, wu::Done{}}},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The sleep is a child of the shell that holds the output open: the
        // reading ends only if stopping the group reaches it too.
        StreamingProcess process = start(
            proc::Command{.program = "/bin/sh", .args = {"-c", "printf '%s' \"$1\"; sleep 60 & wait", "w", c.before_stop}},
            StreamMode::Events);
        std::vector<WorkerUpdate> received;
        // Reads all but the last two expected updates, the closing note and Done, so the kill
        // comes only after the worker's output has arrived.
        while (received.size() + 2 < c.expected.size()) {
            auto update = test::next_update(process.updates);
            ASSERT_TRUE(update.has_value()) << "no update before the stop";
            received.push_back(std::move(*update));
        }
        // After deltas, the stopped note closes the run; with only Stats seen, an Error naming
        // signal 9 takes its place.
        process.child->signal_group(SIGKILL);
        for (WorkerUpdate& update : drain_updates(process.updates)) received.push_back(std::move(update));
        EXPECT_EQ(received, c.expected);
    }
}

// The error output's update may come anywhere before `Done`: set it apart.
struct SplitUpdates {
    std::vector<std::string> error_output;
    std::vector<WorkerUpdate> rest;
};

// Checks that Done is last, then moves every Tool update that starts with the prefix into
// error_output, keeping the rest in order.
SplitUpdates split_error_output(std::vector<WorkerUpdate> received, std::string_view error_prefix) {
    EXPECT_TRUE(!received.empty() && std::holds_alternative<wu::Done>(received.back())) << "Done must come last";
    SplitUpdates split;
    for (WorkerUpdate& update : received) {
        const auto* tool = std::get_if<wu::Tool>(&update);
        if (tool && tool->text.starts_with(error_prefix))
            split.error_output.push_back(tool->text);
        else
            split.rest.push_back(std::move(update));
    }
    return split;
}

TEST(WorkerStream, sends_the_first_65536_bytes_of_error_output_trimmed_and_lets_the_child_finish) {
    // A blank line, then letters. Were the error pipe closed at the cap, the
    // writer would die of it once the pipe is full and "après" never come.
    for (const int total : {100000, 1000000}) {
        SCOPED_TRACE(total);
        // Standard error carries "  \n" and then total minus 3 letters, total bytes in all. The
        // first 65536 bytes are 3 for the blank line and 65533 letters. Trimming drops the blank
        // line, so one update of 65533 'a' arrives for both totals.
        SplitUpdates split = split_error_output(
            follow(shell(fmt::format("printf '  \\n' >&2; head -c {} /dev/zero | tr '\\0' a >&2 && echo après", total - 3)),
                   StreamMode::Plain),
            "a");
        EXPECT_EQ(split.error_output, std::vector<std::string>{std::string(65533, 'a')});
        // "après" shows the child kept running past its large error write; Plain mode counts it as
        // text, so no closing note follows.
        EXPECT_EQ(split.rest, (std::vector<WorkerUpdate>{wu::Text{"après"}, wu::Done{}}));
    }
}

TEST(WorkerStream, error_output_that_ends_last_still_arrives_before_done) {
    SplitUpdates split = split_error_output(
        follow(shell("echo '{\"kind\":\"text\",\"data\":\"ok\"}'; sleep 0.2; printf '\\n\\t détails \\n' >&2"),
               StreamMode::Events),
        "détails");
    // The error text arrives 0.2 seconds after the text event, trimmed of its line feed, tab and
    // spaces.
    EXPECT_EQ(split.error_output, std::vector<std::string>{"détails"});
    EXPECT_EQ(split.rest, (std::vector<WorkerUpdate>{wu::Text{"ok"}, wu::Done{}}));
}

TEST(WorkerStream, invalid_utf8_ends_the_reading_but_the_child_runs_to_its_end) {
    // A megabyte follows the bad line: read and dropped, so the child exits 0
    // instead of dying of a closed pipe (which would add "Mission terminée.").
    const std::vector<WorkerUpdate> received =
        follow(shell("printf 'avant\\n\\377\\376\\nensuite\\n'; exec head -c 1000000 /dev/zero"), StreamMode::Plain);
    // Reading stops at the line that is not UTF-8, so "ensuite" is never sent. Done still follows
    // with no stopped note because the child exited 0.
    EXPECT_EQ(received, (std::vector<WorkerUpdate>{wu::Text{"avant"}, wu::Done{}}));
}

TEST(WorkerStream, the_input_is_written_whole_then_closed) {
    const std::string events = "{\"kind\":\"delta\",\"data\":\"écho\"}\n{\"kind\":\"text\",\"data\":\"fin\"}\n";
    // cat echoes its input, so the events read back are exactly the ones written.
    EXPECT_EQ(follow(shell("cat"), StreamMode::Events, events),
              (std::vector<WorkerUpdate>{wu::Delta{"écho"}, wu::Text{"fin"}, wu::Done{}}));

    // More than a pipe holds, with no length prefix: the child reads to end of file.
    const std::string request(1 << 20, 'r');
    // The input is 1 << 20 = 1048576 bytes. wc can report that count only after the pipe is closed
    // behind the last byte.
    EXPECT_EQ(follow(shell("wc -c | tr -d ' '"), StreamMode::Plain, request),
              (std::vector<WorkerUpdate>{wu::Text{std::to_string(request.size())}, wu::Done{}}));

    // Without input the child reads the null device at once.
    EXPECT_EQ(follow(shell("wc -c | tr -d ' '"), StreamMode::Plain),
              (std::vector<WorkerUpdate>{wu::Text{"0"}, wu::Done{}}));
}

TEST(WorkerStream, the_child_handle_records_the_exit_it_collected) {
    StreamingProcess process = start(fake_worker("", 4), StreamMode::Plain);
    drain_updates(process.updates);
    // Draining to the end means the exit status has been collected and stored on the child handle.
    ASSERT_TRUE(process.child->exit_status().has_value());
    EXPECT_EQ(proc::exit_code(*process.child->exit_status()), 4);
    // Once the exit is recorded the id is no longer ours to signal.
    process.child->signal_group(SIGKILL);
}

TEST(WorkerStream, a_program_that_cannot_start_is_an_error) {
    auto process = spawn_streaming_process(proc::Command{.program = "/nonexistent/brisken-worker"}, std::nullopt,
                                           StreamMode::Events);
    ASSERT_FALSE(process.has_value());
    // The message is a fixed prefix followed by the system's error text.
    EXPECT_EQ(process.error(), "Impossible de démarrer : No such file or directory");
}

TEST(WorkerStream, a_window_that_stopped_listening_does_not_stop_the_reading) {
    ScratchDir dir;
    auto process = start(shell(fmt::format("printf 'un\\ndeux\\n'; sleep 0.2; head -c 300000 /dev/zero | tr '\\0' 'x'; echo; touch '{}'",
                                           (dir / "finished").string())),
                         StreamMode::Plain);
    // A copy of the child handle is kept so its exit can be watched after the update receiver is
    // gone.
    auto child = process.child;
    { auto dropped = std::move(process.updates); }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 20 ms for up to 30 seconds. A zero exit and the marker file show the child ran
    // to its end.
    while (!child->exit_status() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(child->exit_status().has_value()) << "the reader stopped following the child";
    EXPECT_EQ(proc::exit_code(*child->exit_status()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "finished"));
}

}  // namespace
}  // namespace brisken
