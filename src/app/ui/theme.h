#pragma once
// The toolkit's own widget look, set from the palette, and the process-wide
// dark-mode flag for drawing code that receives no application state.
//
// Dear ImGui's style holds colours, roundings and spacings; what it has no
// slot for (hyperlinks, code backgrounds, shadows, the text cursor) is kept in
// ThemeExtras for the widget kit to draw with.
#include <imgui.h>

#include "app/app_state.h"
#include "app/ui/palette.h"

namespace brisken {

// Sizes of the proportional family, in points; monospace keeps the toolkit's 12.
enum class TextStyle { Small, Body, Button, Heading, Monospace };
float text_size(TextStyle style);

struct Shadow {
    ImVec2 offset;
    float blur = 0;
    float spread = 0;
    Rgba color;
};

struct ThemeExtras {
    Rgba hyperlink;
    Rgba faint_background;    // alternate rows
    Rgba extreme_background;  // text-field and scroll-area ground
    Rgba code_background;
    Rgba warning_text;
    Rgba error_text;
    Rgba selection_fill;
    Rgba selection_border;
    Rgba text_cursor;
    float text_cursor_width = 1.5f;
    Shadow window_shadow;
    Shadow popup_shadow;
};

// The toolkit's standard light or dark look with every value of the theme written over it.
ImGuiStyle theme_style(bool dark);
ThemeExtras theme_extras(bool dark);

// t × accent + (1 − t) × surface per channel (t = 0.2 light, 0.32 dark), rounded.
Rgba selection_fill(bool dark);

// The dark flag of the last theme application; readable from any thread.
bool dark_mode();

// Takes the workspace's dark flag: sets dark_mode() now and the toolkit's
// style from the next frame on (install_pending_theme, called between frames,
// so a change in the middle of a frame never mixes two looks).
void apply_theme(AppState& state);
void install_pending_theme(AppState& state);

// The application's mark: four rounded squares in a 2 × 2 grid around
// (cx, cy); the top-right and bottom-left ones at alpha 170.
void paint_logo_mark(ImDrawList& painter, Rgba color, float cx, float cy, float unit);

// A soft shadow under the rectangle, drawn as stacked translucent rounded
// rectangles; the caller draws it on a layer beneath the shadowed window.
void draw_shadow(ImDrawList& painter, ImVec2 min, ImVec2 max, float rounding, const Shadow& shadow);

inline ImU32 to_imgui(Rgba color) { return color.packed(); }
inline ImVec4 to_imgui_vec(Rgba color) {
    return {color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f};
}

}  // namespace brisken
