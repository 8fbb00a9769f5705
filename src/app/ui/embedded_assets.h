#pragma once
// The files of assets/ compiled into the program (see assets/embed.cmake).
#include <span>

namespace brisken::assets {

std::span<const unsigned char> window_icon_png();  // 1024 × 1024 RGBA
std::span<const unsigned char> sans_ttf();         // DejaVu Sans, cut to the interface's characters
std::span<const unsigned char> sans_bold_ttf();
std::span<const unsigned char> mono_ttf();
std::span<const unsigned char> serif_ttf();
std::span<const unsigned char> icons_ttf();  // the icons at the code points the pages write

}  // namespace brisken::assets
