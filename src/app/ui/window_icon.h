#pragma once
// The window icon: the embedded 1024 × 1024 PNG, decoded at launch.
#include <expected>
#include <string>
#include <vector>

#include "app/frame_io.h"

namespace brisken {

// The error is "icône embarquée illisible".
std::expected<RgbaImage, std::string> load_window_icon();

// The icon at the sizes window managers show (16 to 256 pixels square).
std::vector<RgbaImage> window_icon_sizes(const RgbaImage& icon);

}  // namespace brisken
