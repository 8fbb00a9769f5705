// Runs one tool call through the dispatch, with a fresh mission state, and
// prints its outcome: "résultat" or "erreur" on the first line, then the text.
//   tool_call_driver [--scheduled] PROJECT MODE TOOL JSON-ARGUMENTS
// --scheduled marks the process as a scheduled task's run first, as the
// scheduled-agent job does; the mark lasts until the process ends.
// Exit status: 0 for a result, 3 for an error text, 2 for a bad command line.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "tools/dispatch.h"
#include "tools/scheduled_run.h"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (!args.empty() && args.front() == "--scheduled") {
        brisken::set_scheduled_run_flag();
        args.erase(args.begin());
    }
    if (args.size() != 4) {
        std::fputs("usage: tool_call_driver [--scheduled] PROJECT MODE TOOL JSON-ARGUMENTS\n", stderr);
        return 2;
    }
    auto arguments = brisken::json::parse_value(args[3]);
    if (!arguments) {
        std::fprintf(stderr, "arguments: %s\n", arguments.error().c_str());
        return 2;
    }
    const auto state = brisken::new_mission_state({});
    const auto outcome = brisken::dispatch_tool_call(*state, std::string(args[0]), args[1], args[2], *arguments);
    const std::string& text = outcome ? *outcome : outcome.error();
    std::printf("%s\n%s", outcome ? "résultat" : "erreur", text.c_str());
    return outcome ? 0 : 3;
}
