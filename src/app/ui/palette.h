#pragma once
// The 19 colours every surface, text, border and status mark of the window is
// drawn with, each with a light and a dark value. Built once per frame from
// the workspace's dark flag and handed by reference to whatever draws.
#include <cstdint>

namespace brisken {

// sRGB, 8 bits per channel; packs into one 32-bit word with red first in memory.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    static constexpr Rgba hex(std::uint32_t rrggbb) {
        return {static_cast<std::uint8_t>(rrggbb >> 16), static_cast<std::uint8_t>(rrggbb >> 8),
                static_cast<std::uint8_t>(rrggbb), 255};
    }
    constexpr Rgba with_alpha(std::uint8_t alpha) const { return {r, g, b, alpha}; }
    // Red in the lowest byte, as the drawing library packs its colours.
    constexpr std::uint32_t packed() const {
        return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 | std::uint32_t(a) << 24;
    }
    bool operator==(const Rgba&) const = default;
};

struct Palette {
    Rgba background;      // the central page area and the top bar
    Rgba sidebar;         // the sidebar panels
    Rgba surface;         // cards, the command palette panel
    Rgba surface_tint;    // inner cards
    Rgba fill_sunken;     // neutral fill darker than the background
    Rgba fill_contrast;   // neutral fill that stands out from surface
    Rgba text_primary;    // text, titles, the label of a selected tab
    Rgba text_secondary;  // subtitles, descriptions; the Neutral tone
    Rgba text_faint;      // hints and captions
    Rgba accent;          // kickers, the mark of a selected entry; the Accent tone
    Rgba on_accent;       // text on an accent fill
    Rgba border;          // 1-point borders of cards and separators
    Rgba border_strong;   // the outline of a hovered card
    Rgba success;
    Rgba warning;
    Rgba danger;
    Rgba info;
    Rgba hover;     // a hovered row or button; the track of progress bars
    Rgba selected;  // the selected row or tab
    bool operator==(const Palette&) const = default;
};

inline constexpr int palette_slot_count = 19;

// The light column when `dark` is false, the dark column when true.
Palette palette_for_theme(bool dark);

// Slot by slot in declaration order, 0..18.
const Rgba& palette_slot(const Palette& palette, int slot);

// The colour tones of badges, status pills and progress bars, in this order.
enum class Tone { Neutral, Accent, Info, Success, Warning, Danger };

Rgba tone_color(const Palette& palette, Tone tone);

}  // namespace brisken
