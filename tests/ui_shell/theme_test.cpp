/*
 * Checks the theme module against fixed values: every palette slot in both themes, the
 * tone-to-slot mapping, the Dear ImGui style and extras built from the palette, the two-step
 * switch through apply_theme and install_pending_theme, and the outlines and colours of the
 * painted logo mark. Tests that read the live style or fill a draw list make an ImGuiHarness
 * first, because they need a current context.
 */
#include "app/ui/theme.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "imgui_harness.h"

namespace brisken {
namespace {

// One row of the expected palette: the slot's name, printed when a check fails, and its colour as
// 0xRRGGBB in each theme.
struct SlotValues {
    const char* name;
    std::uint32_t light;
    std::uint32_t dark;
};

// Rows are in slot order, because row i is compared with palette_slot(…, i); reordering either the
// rows or the slots breaks the test.
constexpr std::array<SlotValues, palette_slot_count> palette_table = {{
    {"background", 0xFAFAF9, 0x131315},   {"sidebar", 0xF3F3F1, 0x0E0E10},
    {"surface", 0xFFFFFF, 0x1A1A1D},      {"surface_tint", 0xF7F7F5, 0x171719},
    {"fill_sunken", 0xF3F3F0, 0x101012},  {"fill_contrast", 0xF1F0ED, 0x212125},
    {"text_primary", 0x1A1A1C, 0xEEEEF0}, {"text_secondary", 0x64646A, 0xA8A8B2},
    {"text_faint", 0x66666C, 0x9898A4},   {"accent", 0xB24C2A, 0xEA8058},
    {"on_accent", 0xFFFFFF, 0x180E0A},    {"border", 0xE4E4E0, 0x34343A},
    {"border_strong", 0xCCCCC7, 0x585862}, {"success", 0x1C8046, 0x4ABE7A},
    {"warning", 0xA06200, 0xE2A840},      {"danger", 0xC4342C, 0xF06E62},
    {"info", 0x2460C8, 0x70A0F5},         {"hover", 0xECECE9, 0x212125},
    {"selected", 0xE5E5E1, 0x28282D},
}};

// Expected value in the packed form Dear ImGui reads back from a style or a vertex, fully opaque
// unless an alpha is given.
ImU32 packed(std::uint32_t rrggbb, std::uint8_t alpha = 255) { return Rgba::hex(rrggbb).with_alpha(alpha).packed(); }

TEST(Palette, each_theme_gives_its_column_slot_by_slot) {
    const Palette light = palette_for_theme(false);
    const Palette dark = palette_for_theme(true);
    for (int slot = 0; slot < palette_slot_count; ++slot) {
        const SlotValues& row = palette_table[static_cast<std::size_t>(slot)];
        EXPECT_EQ(palette_slot(light, slot), Rgba::hex(row.light)) << row.name;
        EXPECT_EQ(palette_slot(dark, slot), Rgba::hex(row.dark)) << row.name;
        // The alpha of each dark slot is checked on its own as well.
        EXPECT_EQ(palette_slot(dark, slot).a, 255) << row.name;
    }
    EXPECT_EQ(light.surface, Rgba::hex(0xFFFFFF));
    EXPECT_EQ(light.on_accent, Rgba::hex(0xFFFFFF));
    // In dark, these two slots share one value, as the table rows show.
    EXPECT_EQ(dark.fill_contrast, dark.hover);
    // A second call must give an equal palette.
    EXPECT_EQ(palette_for_theme(true), dark);
    // Packed as the drawing library reads it: red first in memory.
    const std::uint32_t word = Rgba::hex(0xB24C2A).packed();
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&word)[0], 0xB2);
}

TEST(Palette, tones_take_their_slots) {
    const Palette p = palette_for_theme(true);
    const std::array<std::pair<Tone, Rgba>, 6> tones = {{
        {Tone::Neutral, p.text_secondary}, {Tone::Accent, p.accent}, {Tone::Info, p.info},
        {Tone::Success, p.success}, {Tone::Warning, p.warning}, {Tone::Danger, p.danger},
    }};
    // Neutral takes text_secondary rather than a slot of its own; the other five tones each take
    // the slot with the same name.
    for (const auto& [tone, color] : tones) EXPECT_EQ(tone_color(p, tone), color);
}

TEST(Theme, the_toolkit_look_takes_the_palette_values) {
    EXPECT_EQ(selection_fill(false), Rgba::hex(0xF0DBD4));
    EXPECT_EQ(selection_fill(true), Rgba::hex(0x5D3B30));
    for (bool dark : {false, true}) {
        const Palette p = palette_for_theme(dark);
        const ImGuiStyle style = theme_style(dark);
        // Turns the style's float colour back into a packed word, so it can be compared exactly
        // with to_imgui of a palette colour.
        auto color = [&](ImGuiCol slot) { return ImGui::ColorConvertFloat4ToU32(style.Colors[slot]); };
        EXPECT_EQ(color(ImGuiCol_WindowBg), to_imgui(p.surface));
        EXPECT_EQ(color(ImGuiCol_Border), to_imgui(p.border));
        EXPECT_EQ(color(ImGuiCol_Text), to_imgui(p.text_primary));
        EXPECT_EQ(color(ImGuiCol_Button), to_imgui(p.surface_tint));
        EXPECT_EQ(color(ImGuiCol_ButtonHovered), to_imgui(p.hover));
        EXPECT_EQ(color(ImGuiCol_ButtonActive), to_imgui(p.selected));
        EXPECT_EQ(color(ImGuiCol_TextSelectedBg), to_imgui(selection_fill(dark)));
        EXPECT_EQ(color(ImGuiCol_TableRowBgAlt), to_imgui(p.surface_tint));
        // The scroll bar's handle under the pointer or held: the foreground colour, opaque.
        EXPECT_EQ(color(ImGuiCol_ScrollbarGrabHovered), to_imgui(p.text_primary));
        EXPECT_EQ(color(ImGuiCol_ScrollbarGrabActive), to_imgui(p.text_primary));
        EXPECT_EQ(style.WindowRounding, 12);
        EXPECT_EQ(style.FrameRounding, 8);
        EXPECT_EQ(style.WindowPadding.x, 20);
        EXPECT_EQ(style.ItemSpacing.y, 8);
        EXPECT_EQ(style.FramePadding.x, 11);
        // A button at the 13-point button size is 32 points high.
        EXPECT_EQ(text_size(TextStyle::Button) + 2 * style.FramePadding.y, 32);
        const ThemeExtras extras = theme_extras(dark);
        EXPECT_EQ(extras.hyperlink, p.accent);
        EXPECT_EQ(extras.code_background, p.fill_sunken);
        EXPECT_EQ(extras.error_text, p.danger);
        // Shadow opacity depends on the theme (110 dark, 28 light), while the popup blur is 18 in
        // both.
        EXPECT_EQ(extras.window_shadow.color.a, dark ? 110 : 28);
        EXPECT_EQ(extras.popup_shadow.blur, 18);
    }
}

TEST(Theme, applying_the_theme_flags_dark_mode_at_once_and_styles_the_next_frame) {
    test::ImGuiHarness harness;
    AppState state;
    // From a default AppState, applying and then installing gives the light look.
    apply_theme(state);
    install_pending_theme(state);
    EXPECT_FALSE(dark_mode());
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]), packed(0xFFFFFF));

    state.saved.dark = true;
    apply_theme(state);
    EXPECT_TRUE(dark_mode());
    // A frame already under way keeps the look it started with.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]), packed(0xFFFFFF));
    install_pending_theme(state);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]), packed(0x1A1A1D));

    // Snapshot, used to show that applying and installing the same theme again changes nothing.
    const ImGuiStyle once = ImGui::GetStyle();
    apply_theme(state);
    install_pending_theme(state);
    // Colors is a plain float array, so memcmp compares every slot bit for bit.
    EXPECT_EQ(std::memcmp(once.Colors, ImGui::GetStyle().Colors, sizeof once.Colors), 0);
    EXPECT_EQ(once.FramePadding.y, ImGui::GetStyle().FramePadding.y);
    // Switching back is only checked through the flag; no install follows.
    state.saved.dark = false;
    apply_theme(state);
    EXPECT_FALSE(dark_mode());
}

TEST(Theme, the_logo_mark_is_four_rounded_squares_the_off_diagonal_ones_translucent) {
    test::ImGuiHarness harness;
    ImVector<ImDrawVert> vertices;
    harness.frame([&](FrameOutput&) {
        // A separate draw list that shares the context's data, reset and clipped to the full
        // screen, so that only paint_logo_mark's vertices end up in it.
        ImDrawList list(ImGui::GetDrawListSharedData());
        list._ResetForNewFrame();
        list.PushClipRectFullScreen();
        list.Flags = ImDrawListFlags_None;  // no anti-aliasing fringe: the exact outlines
        paint_logo_mark(list, Rgba::hex(0xB24C2A), 100, 50, 9);
        // Copied out because the list is destroyed when the lambda returns.
        vertices = list.VtxBuffer;
    });

    // Bounding box, colour and first vertex index of the vertices that fall in one quadrant around
    // the mark's centre (100, 50).
    struct Quadrant {
        float min_x = 1e9, min_y = 1e9, max_x = -1e9, max_y = -1e9;
        ImU32 color = 0;
        int first_vertex = -1;
    };
    std::array<Quadrant, 4> quadrants;  // top-left, top-right, bottom-left, bottom-right
    for (int i = 0; i < vertices.Size; ++i) {
        const ImDrawVert& v = vertices[i];
        // Index is +1 right of x 100 and +2 below y 50; for example, a vertex at (104, 46) goes to
        // 1, the top-right square.
        Quadrant& q = quadrants[(v.pos.x > 100 ? 1 : 0) + (v.pos.y > 50 ? 2 : 0)];
        q.min_x = std::min(q.min_x, v.pos.x);
        q.max_x = std::max(q.max_x, v.pos.x);
        q.min_y = std::min(q.min_y, v.pos.y);
        q.max_y = std::max(q.max_y, v.pos.y);
        // The last vertex seen sets the colour; each square is expected to have one flat colour.
        q.color = v.col;
        if (q.first_vertex < 0) q.first_vertex = i;
    }
    // Expected offset of each square's centre from (100, 50), in the quadrant order above.
    const float centres[4][2] = {{-4.68f, -4.68f}, {4.68f, -4.68f}, {-4.68f, 4.68f}, {4.68f, 4.68f}};
    for (int i = 0; i < 4; ++i) {
        const Quadrant& q = quadrants[static_cast<std::size_t>(i)];
        // The box still spans the full side, because a rounded square keeps the middle of every
        // edge.
        EXPECT_NEAR(q.max_x - q.min_x, 7.02f, 1e-3) << i;
        EXPECT_NEAR(q.max_y - q.min_y, 7.02f, 1e-3) << i;
        EXPECT_NEAR((q.min_x + q.max_x) / 2, 100 + centres[i][0], 1e-3) << i;
        EXPECT_NEAR((q.min_y + q.max_y) / 2, 50 + centres[i][1], 1e-3) << i;
        // The diagonal squares 0 and 3 are opaque, and the off-diagonal ones have alpha 170.
        EXPECT_EQ(q.color, packed(0xB24C2A, i == 0 || i == 3 ? 255 : 170)) << i;
        // First vertex indices must rise, so the squares are painted top-left, top-right,
        // bottom-left, bottom-right.
        if (i > 0) EXPECT_GT(q.first_vertex, quadrants[static_cast<std::size_t>(i - 1)].first_vertex) << "drawing order";
    }
    // A corner radius of 1 point cuts the corner: no vertex sits on the square's corner.
    for (const ImDrawVert& v : vertices) {
        // The top-left square's outer corner is centre 100 − 4.68 minus half the side, 3.51, which
        // gives x 91.81; likewise y is 41.81.
        EXPECT_FALSE(std::abs(v.pos.x - (100 - 4.68f - 3.51f)) < 1e-3 && std::abs(v.pos.y - (50 - 4.68f - 3.51f)) < 1e-3);
    }
}

}  // namespace
}  // namespace brisken
