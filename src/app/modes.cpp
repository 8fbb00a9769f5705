/*
 * Picks the process's mode from its arguments and runs it. mode_rows lists each mode's flags in
 * testing order, and match_row finds a row's first present flag and reads the values that follow
 * it. dispatch walks the rows: a mode with a claiming handler decides from the whole argument
 * list, and any other row runs through its registered handler once its flag matches. A missing
 * required value or an unregistered mode ends with fail_with and status 1. When no row matches,
 * the window mode runs. run_main builds a fresh table through register_modes before dispatching.
 */
#include "app/modes.h"

#include <cstdio>

#include <fmt/format.h>

#include "platform/proc.h"

namespace brisken {

namespace {

enum class Values {
    None,
    One,        // missing: the row's error
    Two,        // missing either: the row's error
    OneOrSkip,  // missing: the flag is ignored and matching goes on
};

struct ModeRow {
    Mode mode;
    std::vector<std::string_view> flags;
    Values values = Values::None;
    std::string_view missing_value_error = {};
};

// The order is the behaviour: the first present flag wins.
const std::vector<ModeRow>& mode_rows() {
    // Example: "--service --verified-live" runs VerifiedLive, because its row comes first whatever
    // the argument order. In dispatch, the router-bench row's flags are read only when no claiming
    // handler is registered for it.
    static const std::vector<ModeRow> rows = {
        {Mode::VerifiedRecheck, {"--verified-recheck"}, Values::Two, "Indiquez le rapport et le dossier des sources."},
        {Mode::VerifiedLive, {"--verified-live"}},
        {Mode::RouterBench, {"--router-bench", "--router-bench-dry", "--sync-models"}},
        {Mode::VerifiedEval, {"--verified-eval"}, Values::One, "Indiquez le dossier de cas à évaluer."},
        {Mode::VerifiedDemo, {"--verified-demo"}, Values::One, "Indiquez un dossier de démonstration."},
        {Mode::ConfigureOpenrouter, {"--configure-openrouter"}},
        {Mode::DesignSamples, {"--design-samples"}, Values::OneOrSkip},
        {Mode::MailSecret, {"--mail-secret"}, Values::OneOrSkip},
        {Mode::Service, {"--service"}},
        {Mode::ServiceInstall, {"--service-install"}},
        {Mode::ServiceUninstall, {"--service-uninstall"}},
        {Mode::ScheduledAgent, {"--scheduled-agent"}},
        {Mode::OpenrouterWorker, {"--openrouter-worker"}},
    };
    return rows;
}

std::size_t values_needed(Values values) {
    switch (values) {
    case Values::None: return 0;
    case Values::One:
    // OneOrSkip reads one value like One; what happens when it is absent is decided in match_row.
    case Values::OneOrSkip: return 1;
    case Values::Two: return 2;
    }
    return 0;
}

std::optional<ModeMatch> match_row(const ModeRow& row, const Args& args) {
    // Flags are tried in the row's order, not the argument order, so the first listed flag that is
    // present gives the match.
    for (std::string_view flag : row.flags) {
        if (!has_flag(args, flag)) continue;
        std::size_t needed = values_needed(row.values);
        ModeMatch match{row.mode, std::string(flag), values_after(args, flag, needed), {}};
        // Values are whatever follows, even another flag: "--verified-eval --service" reads
        // "--service" as the folder. "--verified-recheck r" at the end of the list reads one value
        // of two and carries the error.
        if (match.values.size() < needed) {
            // Example: "--design-samples" as the last argument is ignored, and matching goes on to
            // the later rows and in the end to the window.
            if (row.values == Values::OneOrSkip) continue;
            match.missing_value_error = row.missing_value_error;
        }
        return match;
    }
    return std::nullopt;
}

std::string not_available_message(const ModeMatch& match) {
    // The window has no flag to name, so it gets its own sentence.
    if (match.mode == Mode::Window) return "Fenêtre non disponible dans cette version.";
    return fmt::format("Mode {} non disponible dans cette version.", match.flag);
}

}  // namespace

bool has_flag(const Args& args, std::string_view flag) {
    // Exact byte equality against every argument, so the program path can match too.
    for (const std::string& arg : args)
        if (arg == flag) return true;
    return false;
}

std::vector<std::string> values_after(const Args& args, std::string_view flag, std::size_t count) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != flag) continue;
        // Clamped at the end: {"p", "--x", "a"} with a count of 2 gives just "a".
        std::size_t end = std::min(args.size(), i + 1 + count);
        return {args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.begin() + static_cast<std::ptrdiff_t>(end)};
    }
    return {};
}

ModeMatch match_mode(const Args& args) {
    // Registrations and claiming handlers play no part here; dispatch runs its own loop.
    for (const ModeRow& row : mode_rows())
        if (auto match = match_row(row, args)) return *match;
    return {};
}

int fail_with(std::string_view message) {
    std::string line = fmt::format("{}\n", message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
}

// A later registration of the same mode replaces the earlier one.
void ModeTable::set(Mode mode, ModeHandler handler) { m_handlers[mode] = std::move(handler); }

void ModeTable::set_claiming(Mode mode, ClaimingModeHandler handler) { m_claiming[mode] = std::move(handler); }

int ModeTable::dispatch(const Args& args) const {
    auto run = [&](const ModeMatch& match) {
        // The missing-value error wins even when a handler is registered, so the handler never
        // sees too few values.
        if (!match.missing_value_error.empty()) return fail_with(match.missing_value_error);
        auto handler = m_handlers.find(match.mode);
        if (handler == m_handlers.end()) return fail_with(not_available_message(match));
        return handler->second(ModeCall{args, match.values});
    };
    for (const ModeRow& row : mode_rows()) {
        // A claiming handler replaces its row's own flag matching: when it declines, the loop
        // moves on without looking at that row's flags, and rows before it have already had their
        // turn.
        if (auto claiming = m_claiming.find(row.mode); claiming != m_claiming.end()) {
            if (auto status = claiming->second(args)) return *status;
            continue;
        }
        if (auto match = match_row(row, args)) return run(*match);
    }
    // No row matched: the default ModeMatch is the window, with no flag and no values.
    return run(ModeMatch{});
}

int run_main(int argc, char** argv) {
    proc::ignore_sigpipe();
    // Every argument is kept, argv[0] included, which is why has_flag also sees the program path.
    Args args(argv, argv + argc);
    ModeTable modes;
    register_modes(modes);
    return modes.dispatch(args);
}

}  // namespace brisken
