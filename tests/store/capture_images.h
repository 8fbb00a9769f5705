#pragma once
// PNG files for the capture tests, written and read with stb.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace brisken::test {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct PngImage {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row by row
    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// An RGB image whose pixel colour depends on its column: `left` before
// `split_x`, `right` from it on.
void write_two_colour_png(const std::filesystem::path& path, int width, int height, int split_x, Rgb left, Rgb right);

std::optional<PngImage> read_png(const std::filesystem::path& path);

// Close enough for colours that went through a scaling filter or a browser.
bool near(Rgb a, Rgb b, int tolerance = 8);

}  // namespace brisken::test
