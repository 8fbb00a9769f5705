/*
 * Builds the toolkit's look from the palette and keeps the process-wide dark flag. theme_style
 * starts from Dear ImGui's stock light or dark style, then overwrites its colours (set_colors) and
 * sizes (set_sizes); theme_extras carries the colours the style has no slot for. apply_theme sets
 * the atomic flag at once but only records the wanted look in state.pending_theme, which
 * install_pending_theme copies into the live style between frames. The remaining functions paint
 * the logo and soft shadows straight into a draw list.
 */
#include "app/ui/theme.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace brisken {
namespace {

// Only the flag itself is shared through this; relaxed loads and stores order no other data.
std::atomic<bool> DARK_MODE{false};

constexpr float window_rounding = 12;
constexpr float widget_rounding = 8;
// Buttons have an inner margin of 11 × 6 and are at least 32 points high.
// Dear ImGui sizes a frame as font size + 2 × padding and has no minimum
// height, so the vertical padding is what makes a 13-point button 32 high.
const ImVec2 frame_padding{11, (32 - 13) / 2.0f};

// A linear mix per channel, rounded to nearest: accent 200, surface 100 and t = 0.2 give 0.2 × 200
// + 0.8 × 100 = 120. The min caps the value at 255 before the narrowing cast.
std::uint8_t blend_channel(std::uint8_t accent, std::uint8_t surface, float t) {
    float mixed = t * static_cast<float>(accent) + (1.0f - t) * static_cast<float>(surface);
    return static_cast<std::uint8_t>(std::min(std::round(mixed), 255.0f));
}

// Keeps the colour's red, green and blue but replaces its alpha, so 0.25 gives a quarter-opaque
// version whatever alpha the palette entry had.
ImVec4 alpha_of(Rgba color, float alpha) {
    ImVec4 v = to_imgui_vec(color);
    v.w = alpha;
    return v;
}

// `none` is fully transparent black, used for slots that should draw nothing, such as child
// backgrounds and plain table rows.
void set_colors(ImGuiStyle& style, const Palette& p, bool dark) {
    ImVec4* c = style.Colors;
    const ImVec4 none{0, 0, 0, 0};
    c[ImGuiCol_Text] = to_imgui_vec(p.text_primary);
    c[ImGuiCol_TextDisabled] = to_imgui_vec(p.text_faint);
    c[ImGuiCol_WindowBg] = to_imgui_vec(p.surface);
    c[ImGuiCol_ChildBg] = none;
    c[ImGuiCol_PopupBg] = to_imgui_vec(p.surface);
    c[ImGuiCol_Border] = to_imgui_vec(p.border);
    c[ImGuiCol_BorderShadow] = none;
    c[ImGuiCol_FrameBg] = to_imgui_vec(p.surface_tint);
    c[ImGuiCol_FrameBgHovered] = to_imgui_vec(p.hover);
    c[ImGuiCol_FrameBgActive] = to_imgui_vec(p.selected);
    c[ImGuiCol_TitleBg] = to_imgui_vec(p.surface);
    c[ImGuiCol_TitleBgActive] = to_imgui_vec(p.surface);
    c[ImGuiCol_TitleBgCollapsed] = to_imgui_vec(p.surface);
    c[ImGuiCol_MenuBarBg] = to_imgui_vec(p.surface);
    // Floating scroll bars in the foreground colour; the toolkit has no
    // dormant state, so the idle handle stays faintly visible. Under the
    // pointer the handle is fully opaque.
    c[ImGuiCol_ScrollbarBg] = none;
    c[ImGuiCol_ScrollbarGrab] = alpha_of(p.text_primary, 0.25f);
    c[ImGuiCol_ScrollbarGrabHovered] = alpha_of(p.text_primary, 1.0f);
    c[ImGuiCol_ScrollbarGrabActive] = alpha_of(p.text_primary, 1.0f);
    c[ImGuiCol_CheckMark] = to_imgui_vec(p.text_primary);
    c[ImGuiCol_SliderGrab] = to_imgui_vec(p.border_strong);
    c[ImGuiCol_SliderGrabActive] = to_imgui_vec(p.accent);
    c[ImGuiCol_Button] = to_imgui_vec(p.surface_tint);
    c[ImGuiCol_ButtonHovered] = to_imgui_vec(p.hover);
    c[ImGuiCol_ButtonActive] = to_imgui_vec(p.selected);
    c[ImGuiCol_Header] = to_imgui_vec(p.selected);
    c[ImGuiCol_HeaderHovered] = to_imgui_vec(p.hover);
    c[ImGuiCol_HeaderActive] = to_imgui_vec(p.selected);
    c[ImGuiCol_Separator] = to_imgui_vec(p.border);
    c[ImGuiCol_SeparatorHovered] = to_imgui_vec(p.border_strong);
    c[ImGuiCol_SeparatorActive] = to_imgui_vec(p.accent);
    c[ImGuiCol_ResizeGrip] = none;
    c[ImGuiCol_ResizeGripHovered] = to_imgui_vec(p.border_strong);
    c[ImGuiCol_ResizeGripActive] = to_imgui_vec(p.accent);
    c[ImGuiCol_Tab] = to_imgui_vec(p.surface_tint);
    c[ImGuiCol_TabHovered] = to_imgui_vec(p.hover);
    c[ImGuiCol_TabActive] = to_imgui_vec(p.selected);
    c[ImGuiCol_TabUnfocused] = to_imgui_vec(p.surface_tint);
    c[ImGuiCol_TabUnfocusedActive] = to_imgui_vec(p.selected);
    c[ImGuiCol_TableHeaderBg] = to_imgui_vec(p.surface_tint);
    c[ImGuiCol_TableBorderStrong] = to_imgui_vec(p.border_strong);
    c[ImGuiCol_TableBorderLight] = to_imgui_vec(p.border);
    c[ImGuiCol_TableRowBg] = none;
    c[ImGuiCol_TableRowBgAlt] = to_imgui_vec(p.surface_tint);
    c[ImGuiCol_TextSelectedBg] = to_imgui_vec(selection_fill(dark));
    c[ImGuiCol_DragDropTarget] = to_imgui_vec(p.accent);
    c[ImGuiCol_NavHighlight] = to_imgui_vec(p.accent);
    // Black dimming behind modal windows: 130 / 255 ≈ 0.51 opacity in dark mode, 56 / 255 ≈ 0.22
    // in light.
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, (dark ? 130 : 56) / 255.0f);
}

void set_sizes(ImGuiStyle& style) {
    style.WindowPadding = ImVec2(20, 20);
    style.WindowRounding = window_rounding;
    style.WindowBorderSize = 1;
    style.ChildRounding = widget_rounding;
    style.PopupRounding = widget_rounding;
    style.PopupBorderSize = 1;
    style.FramePadding = frame_padding;
    style.FrameRounding = widget_rounding;
    style.FrameBorderSize = 1;
    style.ItemSpacing = ImVec2(8, 8);
    style.ScrollbarSize = 10;
    style.ScrollbarRounding = 10;
    style.GrabMinSize = 12;
    style.GrabRounding = widget_rounding;
    style.TabRounding = widget_rounding;
}

}  // namespace

// The switch covers every enumerator; the final return only serves a value outside them, which
// falls back to Body's 13.5.
float text_size(TextStyle style) {
    switch (style) {
    case TextStyle::Small: return 11;
    case TextStyle::Body: return 13.5f;
    case TextStyle::Button: return 13;
    case TextStyle::Heading: return 17;
    case TextStyle::Monospace: return 12;
    }
    return 13.5f;
}

// Rebuilds the palette for the mode it is given instead of reading dark_mode(), so it serves
// either look; the result is opaque (alpha 255).
Rgba selection_fill(bool dark) {
    const Palette p = palette_for_theme(dark);
    const float t = dark ? 0.32f : 0.2f;
    return {blend_channel(p.accent.r, p.surface.r, t), blend_channel(p.accent.g, p.surface.g, t),
            blend_channel(p.accent.b, p.surface.b, t), 255};
}

ImGuiStyle theme_style(bool dark) {
    ImGuiStyle style;
    if (dark)
        ImGui::StyleColorsDark(&style);
    else
        ImGui::StyleColorsLight(&style);
    set_colors(style, palette_for_theme(dark), dark);
    set_sizes(style);
    return style;
}

// The window shadow falls 12 points with 36 points of blur at alpha 110 dark or 28 light; the
// popup shadow falls half as far with half the blur.
ThemeExtras theme_extras(bool dark) {
    const Palette p = palette_for_theme(dark);
    ThemeExtras extras;
    extras.hyperlink = p.accent;
    extras.faint_background = p.surface_tint;
    extras.extreme_background = p.surface;
    extras.code_background = p.fill_sunken;
    extras.warning_text = p.warning;
    extras.error_text = p.danger;
    extras.selection_fill = selection_fill(dark);
    extras.selection_border = p.accent;
    extras.text_cursor = p.accent;
    extras.text_cursor_width = 1.5f;
    extras.window_shadow = {ImVec2(0, 12), 36, 0, Rgba{0, 0, 0, static_cast<std::uint8_t>(dark ? 110 : 28)}};
    extras.popup_shadow = {ImVec2(0, 6), 18, 0, Rgba{0, 0, 0, static_cast<std::uint8_t>(dark ? 90 : 22)}};
    return extras;
}

bool dark_mode() { return DARK_MODE.load(std::memory_order_relaxed); }

// The flag changes at once for code that reads dark_mode(), while the style waits for
// install_pending_theme.
void apply_theme(AppState& state) {
    DARK_MODE.store(state.saved.dark, std::memory_order_relaxed);
    state.pending_theme = state.saved.dark;
}

// Does nothing when no theme is pending; otherwise replaces the whole live style, then clears the
// request so it is installed only once.
void install_pending_theme(AppState& state) {
    if (!state.pending_theme) return;
    ImGui::GetStyle() = theme_style(*state.pending_theme);
    state.pending_theme.reset();
}

void paint_logo_mark(ImDrawList& painter, Rgba color, float cx, float cy, float unit) {
    const float half = 0.78f * unit / 2;
    const float rounding = std::min(std::round(0.15f * unit), 255.0f);
    const float offset = 0.52f * unit;
    const Rgba translucent = color.with_alpha(170);
    struct Square {
        float dx, dy;
        Rgba fill;
    };
    const Square squares[] = {
        {-offset, -offset, color.with_alpha(255)},
        {offset, -offset, translucent},
        {-offset, offset, translucent},
        {offset, offset, color.with_alpha(255)},
    };
    for (const Square& square : squares) {
        ImVec2 centre(cx + square.dx, cy + square.dy);
        painter.AddRectFilled(ImVec2(centre.x - half, centre.y - half), ImVec2(centre.x + half, centre.y + half),
                              to_imgui(square.fill), rounding);
    }
}

void draw_shadow(ImDrawList& painter, ImVec2 min, ImVec2 max, float rounding, const Shadow& shadow) {
    // Layers from the blur's outer edge inwards, each adding an equal share of
    // the opacity: their sum fades from the full colour under the rectangle
    // to nothing at the blur's reach.
    constexpr int layers = 12;
    // The outermost layer reaches spread + blur / 2 past the rectangle: 18 points for the window
    // shadow (blur 36, spread 0).
    const float grow_max = shadow.spread + shadow.blur / 2;
    const float layer_alpha = static_cast<float>(shadow.color.a) / layers;
    for (int i = 0; i < layers; ++i) {
        // Each layer shrinks by blur / layers: 18, 15, 12 … down to 18 − 33 = −15, so the last
        // layers lie inside the offset rectangle.
        float grow = grow_max - (shadow.blur * static_cast<float>(i) / layers);
        ImVec2 a(min.x + shadow.offset.x - grow, min.y + shadow.offset.y - grow);
        ImVec2 b(max.x + shadow.offset.x + grow, max.y + shadow.offset.y + grow);
        // Each layer gets the rounded share, lround(110 / 12) = 9 for the dark window shadow.
        Rgba color = shadow.color.with_alpha(static_cast<std::uint8_t>(std::lround(layer_alpha)));
        // Rounding grows with the layer so the corners stay concentric; a negative sum (rounding
        // 12, grow −15) is clamped to square corners.
        painter.AddRectFilled(a, b, to_imgui(color), std::max(0.0f, rounding + grow));
    }
}

}  // namespace brisken
