/*
 * Checks how launch and start options are parsed from arguments and the environment: window sizes,
 * bench counts, showcase steps, which flags make a capture run, start options where unreadable
 * values are dropped, and the draw-all variable. Each parser is driven by a table of inputs and
 * expected results, and each failure is labelled with the input that caused it.
 */
#include "app/window_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brisken {
namespace {

// Each side must be a whole number in float syntax; one leading plus and an exponent are allowed.
// Whitespace, an uppercase X, a third part or an empty side make the value unreadable. Each side
// must be above zero and at most 16384: 16384x16384 passes, while 16385 and 1e30 are refused.
TEST(WindowOptions, size_values_split_at_the_first_lowercase_x) {
    struct Case {
        std::string value;
        std::optional<WindowSize> expected;
    };
    const std::vector<Case> cases = {
        {"1280x800", WindowSize{1280, 800}},
        {"1280.5x800.25", WindowSize{1280.5f, 800.25f}},
        {"+1280x800", WindowSize{1280, 800}},
        {"1e3x8e2", WindowSize{1000, 800}},
        {"1280X800", std::nullopt},
        {"1280", std::nullopt},
        {"large", std::nullopt},
        {"1280x800x2", std::nullopt},
        {"x800", std::nullopt},
        {"1280x", std::nullopt},
        {" 1280x800", std::nullopt},
        {"1280x800 ", std::nullopt},
        {"++1280x800", std::nullopt},
        // Numbers no window can have are refused instead of reaching the window system.
        {"nanx800", std::nullopt},
        {"infx800", std::nullopt},
        {"-1280x800", std::nullopt},
        {"0x800", std::nullopt},
        {"1e30x800", std::nullopt},
        {"1280x16385", std::nullopt},
        {"16384x16384", WindowSize{16384, 16384}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_window_size(c.value), c.expected) << c.value;
}

// The largest std::uint64_t is accepted and one more is refused. Only a single leading plus is
// allowed before the digits: no minus, no spaces, no trailing characters.
TEST(WindowOptions, bench_counts_are_unsigned_decimals_with_an_optional_plus) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> expected;
    };
    const std::vector<Case> cases = {
        {"200", 200},
        {"+200", 200},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"-5", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {"", std::nullopt},
        {"ten", std::nullopt},
        {"10x", std::nullopt},
        {" 10", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_bench_count(c.value), c.expected) << c.value;
}

// Values above 2 are capped at 2. Empty, signed-only, negative, non-numeric or too-large text all
// read as 0.
TEST(WindowOptions, showcase_steps_cap_at_two_and_read_anything_else_as_zero) {
    EXPECT_EQ(parse_showcase_step("1"), 1);
    EXPECT_EQ(parse_showcase_step("7"), 2);
    EXPECT_EQ(parse_showcase_step("+2"), 2);
    for (std::string value : {"", "x", "+", "-", "-1", "99999999999999999999999"})
        EXPECT_EQ(parse_showcase_step(value), 0) << value;
}

// Fields are screenshot target, demo, bench count and size. A capture run means a screenshot
// target or a bench count is set. An unreadable size or bench count leaves the options at their
// defaults. Flags are case-sensitive, and a repeated --bench keeps its first value. "--demo" taken
// as the screenshot's value also sets demo.
TEST(WindowOptions, launch_flags_take_the_argument_after_their_first_occurrence) {
    struct Case {
        Args args;
        LaunchOptions expected;
        bool capture_run;
    };
    const std::vector<Case> cases = {
        {{"brisken"}, {}, false},
        {{"brisken", "--screenshot", "a.png", "--size", "1280x800"}, {"a.png", false, std::nullopt, {1280, 800}}, true},
        {{"brisken", "--size", "1280X800"}, {}, false},
        {{"brisken", "--size", "1280x800x2"}, {}, false},
        // A flag's value is whatever follows it, even another flag.
        {{"brisken", "--screenshot", "--demo"}, {"--demo", true, std::nullopt, default_window_size}, true},
        // Last argument: no value, no capture run.
        {{"brisken", "--screenshot"}, {}, false},
        {{"brisken", "--bench", "200"}, {std::nullopt, false, 200, default_window_size}, true},
        {{"brisken", "--bench", "+200"}, {std::nullopt, false, 200, default_window_size}, true},
        {{"brisken", "--bench", "-5"}, {}, false},
        {{"brisken", "--bench", "many"}, {}, false},
        {{"brisken", "--bench", "5", "--bench", "9"}, {std::nullopt, false, 5, default_window_size}, true},
        {{"brisken", "--Demo"}, {}, false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& arg : c.args) shown += arg + " ";
        LaunchOptions got = read_launch_options(c.args);
        EXPECT_EQ(got, c.expected) << shown;
        EXPECT_EQ(got.capture_run(), c.capture_run) << shown;
    }
}

// --showcase 7 is capped to 2, and --computer is false when absent.
TEST(WindowOptions, start_options_read_their_values_and_ignore_unreadable_ones) {
    StartOptions options = read_start_options({"brisken", "--scroll", "120", "--dark", "--panel", "Mail", "--lang", "en",
                                               "--showcase", "7", "--settings", "--palette", "--option", "--expert"});
    EXPECT_EQ(options.scroll, 120.0f);
    EXPECT_TRUE(options.dark);
    EXPECT_FALSE(options.computer);
    EXPECT_EQ(options.panel, "Mail");
    EXPECT_EQ(options.lang, "en");
    EXPECT_EQ(options.showcase_step, 2);
    EXPECT_TRUE(options.settings && options.palette && options.option && options.expert);

    // An unreadable scroll or a --panel with no value gives nullopt. An unreadable or missing
    // showcase value gives 0, and nullopt only when the flag is absent altogether.
    StartOptions unreadable = read_start_options({"brisken", "--scroll", "down", "--showcase", "x", "--panel"});
    EXPECT_EQ(unreadable.scroll, std::nullopt);
    EXPECT_EQ(unreadable.showcase_step, 0);
    EXPECT_EQ(unreadable.panel, std::nullopt);
    EXPECT_EQ(read_start_options({"brisken", "--scroll", "nan"}).scroll, std::nullopt);
    EXPECT_EQ(read_start_options({"brisken", "--showcase"}).showcase_step, 0);
    EXPECT_EQ(read_start_options({"brisken"}).showcase_step, std::nullopt);
}

// An empty value counts as set. The second call still returns true after the variable is unset,
// because the flag is read once and kept.
TEST(WindowOptions, the_draw_all_flag_is_read_once_and_counts_an_empty_value) {
    test::ScopedEnv set("BRISKEN_DRAW_ALL", "");
    EXPECT_TRUE(draw_all_flag());
    test::ScopedEnv unset("BRISKEN_DRAW_ALL", nullptr);
    EXPECT_TRUE(draw_all_flag());
}

}  // namespace
}  // namespace brisken
