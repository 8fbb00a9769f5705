/*
 * Decodes the embedded PNG with stb_image, always to four channels, then resamples it with
 * stb_image_resize to seven square sizes for the window manager.
 */
#include "app/ui/window_icon.h"

#include <memory>

#include <stb_image.h>
#include <stb_image_resize.h>

#include "app/ui/embedded_assets.h"

namespace brisken {

std::expected<RgbaImage, std::string> load_window_icon() {
    const auto png = assets::window_icon_png();
    int width = 0;
    int height = 0;
    int channels = 0;
    // The decoded buffer is released by stbi_image_free on every path out of the function.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4),
        stbi_image_free);
    if (!pixels) return std::unexpected(std::string("icône embarquée illisible"));
    RgbaImage icon{width, height, {}};
    icon.pixels.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 4);
    return icon;
}

std::vector<RgbaImage> window_icon_sizes(const RgbaImage& icon) {
    std::vector<RgbaImage> sizes;
    for (int side : {16, 24, 32, 48, 64, 128, 256}) {
        RgbaImage scaled{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4)};
        // Stride 0 means packed rows, and 4 channels with alpha at index 3; a size the resizer
        // fails on is left out, so the list can have fewer than seven entries.
        if (stbir_resize_uint8_srgb(icon.pixels.data(), icon.width, icon.height, 0, scaled.pixels.data(), side, side, 0,
                                    4, 3, 0))
            sizes.push_back(std::move(scaled));
    }
    return sizes;
}

}  // namespace brisken
