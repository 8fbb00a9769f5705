/*
 * Builds the window's Dear ImGui fonts and hands them out by family and size. FontBook keeps the
 * keys to bake with the body font first; build clears the atlas and adds each key as a primary
 * face followed by merged fallbacks, recording the resulting ImFont for that key. During a frame,
 * get returns the exact baked size or the nearest one, and notes the missing size so that the next
 * build bakes it. FontScope then draws with the font scaled to the asked size and puts the scale
 * back. Sizes match at hundredth-of-a-point precision.
 */
#include "app/ui/font_book.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "app/ui/embedded_assets.h"

namespace brisken {
namespace {

// Latin-1 and Extended-A for the texts, the punctuation and spaces of French
// typography (’ « » … and the narrow no-break space), and the symbols the
// interface writes (€ → ⌘ ▶ ● ⚠ ⚡ ✓ ✕…). U+FFFD stands in for anything else.
constexpr ImWchar text_ranges[] = {
    0x0020, 0x00FF, 0x0100, 0x017F, 0x2010, 0x2027, 0x202F, 0x203A, 0x20AC, 0x20AC, 0x2122, 0x2122,
    0x2190, 0x21BB, 0x2208, 0x2208, 0x2212, 0x2212, 0x2248, 0x2248, 0x2260, 0x2265, 0x2318, 0x2318,
    0x2325, 0x2325, 0x23CE, 0x23CE, 0x25B2, 0x25CF, 0x2605, 0x2606, 0x2699, 0x26A1, 0x2713, 0x2717,
    0x2726, 0x2726, 0xFFFD, 0xFFFD, 0,
};

// The icon font's range, merged into every family.
constexpr ImWchar icon_ranges[] = {0xE000, 0xE5FF, 0};

// Hundredths of a point, rounded: 12.2 and 12.2001 share the key 1220, and 12.206 gives 1221.
int size_key(float size) { return static_cast<int>(std::lround(size * 100)); }

void add_source(ImFontAtlas& atlas, std::span<const unsigned char> data, float size, const ImWchar* ranges,
                bool merge) {
    ImFontConfig config;
    // The bytes are embedded in the program, so the atlas must not free them.
    config.FontDataOwnedByAtlas = false;
    // With MergeMode the glyphs go into the font added last instead of starting a new font.
    config.MergeMode = merge;
    config.OversampleH = 2;
    config.OversampleV = 1;
    // The atlas reads the data and never writes it; it only wants a non-const pointer.
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()), size, &config,
                               ranges);
}

ImFont* add_family(ImFontAtlas& atlas, const FontKey& key) {
    std::span<const unsigned char> primary;
    bool sans_fallback = false;
    switch (key.family) {
    case FontFamily::Proportional: primary = assets::sans_ttf(); break;
    case FontFamily::Bold: primary = assets::sans_bold_ttf(); break;
    case FontFamily::Monospace:
        primary = assets::mono_ttf();
        sans_fallback = true;
        break;
    case FontFamily::Editorial:
        primary = assets::serif_ttf();
        sans_fallback = true;
        break;
    }
    add_source(atlas, primary, key.size, text_ranges, false);
    // The primary face is the last font added; the merges below extend this same font and add no
    // new entry.
    ImFont* font = atlas.Fonts.back();
    if (sans_fallback) add_source(atlas, assets::sans_ttf(), key.size, text_ranges, true);
    add_source(atlas, assets::icons_ttf(), key.size, icon_ranges, true);
    return font;
}

}  // namespace

// Compares through size_key, so std::erase and std::find treat 13.5 and 13.4999 as the same key.
bool FontKey::operator==(const FontKey& other) const {
    return family == other.family && size_key(size) == size_key(other.size);
}

std::vector<FontKey> FontBook::default_keys() {
    std::vector<FontKey> keys;
    // 14 proportional sizes; with 3 bold, one monospace and one editorial, the list has 19 keys
    // before the constructor moves the body key to the front.
    for (float size : {10.5f, 11.0f, 11.5f, 12.0f, 12.2f, 12.5f, 13.0f, 13.5f, 14.0f, 14.5f, 16.0f, 17.0f, 18.0f, 22.0f})
        keys.push_back({FontFamily::Proportional, size});
    for (float size : {13.0f, 13.5f, 17.0f}) keys.push_back({FontFamily::Bold, size});
    keys.push_back({FontFamily::Monospace, text_size(TextStyle::Monospace)});
    keys.push_back({FontFamily::Editorial, 24.0f});
    return keys;
}

FontBook::FontBook(std::vector<FontKey> keys) : m_keys(std::move(keys)) {
    const FontKey body{FontFamily::Proportional, text_size(TextStyle::Body)};
    // Every copy equal to the body key is removed first, so it ends up once and first, whether or
    // not the list held it.
    std::erase(m_keys, body);
    m_keys.insert(m_keys.begin(), body);  // the atlas's first font is the default one
}

void FontBook::build(ImFontAtlas& atlas) {
    // Sizes asked for since the last build join the keys, skipping any already there.
    for (const FontKey& key : m_missing)
        if (std::find(m_keys.begin(), m_keys.end(), key) == m_keys.end()) m_keys.push_back(key);
    m_missing.clear();
    atlas.Clear();
    // atlas.Clear() invalidates the old ImFont pointers, so the baked list is rebuilt from scratch
    // in key order.
    m_baked.clear();
    for (const FontKey& key : m_keys) m_baked.push_back({key, add_family(atlas, key)});
    atlas.Build();
}

SizedFont FontBook::get(FontFamily family, float size) {
    const Baked* larger = nullptr;
    const Baked* largest = nullptr;
    for (const Baked& baked : m_baked) {
        if (baked.key.family != family) continue;
        // An exact match returns the baked size itself; other sizes are drawn scaled.
        if (size_key(baked.key.size) == size_key(size)) return {baked.font, baked.key.size};
        if (baked.key.size > size && (!larger || baked.key.size < larger->key.size)) larger = &baked;
        if (!largest || baked.key.size > largest->key.size) largest = &baked;
    }
    const FontKey wanted{family, size};
    if (std::find(m_missing.begin(), m_missing.end(), wanted) == m_missing.end()) m_missing.push_back(wanted);
    // Example: with 13, 14 and 16 baked, asking for 15 draws the 16 font at 15; asking for 30
    // draws the largest, 22, scaled up to 30.
    if (const Baked* nearest = larger ? larger : largest) return {nearest->font, size};
    // A family with no size baked yet borrows the default font.
    return {body(), size};
}

SizedFont FontBook::get(TextStyle style) {
    // Every style other than Monospace is drawn with the proportional family.
    return get(style == TextStyle::Monospace ? FontFamily::Monospace : FontFamily::Proportional, text_size(style));
}

// Null before the first build; afterwards the first baked key, which the constructor made the body
// font.
ImFont* FontBook::body() const { return m_baked.empty() ? nullptr : m_baked.front().font; }

// The font must not be null. Example: a 16-point font asked to draw at 15 gets a scale of 0.9375.
FontScope::FontScope(SizedFont font) : m_font(font.font), m_saved_scale(font.font->Scale) {
    m_font->Scale = font.size / m_font->FontSize;
    ImGui::PushFont(m_font);
}

FontScope::~FontScope() {
    // The scale is put back before the pop, so the font keeps its own scale for later scopes.
    m_font->Scale = m_saved_scale;
    ImGui::PopFont();
}

const ImWchar* text_glyph_ranges() { return text_ranges; }
const ImWchar* icon_glyph_ranges() { return icon_ranges; }

}  // namespace brisken
