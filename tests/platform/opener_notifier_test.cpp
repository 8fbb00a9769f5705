/*
 * Tests open_with_system and notify_user by pointing the names xdg-open and notify-send, through
 * sys::ScopedProgramPath, at a shell script that records its call and exits with 1. The script
 * writes its process id and then each argument, each ended by a NUL byte, to a temporary file and
 * renames it into place, so wait_for_call never reads a half-written record. The tests check that
 * arguments arrive exactly as given, with no shell interpretation, and that the ended child
 * disappears from /proc, which means it was reaped. If the program is missing, opening fails with
 * the system's message, while notifying ignores the failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/system/notifier.h"
#include "platform/system/opener.h"
#include "platform/system/programs.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

using test::ScratchDir;

// A stand-in for xdg-open or notify-send: records its process id and its
// arguments (NUL-separated, so line breaks survive), then fails as a real one
// would with nothing to show.
class FakeProgram {
public:
    FakeProgram() {
        m_program = m_dir.write("fake-program",
                                "#!/bin/sh\n"
                                "out=\"$(dirname \"$0\")/calls\"\n"
                                "{ printf '%s\\n' \"$$\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$out.tmp\"\n"
                                "mv \"$out.tmp\" \"$out\"\n"
                                "exit 1\n");
        // owner_all gives the owner read, write and execute and clears other bits; without execute
        // the script could not start.
        std::filesystem::permissions(m_program, std::filesystem::perms::owner_all);
    }

    const std::filesystem::path& path() const { return m_program; }

    struct Call {
        int pid = 0;
        std::vector<std::string> args;
    };

    // The call, once the program has recorded it.
    std::optional<Call> wait_for_call() const {
        const auto calls = m_dir / "calls";
        // The wait is capped at 20 seconds, polling every 10 ms, and gives an empty result if the
        // script never ran.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(calls)) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string text = ScratchDir::read_path(calls);
        const std::size_t line_end = text.find('\n');
        // The first line holds the pid, and each argument runs up to its NUL, so arguments
        // containing newlines stay whole: "42\na\0b\0" gives pid 42 and arguments a and b.
        Call call{std::stoi(text.substr(0, line_end)), {}};
        std::size_t start = line_end + 1;
        for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            call.args.push_back(text.substr(start, end - start));
        return call;
    }

private:
    ScratchDir m_dir;
    std::filesystem::path m_program;
};

// Gone from the process table: reaped, not left a zombie.
bool reaped_within(int pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // /proc/<pid> stays while the process is a zombie, so the entry vanishing means the process
    // was reaped.
    while (std::filesystem::exists(fmt::format("/proc/{}", pid))) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class SystemBridges : public ::testing::Test {
protected:
    FakeProgram fake;
    // Members are built in declaration order, so fake exists before its path is given to both
    // overrides.
    sys::ScopedProgramPath m_opener{"xdg-open", fake.path()};
    sys::ScopedProgramPath m_notifier{"notify-send", fake.path()};
};

TEST_F(SystemBridges, open_passes_the_target_exactly_and_does_not_observe_the_outcome) {
    // The target holds a space, quotes, an apostrophe, a newline and $( ), which a shell would
    // each alter; the recorded argument must equal it byte for byte.
    const std::string target = "/tmp/absent dossier/l'été \"2024\"\n$(rm -rf x).pdf";
    ASSERT_TRUE(open_with_system(target).has_value());
    const auto call = fake.wait_for_call();
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->args, std::vector<std::string>{target});
    // The fake exits with 1, yet opening succeeded, so its outcome is not awaited; the child must
    // still be reaped.
    EXPECT_TRUE(reaped_within(call->pid, std::chrono::seconds(20))) << "the ended opener was left a zombie";
}

TEST_F(SystemBridges, notify_passes_title_and_message_as_arguments_of_their_own) {
    const std::string title = "-u critical \"Tâche\" \\ terminée";
    const std::string message = "Ligne 1\nLigne \"2\" \\n pas un saut\n<b>&amp;</b>";
    notify_user(title, message);
    const auto call = fake.wait_for_call();
    ASSERT_TRUE(call.has_value());
    // The leading -- ends option parsing, so a title starting with -u is not taken as an option.
    EXPECT_EQ(call->args, (std::vector<std::string>{"--", title, message}));
    EXPECT_TRUE(reaped_within(call->pid, std::chrono::seconds(20))) << "the ended notifier was left a zombie";
}

TEST(SystemBridgesMissing, a_program_that_cannot_start_fails_open_and_is_ignored_by_notify) {
    ScratchDir empty;
    sys::ScopedProgramPath opener("xdg-open", empty / "xdg-open");
    sys::ScopedProgramPath notifier("notify-send", empty / "notify-send");
    const auto opened = open_with_system("https://example.invalid/");
    ASSERT_FALSE(opened.has_value());
    // The error is the system's text for the failed start after a fixed prefix.
    EXPECT_EQ(opened.error(), "Impossible d'ouvrir : No such file or directory");
    // Must simply return, with no result and nothing to start.
    notify_user("Titre", "Message");
}

}  // namespace
}  // namespace brisken
