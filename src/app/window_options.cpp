/*
 * Turns the window's command-line arguments into LaunchOptions and StartOptions. Each reader looks
 * up a flag's value and passes it through a strict parser. An unreadable value leaves the default
 * in place: no bench count, the 1180x780 size, no scroll, or showcase step 0. draw_all_flag reads
 * its environment variable only once.
 */
#include "app/window_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace brisken {
namespace {

// Gives std::nullopt when values_after yields nothing for the flag, for example when the flag is
// absent.
std::optional<std::string> value_of(const Args& args, std::string_view flag) {
    auto values = values_after(args, flag, 1);
    if (values.empty()) return std::nullopt;
    return values.front();
}

// The whole text as a 32-bit float: digits, a fraction, an exponent, one
// leading sign ("+" included), "inf" and "nan" as the number readers of the
// original platform accept them; no surrounding spaces.
std::optional<float> parse_float(std::string_view text) {
    // One "+" is dropped by hand because from_chars takes no plus sign. A second sign is refused
    // afterwards, or "+-5" would parse as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    float value = 0;
    // "12abc" is refused because end falls short of the text. An out-of-range value such as "1e50"
    // is refused through its error code.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<WindowSize> parse_window_size(std::string_view value) {
    std::size_t x = value.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto width = parse_float(value.substr(0, x));
    auto height = parse_float(value.substr(x + 1));
    if (!width || !height) return std::nullopt;
    // A NaN fails v > 0 and an infinity exceeds the maximum, so both are refused. "1280x800" gives
    // 1280 by 800. "1280x800x2" is refused because "800x2" is not a number.
    auto usable = [](float v) { return v > 0 && v <= maximum_window_side; };
    if (!usable(*width) || !usable(*height)) return std::nullopt;
    return WindowSize{*width, *height};
}

std::optional<std::uint64_t> parse_bench_count(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    // After one "+" is dropped, the text must start with a digit, so "", "+" and "++5" are
    // refused. An overflow such as "18446744073709551616" fails in from_chars.
    if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
    std::uint64_t count = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    return count;
}

std::uint8_t parse_showcase_step(std::string_view value) {
    auto step = parse_bench_count(value);
    if (!step) return 0;
    // "1" gives 1 and "7" or "99999" gives 2. The cap comes before the cast, so no count wraps in
    // uint8_t.
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(*step, 2));
}

LaunchOptions read_launch_options(const Args& args) {
    LaunchOptions options;
    if (auto target = value_of(args, "--screenshot")) options.screenshot_target = std::filesystem::path(*target);
    options.demo = has_flag(args, "--demo");
    // An unreadable count leaves bench_frames empty, so capture_run() stays false.
    if (auto count = value_of(args, "--bench")) options.bench_frames = parse_bench_count(*count);
    if (auto size = value_of(args, "--size"))
        if (auto parsed = parse_window_size(*size)) options.size = *parsed;
    return options;
}

StartOptions read_start_options(const Args& args) {
    StartOptions options;
    // parse_float accepts "inf" and "nan", so a scroll that is not finite is dropped here and
    // scroll stays empty.
    if (auto scroll = value_of(args, "--scroll"))
        if (auto offset = parse_float(*scroll); offset && std::isfinite(*offset)) options.scroll = offset;
    options.dark = has_flag(args, "--dark");
    options.computer = has_flag(args, "--computer");
    options.panel = value_of(args, "--panel");
    options.lang = value_of(args, "--lang");
    options.option = has_flag(args, "--option");
    // Having the flag always sets a step. A bare "--showcase" at the end reads "" and gives 0.
    if (has_flag(args, "--showcase")) options.showcase_step = parse_showcase_step(value_of(args, "--showcase").value_or(""));
    options.expert = has_flag(args, "--expert");
    options.palette = has_flag(args, "--palette");
    options.settings = has_flag(args, "--settings");
    return options;
}

bool draw_all_flag() {
    // The static is initialised once, safely across threads. Later changes to the environment are
    // not seen.
    static const bool flag = std::getenv("BRISKEN_DRAW_ALL") != nullptr;
    return flag;
}

}  // namespace brisken
