#pragma once
// The fonts of the window, one Dear ImGui font per family and size. Dear ImGui
// bakes every size into its atlas ahead of drawing, so the book starts with the
// sizes the interface uses most; a size asked for during a frame that is not
// baked yet is drawn scaled from the nearest one and baked between frames, so
// from the next frame on it is crisp.
//
// Families, each ending with the icon font so that icons written as text
// resolve in any of them:
//   Proportional  DejaVu Sans, icons
//   Bold          DejaVu Sans Bold, icons
//   Monospace     DejaVu Sans Mono, DejaVu Sans for what it lacks, icons
//   Editorial     DejaVu Serif, DejaVu Sans for what it lacks, icons
#include <vector>

#include <imgui.h>

#include "app/ui/theme.h"

namespace brisken {

enum class FontFamily { Proportional, Bold, Monospace, Editorial };

struct FontKey {
    FontFamily family = FontFamily::Proportional;
    float size = 13.5f;  // points, the height from ascent to descent
    bool operator==(const FontKey& other) const;
};

// A font and the size to draw it at (its own size, or another when scaled).
struct SizedFont {
    ImFont* font = nullptr;
    float size = 0;
};

class FontBook {
public:
    // The theme's text sizes and the sizes most pages draw with.
    static std::vector<FontKey> default_keys();

    explicit FontBook(std::vector<FontKey> keys = default_keys());

    // Clears the atlas, adds every key (and every size asked for since the last
    // build) and builds it. Between frames only: the atlas is locked during one.
    void build(ImFontAtlas& atlas);
    bool needs_build() const { return !m_missing.empty(); }

    // The baked font of this family and size; when not baked yet, the nearest
    // one (the smallest larger, else the largest), remembered for the next build.
    SizedFont get(FontFamily family, float size);
    SizedFont get(TextStyle style);
    ImFont* body() const;

    const std::vector<FontKey>& keys() const { return m_keys; }

private:
    struct Baked {
        FontKey key;
        ImFont* font = nullptr;
    };
    std::vector<FontKey> m_keys;
    std::vector<Baked> m_baked;     // valid after build()
    std::vector<FontKey> m_missing;  // asked for, to bake at the next build
};

// Draws with a font at a size until the end of the scope. The font's scale is
// set so that its text comes out `size` high, and restored on leaving.
class FontScope {
public:
    explicit FontScope(SizedFont font);
    ~FontScope();
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;

private:
    ImFont* m_font;
    float m_saved_scale;
};

// The code points baked for text, and those of the icon font.
const ImWchar* text_glyph_ranges();
const ImWchar* icon_glyph_ranges();

}  // namespace brisken
