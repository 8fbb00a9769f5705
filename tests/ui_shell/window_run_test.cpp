// The real program under a display: screenshot and benchmark runs, as a user
// or a script starts them. scripts/test provides a virtual display (Xvfb).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>

#include <stb_image.h>

#include "platform/proc.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

// Exit code and captured streams of one run; status stays -1 when the process could not be started
// or gave no exit code.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

struct Picture {
    int width = 0;
    int height = 0;
    std::shared_ptr<stbi_uc> pixels;

    std::uint32_t rgb(int x, int y) const {
        // Rows of width pixels at four bytes each, as load requests; for example, (800, 400) at
        // width 1280 starts at byte (400·1280 + 800)·4 = 2051200.
        const stbi_uc* p = pixels.get() + (static_cast<std::size_t>(y) * width + x) * 4;
        // Drops alpha and packs red, green and blue as 0xRRGGBB, to compare with palette literals.
        return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
};

class WindowRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display: run them through scripts/test";
    }

    RunResult run(std::vector<std::string> args) {
        proc::Command command;
        command.program = BRISKEN_BINARY;
        command.args = std::move(args);
        command.cwd = m_scratch.path();
        // The binary runs in the scratch directory with its data directory inside it, so anything
        // it writes lands where the existence checks look.
        command.env = {{"BRISKEN_DATA_DIR", (m_scratch / "data").string()}, {"BRISKEN_LANG", std::nullopt}};
        auto output = proc::run(command);
        EXPECT_TRUE(output.has_value()) << output.error();
        // A failed launch is already reported, and the default result then fails the caller's
        // status check.
        if (!output) return {};
        return {proc::exit_code(output->status).value_or(-1), output->out, output->err};
    }

    Picture load(const std::filesystem::path& path) {
        Picture picture;
        int channels = 0;
        // Asking for four channels keeps rgb's stride right whatever the file holds;
        // stbi_image_free releases the buffer with the last copy of the picture.
        picture.pixels.reset(stbi_load(path.c_str(), &picture.width, &picture.height, &channels, 4), stbi_image_free);
        EXPECT_TRUE(picture.pixels) << path;
        return picture;
    }

    test::ScratchDir m_scratch;
};

TEST_F(WindowRun, a_screenshot_shows_the_shell_in_the_palette_of_its_theme) {
    struct Case {
        std::vector<std::string> options;
        std::uint32_t background;
        std::uint32_t sidebar;
    };
    // Background and sidebar colours are the palette's background and sidebar rows for each theme;
    // the third case puts --dark after another option.
    const std::vector<Case> cases = {
        {{}, 0xFAFAF9, 0xF3F3F1},
        {{"--dark"}, 0x131315, 0x0E0E10},
        {{"--lang", "en", "--dark"}, 0x131315, 0x0E0E10},
    };
    int index = 0;
    for (const Case& c : cases) {
        // One file per case, so no check can read an earlier capture.
        const auto target = m_scratch / "captures" / ("shot" + std::to_string(index++) + ".png");
        std::vector<std::string> args = {"--screenshot", target.string(), "--size", "1280x800"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Screenshot saved: " + target.string() + "\n");
        Picture picture = load(target);
        ASSERT_TRUE(picture.pixels);
        EXPECT_EQ(picture.width, 1280);
        EXPECT_EQ(picture.height, 800);
        // At this size, x 800 lies in the main area and x 100 in the sidebar; on failure the
        // actual colour is printed in hex.
        EXPECT_EQ(picture.rgb(800, 400), c.background) << std::hex << picture.rgb(800, 400);
        EXPECT_EQ(picture.rgb(100, 400), c.sidebar) << std::hex << picture.rgb(100, 400);
    }
    // Neither the workspace nor the toolkit's own settings are written.
    EXPECT_FALSE(std::filesystem::exists(m_scratch / "data" / "data" / "workspace.json"));
    EXPECT_FALSE(std::filesystem::exists(m_scratch / "imgui.ini"));
    EXPECT_FALSE(std::filesystem::exists(m_scratch / "imgui_log.txt"));
}

TEST_F(WindowRun, an_unreadable_size_gives_the_default_window_and_none_is_below_the_minimum) {
    struct Case {
        std::string size;
        int width;
        int height;
    };
    // "1280X800" has a capital X and is not read, so it gives the default 1180 × 780; 640x480 is
    // raised to the 800 × 600 minimum on both axes, and 1000x500 only in height.
    const std::vector<Case> cases = {{"1280X800", 1180, 780}, {"640x480", 800, 600}, {"1000x500", 1000, 600}};
    for (const Case& c : cases) {
        const auto target = m_scratch / ("size-" + c.size + ".png");
        RunResult result = run({"--screenshot", target.string(), "--size", c.size});
        ASSERT_EQ(result.status, 0) << c.size << ": " << result.err;
        Picture picture = load(target);
        EXPECT_EQ(picture.width, c.width) << c.size;
        EXPECT_EQ(picture.height, c.height) << c.size;
    }
}

TEST_F(WindowRun, the_settings_window_sits_on_a_shade_over_the_shell) {
    const auto target = m_scratch / "settings.png";
    RunResult result = run({"--screenshot", target.string(), "--size", "1280x800", "--settings"});
    ASSERT_EQ(result.status, 0) << result.err;
    Picture picture = load(target);
    // 600 × 640 in the middle of the window, white, over the shade (black at alpha 56).
    EXPECT_EQ(picture.rgb(640, 400), 0xFFFFFFu) << std::hex << picture.rgb(640, 400);
    const std::uint32_t shaded = picture.rgb(100, 400);
    const int red = static_cast<int>(shaded >> 16);
    // Only red is checked: the sidebar's red 0xF3 under black at alpha 56 gives 243·199/255 = 189
    // in integer division, with a tolerance of 2.
    EXPECT_NEAR(red, 0xF3 * (255 - 56) / 255, 2) << std::hex << shaded;
}

TEST_F(WindowRun, an_unsupported_capture_format_fails_with_status_two) {
    const auto target = m_scratch / "capture.txt";
    RunResult result = run({"--screenshot", target.string()});
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.err.starts_with("Screenshot failed: ")) << result.err;
    EXPECT_EQ(result.out, "");
    // A failed capture leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(WindowRun, a_benchmark_reports_its_frames_and_a_zero_frame_one_reports_at_once) {
    // regex_match must cover the whole output, so the run has to print exactly one line, newline
    // included, with two-decimal millisecond figures.
    const std::regex line(R"(BENCH images=10 moyenne=\d+\.\d\dms mediane=\d+\.\d\dms p95=\d+\.\d\dms max=\d+\.\d\dms
)");
    RunResult ten = run({"--bench", "10"});
    EXPECT_EQ(ten.status, 0) << ten.err;
    EXPECT_TRUE(std::regex_match(ten.out, line)) << ten.out;

    RunResult none = run({"--bench", "0"});
    EXPECT_EQ(none.status, 0) << none.err;
    // With zero frames, every figure is exactly 0.00.
    EXPECT_EQ(none.out, "BENCH images=0 moyenne=0.00ms mediane=0.00ms p95=0.00ms max=0.00ms\n");
    // A benchmark run does not write the workspace either.
    EXPECT_FALSE(std::filesystem::exists(m_scratch / "data" / "data" / "workspace.json"));
}

}  // namespace
}  // namespace brisken
