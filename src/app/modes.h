#pragma once
// The process entry: one executable, the mode chosen by command-line flags.
//
// Flags are whole arguments compared byte for byte (no prefix, no "=value"),
// anywhere in the list, the program path included; a flag's value is the
// argument right after its first occurrence. Modes are tried in a fixed order
// and the first present one runs and ends the process. Each owning area
// registers its mode in a ModeTable; a mode nobody registered answers that it
// is not available in this build.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

// Every process argument, the program path first.
using Args = std::vector<std::string>;

// In the order they are tested; `Window` is what runs when no mode flag is present.
enum class Mode {
    VerifiedRecheck,
    VerifiedLive,
    RouterBench,
    VerifiedEval,
    VerifiedDemo,
    ConfigureOpenrouter,
    DesignSamples,
    MailSecret,
    Service,
    ServiceInstall,
    ServiceUninstall,
    ScheduledAgent,
    OpenrouterWorker,
    Window,
};

// The outcome of matching the argument list against the table alone.
struct ModeMatch {
    Mode mode = Mode::Window;
    std::string flag;                 // the flag found; empty for the window
    std::vector<std::string> values;  // the arguments read after the flag
    std::string missing_value_error;  // set when a required value is absent: print it, status 1
    bool operator==(const ModeMatch&) const = default;
};

// What a registered mode receives.
struct ModeCall {
    const Args& args;
    const std::vector<std::string>& values;  // the arguments the table read after the flag
};

// Runs the mode and returns the process exit status.
using ModeHandler = std::function<int(const ModeCall&)>;
// For modes that read the argument list themselves (the live evaluation, the
// router benchmark): nullopt when the list is not theirs and matching goes on.
using ClaimingModeHandler = std::function<std::optional<int>(const Args&)>;

class ModeTable {
public:
    void set(Mode mode, ModeHandler handler);
    // Called in the mode's turn whatever the flags; takes precedence over set().
    void set_claiming(Mode mode, ClaimingModeHandler handler);

    // Finds the mode, runs it, and returns the exit status.
    int dispatch(const Args& args) const;

private:
    std::map<Mode, ModeHandler> m_handlers;
    std::map<Mode, ClaimingModeHandler> m_claiming;
};

bool has_flag(const Args& args, std::string_view flag);
// Up to `count` arguments after the flag's first occurrence (fewer at the end of the list).
std::vector<std::string> values_after(const Args& args, std::string_view flag, std::size_t count);

// The first mode of the table whose flag is present, ignoring registrations.
ModeMatch match_mode(const Args& args);

// Shared endings of a mode: `message` and a newline on standard error, status 1.
int fail_with(std::string_view message);

// Each owning area's mode, registered at start-up (mode_registry.cpp).
void register_modes(ModeTable& modes);

int run_main(int argc, char** argv);

}  // namespace brisken
