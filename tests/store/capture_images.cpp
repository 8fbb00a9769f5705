/*
 * Writes and reads small RGB PNG test images with stb and compares colours channel by channel
 * within a tolerance. Pixels are kept three bytes each, row after row, with no row padding.
 * write_two_colour_png fills that buffer and hands it to stbi_write_png. read_png asks stb for
 * three channels whatever the file holds and unpacks them into Rgb values.
 */
#include "capture_images.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

namespace brisken::test {

void write_two_colour_png(const std::filesystem::path& path, int width, int height, int split_x, Rgb left, Rgb right) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb c = x < split_x ? left : right;
            bytes.insert(bytes.end(), {c.r, c.g, c.b});
        }
    stbi_write_png(path.c_str(), width, height, 3, bytes.data(), width * 3);
}

std::optional<PngImage> read_png(const std::filesystem::path& path) {
    PngImage image;
    int channels = 0;
    // The unique_ptr releases the stb buffer with stbi_image_free on every return path, including
    // the early nullopt.
    std::unique_ptr<unsigned char, void (*)(void*)> data(stbi_load(path.c_str(), &image.width, &image.height, &channels, 3),
                                                        stbi_image_free);
    if (!data) return std::nullopt;
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    image.pixels.reserve(count);
    // Pixel i takes bytes 3i to 3i+2 because stb was asked for exactly three channels.
    for (std::size_t i = 0; i < count; ++i) image.pixels.push_back({data.get()[3 * i], data.get()[3 * i + 1], data.get()[3 * i + 2]});
    return image;
}

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

}  // namespace brisken::test
