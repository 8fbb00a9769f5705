/*
 * Checks the rules applied on each frame: repaint delays, the compact-layout threshold, bench
 * statistics and the bench loop, merging of dropped files, writing screenshots and when to ask for
 * them, and opening links. Each step function reads an AppState and a FrameInput and fills a
 * FrameOutput. The tests build those by hand, call the step once or in a loop of frames, and
 * capture stdout or stderr to compare the printed lines. Written screenshots are read back with
 * stb_image to check their size and first pixel.
 */
#include "app/frame_rules.h"

#include <gtest/gtest.h>

#include <limits>

#include <stb_image.h>

#include "support/temp_dir.h"

namespace brisken {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Four bytes per pixel, one pixel after another, so an 8x4 image holds 128 bytes. Only the red
// channel varies between images.
RgbaImage solid_image(int width, int height, std::uint8_t red) {
    RgbaImage image{width, height, {}};
    for (int i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {red, 20, 30, 255});
    return image;
}

// started_at is the moment screenshot_step measures its timeout from.
AppState screenshot_state(const std::filesystem::path& target) {
    AppState state;
    state.screenshot_target = target;
    state.started_at = Clock::now();
    return state;
}

// Empty facts give no timed repaint. Scheduled tasks alone wait 30 s, work in flight shortens that
// to 50 ms, and a screenshot run shortens it further to 16 ms.
TEST(FrameRules, repaint_delays_follow_the_busiest_reason) {
    struct Case {
        RepaintFacts facts;
        std::optional<milliseconds> expected;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{.scheduled_tasks = true}, milliseconds(30'000)},
        {{.work_in_flight = true, .scheduled_tasks = true}, milliseconds(50)},
        {{.screenshot_run = true, .work_in_flight = true}, milliseconds(16)},
    };
    for (const Case& c : cases) EXPECT_EQ(repaint_delay(c.facts), c.expected);
}

// Only the width is compared with 1000: 999 is compact and 1000 is not.
TEST(FrameRules, the_window_is_compact_below_a_thousand_points) {
    EXPECT_TRUE(is_compact({999, 800}));
    EXPECT_FALSE(is_compact({1000, 800}));
}

// Fields are count, mean, median, p95 and max. {4,1,3,2} sorts to 1,2,3,4, so the mean is 2.5 and
// the median is sorted[2] = 3. For the values 1 to 100 the median is sorted[50] = 51 and p95 is
// sorted[95] = 96. The format rounds to two decimals, so 3.456 is printed as 3.46.
TEST(FrameRules, bench_reports_sort_the_measured_frames) {
    EXPECT_EQ(bench_report({}), BenchReport{});
    EXPECT_EQ(bench_report({4, 1, 3, 2}), (BenchReport{4, 2.5f, 3, 4, 4}));
    std::vector<float> hundred;
    for (int i = 100; i >= 1; --i) hundred.push_back(static_cast<float>(i));
    BenchReport report = bench_report(hundred);
    EXPECT_EQ(report.median, 51);
    EXPECT_EQ(report.p95, 96);
    EXPECT_EQ(report.max, 100);
    EXPECT_EQ(format_bench_line({10, 1.234f, 1.0f, 2.5f, 3.456f}),
              "BENCH images=10 moyenne=1.23ms mediane=1.00ms p95=2.50ms max=3.46ms");
    EXPECT_EQ(format_bench_line({}), "BENCH images=0 moyenne=0.00ms mediane=0.00ms p95=0.00ms max=0.00ms");
}

// bench_frames = 10 counts only frames measured after 20 warm-up frames. The report comes on the
// 31st call, once 30 times are stored, and it covers the last ten. Those took 21 to 30 ms: the
// mean is 25.5, the median is sorted[5] = 26 and p95 is sorted[9] = 30. Until the report, each
// frame asks for an immediate repaint.
TEST(FrameRules, a_bench_run_reports_after_twenty_warm_up_frames_and_asks_for_frames_until_then) {
    AppState state;
    state.bench_frame_times.emplace();
    state.bench_frames = 10;
    testing::internal::CaptureStdout();
    int frames = 0;
    std::optional<int> status;
    while (!status && frames < 100) {
        FrameInput input;
        // The first frame has no previous frame time; warm-up frames are slow.
        if (frames > 0) input.previous_frame_cpu_seconds = frames <= 20 ? 0.5 : 0.001 * frames;
        FrameOutput output;
        bench_step(state, input, output);
        status = output.exit_status;
        if (!status) EXPECT_EQ(output.repaint_after, milliseconds(0));
        ++frames;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(state.bench_frame_times->size(), 30u);
    EXPECT_EQ(frames, 31);
    // Frames 21 to 30 took 21 to 30 ms.
    EXPECT_EQ(printed, "BENCH images=10 moyenne=25.50ms mediane=26.00ms p95=30.00ms max=30.00ms\n");

    // The largest count a user can give keeps measuring; it never wraps round to a report.
    AppState endless;
    endless.bench_frame_times.emplace();
    // Adding the 20 warm-up frames to this count goes past the range of std::uint64_t. The loop
    // checks that 40 frames still produce no exit status.
    endless.bench_frames = std::numeric_limits<std::uint64_t>::max() - 5;
    for (int frame = 0; frame < 40; ++frame) {
        FrameInput input;
        input.previous_frame_cpu_seconds = 0.001;
        FrameOutput output;
        bench_step(endless, input, output);
        ASSERT_EQ(output.exit_status, std::nullopt) << frame;
        EXPECT_EQ(output.repaint_after, milliseconds(0));
    }

    AppState empty;
    empty.bench_frame_times.emplace();
    // A bench count of zero, the default, leaves nothing to measure.
    EXPECT_TRUE(bench_has_nothing_to_measure(empty));
    empty.bench_frames = 1;
    EXPECT_FALSE(bench_has_nothing_to_measure(empty));
}

// Paths match by their components. A doubled slash, a "." inside the path and a trailing slash all
// name the same file, so only the first spelling is kept, in the order first seen. ".." is not
// resolved, a relative path never matches an absolute one, and a leading "./" is kept as a
// component.
TEST(FrameRules, dropped_files_are_attached_once_whatever_the_spelling_of_the_path) {
    AppState state;
    FrameInput input;
    input.dropped_files = {"/docs/devis.pdf", "/docs//devis.pdf", "/docs/./devis.pdf", "/docs/autre.pdf"};
    dropped_files_step(state, input);
    input.dropped_files = {"/docs/devis.pdf/"};
    dropped_files_step(state, input);
    EXPECT_EQ(state.attachments, (std::vector<std::filesystem::path>{"/docs/devis.pdf", "/docs/autre.pdf"}));
    EXPECT_FALSE(same_path_components("/docs/devis.pdf", "/docs/../docs/devis.pdf"));
    EXPECT_FALSE(same_path_components("docs/devis.pdf", "/docs/devis.pdf"));
    EXPECT_TRUE(same_path_components("./devis.pdf", "./devis.pdf"));
    EXPECT_FALSE(same_path_components("./devis.pdf", "devis.pdf"));
}

// The format follows the extension without regard to case (b.PNG), and missing parent folders are
// created. The first red byte is compared within 4 because JPEG is lossy.
TEST(FrameRules, captures_are_written_in_the_format_their_extension_names) {
    test::ScratchDir scratch;
    const RgbaImage image = solid_image(8, 4, 200);
    for (std::string name : {"a.png", "b.PNG", "c.jpg", "d.jpeg", "e.bmp", "f.tga", "nested/deeper/g.png"}) {
        auto written = write_screenshot(scratch / name, image);
        ASSERT_TRUE(written) << name << ": " << written.error();
        int width = 0, height = 0, channels = 0;
        stbi_uc* pixels = stbi_load((scratch / name).c_str(), &width, &height, &channels, 4);
        ASSERT_NE(pixels, nullptr) << name;
        EXPECT_EQ(width, 8);
        EXPECT_EQ(height, 4);
        EXPECT_NEAR(pixels[0], 200, 4) << name;
        stbi_image_free(pixels);
    }
    // An unknown or missing extension is refused before anything is written to disk.
    for (std::string name : {"a.txt", "a.webp", "sans-extension"}) {
        auto written = write_screenshot(scratch / name, image);
        EXPECT_FALSE(written) << name;
        EXPECT_FALSE(std::filesystem::exists(scratch / name)) << name;
    }
    scratch.write("occupied", "a file where a folder should be");
    // A regular file stands where a parent folder is needed. The error text must name that path.
    auto blocked = write_screenshot(scratch / "occupied" / "a.png", image);
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().find("occupied"), std::string::npos) << blocked.error();
}

// The capture is asked for on frame 120 only. screenshot_requested then stays set, so frame 121
// asks for nothing.
TEST(FrameRules, a_screenshot_is_asked_for_on_the_hundred_and_twentieth_frame_then_saved) {
    test::ScratchDir scratch;
    const auto target = scratch / "out" / "a.png";
    AppState state = screenshot_state(target);
    for (std::uint64_t frame = 1; frame <= 121; ++frame) {
        state.frame_counter = frame;
        FrameInput input;
        input.now = Clock::now();
        FrameOutput output;
        screenshot_step(state, input, output);
        EXPECT_EQ(output.screenshot_request, frame == 120) << frame;
    }
    EXPECT_TRUE(state.screenshot_requested);

    FrameInput delivered;
    delivered.now = Clock::now();
    delivered.screenshot = solid_image(12, 6, 40);
    FrameOutput output;
    testing::internal::CaptureStdout();
    // Once the image arrives it is saved and reported on stdout. The window is asked to close with
    // no exit status, so the run ends normally.
    screenshot_step(state, delivered, output);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Screenshot saved: " + target.string() + "\n");
    EXPECT_TRUE(output.close_request);
    EXPECT_EQ(output.exit_status, std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(target));
}

// A .txt target fails to write: that ends the run with status 2 and a "Screenshot failed: " line,
// without asking the window to close. With no image, 40 s after start is still in time and 41 s
// ends with status 3.
TEST(FrameRules, a_failed_or_late_screenshot_ends_the_run_with_its_status) {
    test::ScratchDir scratch;
    AppState state = screenshot_state(scratch / "a.txt");
    FrameInput input;
    input.now = Clock::now();
    input.screenshot = solid_image(2, 2, 1);
    FrameOutput output;
    testing::internal::CaptureStderr();
    screenshot_step(state, input, output);
    const std::string failed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failed.starts_with("Screenshot failed: ")) << failed;
    EXPECT_TRUE(failed.ends_with("\n"));
    EXPECT_EQ(output.exit_status, 2);
    EXPECT_FALSE(output.close_request);

    AppState late = screenshot_state(scratch / "late.png");
    FrameInput waited;
    waited.now = late.started_at + seconds(40);
    FrameOutput in_time;
    screenshot_step(late, waited, in_time);
    EXPECT_EQ(in_time.exit_status, std::nullopt);
    waited.now = late.started_at + seconds(41);
    FrameOutput too_late;
    testing::internal::CaptureStderr();
    screenshot_step(late, waited, too_late);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Screenshot timed out\n");
    EXPECT_EQ(too_late.exit_status, 3);
}

// Each link is handed to the opener in order, even after one is refused. The refusal's message
// becomes the status line, and the queue of links is emptied.
TEST(FrameRules, each_link_goes_to_the_opener_and_a_refusal_becomes_the_status_line) {
    AppState state;
    FrameOutput output;
    output.links = {"https://exemple.fr", "http://192.168.1.1/admin", "https://autre.fr"};
    std::vector<std::string> opened;
    open_links_step(state, output, [&](const std::string& address) -> std::expected<void, std::string> {
        opened.push_back(address);
        if (address.find("192.168") != std::string::npos) return std::unexpected(std::string("Adresse privée refusée."));
        return {};
    });
    EXPECT_EQ(opened, (std::vector<std::string>{"https://exemple.fr", "http://192.168.1.1/admin", "https://autre.fr"}));
    EXPECT_EQ(state.status_line, "Adresse privée refusée.");
    EXPECT_TRUE(output.links.empty());
}

}  // namespace
}  // namespace brisken
