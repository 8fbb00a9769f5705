/*
 * Holds the two constant colour sets for the light and dark themes and picks one of them per
 * frame. It also lets callers reach the colours by index through a table of member pointers, and
 * maps each status Tone to its colour.
 */
#include "app/ui/palette.h"

#include <array>

namespace brisken {
namespace {

constexpr Palette light_palette{
    .background = Rgba::hex(0xFAFAF9),
    .sidebar = Rgba::hex(0xF3F3F1),
    .surface = Rgba::hex(0xFFFFFF),
    .surface_tint = Rgba::hex(0xF7F7F5),
    .fill_sunken = Rgba::hex(0xF3F3F0),
    .fill_contrast = Rgba::hex(0xF1F0ED),
    .text_primary = Rgba::hex(0x1A1A1C),
    .text_secondary = Rgba::hex(0x64646A),
    .text_faint = Rgba::hex(0x66666C),
    .accent = Rgba::hex(0xB24C2A),
    .on_accent = Rgba::hex(0xFFFFFF),
    .border = Rgba::hex(0xE4E4E0),
    .border_strong = Rgba::hex(0xCCCCC7),
    .success = Rgba::hex(0x1C8046),
    .warning = Rgba::hex(0xA06200),
    .danger = Rgba::hex(0xC4342C),
    .info = Rgba::hex(0x2460C8),
    .hover = Rgba::hex(0xECECE9),
    .selected = Rgba::hex(0xE5E5E1),
};

constexpr Palette dark_palette{
    .background = Rgba::hex(0x131315),
    .sidebar = Rgba::hex(0x0E0E10),
    .surface = Rgba::hex(0x1A1A1D),
    .surface_tint = Rgba::hex(0x171719),
    .fill_sunken = Rgba::hex(0x101012),
    .fill_contrast = Rgba::hex(0x212125),
    .text_primary = Rgba::hex(0xEEEEF0),
    .text_secondary = Rgba::hex(0xA8A8B2),
    .text_faint = Rgba::hex(0x9898A4),
    .accent = Rgba::hex(0xEA8058),
    .on_accent = Rgba::hex(0x180E0A),
    .border = Rgba::hex(0x34343A),
    .border_strong = Rgba::hex(0x585862),
    .success = Rgba::hex(0x4ABE7A),
    .warning = Rgba::hex(0xE2A840),
    .danger = Rgba::hex(0xF06E62),
    .info = Rgba::hex(0x70A0F5),
    .hover = Rgba::hex(0x212125),
    .selected = Rgba::hex(0x28282D),
};

// The order must follow Palette's declaration, as palette_slot promises; the array length is
// palette_slot_count, so a new field needs both the count raised and its pointer added here.
constexpr std::array<Rgba Palette::*, palette_slot_count> slots = {
    &Palette::background,    &Palette::sidebar,   &Palette::surface,     &Palette::surface_tint,
    &Palette::fill_sunken,   &Palette::fill_contrast, &Palette::text_primary, &Palette::text_secondary,
    &Palette::text_faint,    &Palette::accent,    &Palette::on_accent,   &Palette::border,
    &Palette::border_strong, &Palette::success,   &Palette::warning,     &Palette::danger,
    &Palette::info,          &Palette::hover,     &Palette::selected,
};

}  // namespace

// Returns a copy of the chosen constant palette.
Palette palette_for_theme(bool dark) { return dark ? dark_palette : light_palette; }

// at() throws std::out_of_range outside 0 to 18; a negative slot becomes a huge size_t and throws
// too. Slot 11, for example, is border.
const Rgba& palette_slot(const Palette& palette, int slot) { return palette.*slots.at(static_cast<std::size_t>(slot)); }

Rgba tone_color(const Palette& palette, Tone tone) {
    switch (tone) {
    case Tone::Neutral: return palette.text_secondary;
    case Tone::Accent: return palette.accent;
    case Tone::Info: return palette.info;
    case Tone::Success: return palette.success;
    case Tone::Warning: return palette.warning;
    case Tone::Danger: return palette.danger;
    }
    // Reached only for a value outside the six enumerators; it gives the same colour as Neutral.
    return palette.text_secondary;
}

}  // namespace brisken
