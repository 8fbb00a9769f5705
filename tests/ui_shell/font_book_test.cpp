/*
 * Checks the font book built through the ImGui harness: each family covers the interface
 * characters and icons, icons line up with capitals, a size not yet baked borrows the nearest
 * baked font until the next frame bakes it, and FontScope sets a size and restores the previous
 * one.
 */
#include "app/ui/font_book.h"

#include <gtest/gtest.h>

#include <string>

#include "imgui_harness.h"
#include "platform/text.h"

namespace brisken {
namespace {

// The icons the pages write, by code point.
constexpr char32_t icon_code_points[] = {
    0xE048, 0xE05F, 0xE06C, 0xE06D, 0xE06F, 0xE091, 0xE09A, 0xE0B9, 0xE0BA, 0xE0CB, 0xE0CC, 0xE0D7, 0xE0E8,
    0xE0F6, 0xE0F7, 0xE10F, 0xE116, 0xE11D, 0xE11E, 0xE12D, 0xE131, 0xE13C, 0xE13D, 0xE151, 0xE152, 0xE154,
    0xE167, 0xE178, 0xE181, 0xE1A4, 0xE1B2, 0xE1B4, 0xE1BB, 0xE1D0, 0xE1F5, 0xE1F9, 0xE1FF, 0xE207, 0xE247,
    0xE286, 0xE29A, 0xE2A1, 0xE304, 0xE326, 0xE357, 0xE37F, 0xE412, 0xE4AE, 0xE529,
};

// Every character outside ASCII that the interface's texts write.
constexpr const char* interface_characters =
    "£«°±²·»ÀÈÉÊÔ×àâçèéêëîôùûœŒïüÿæ’“”–—•…‹›€←↑→↓↗↩↳↶↻∈−≠⌘▶▸▾◆○●⚙⚠⚡✓✕"
    "\u00A0\u202F";

// The four families that the coverage test walks.
constexpr FontFamily families[] = {FontFamily::Proportional, FontFamily::Bold, FontFamily::Monospace,
                                   FontFamily::Editorial};

// next_code_point advances pos past each decoded character, so the loop ends once pos reaches the
// end of the text.
std::vector<char32_t> code_points(std::string_view utf8) {
    std::vector<char32_t> points;
    for (std::size_t pos = 0; pos < utf8.size();) points.push_back(text::next_code_point(utf8, pos));
    return points;
}

TEST(FontBook, every_family_draws_the_interface_characters_and_icons_without_fallback) {
    test::ImGuiHarness harness;
    for (FontFamily family : families) {
        // Each family is checked at 13.5, the size the size test shows is baked for the body font.
        ImFont* font = harness.fonts().get(family, 13.5f).font;
        ASSERT_NE(font, nullptr);
        // FindGlyphNoFallback gives null for a missing glyph, so every missing character fails
        // with its code point and family.
        for (char32_t c : code_points(interface_characters))
            EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                << "U+" << std::hex << static_cast<int>(c) << " family " << static_cast<int>(family);
        for (char32_t c : icon_code_points)
            EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                << "icon U+" << std::hex << static_cast<int>(c) << " family " << static_cast<int>(family);
        // Anything else shows the replacement character, never nothing.
        EXPECT_EQ(font->FindGlyph(0x4E2D)->Codepoint, 0xFFFD);
    }
}

TEST(FontBook, icons_sit_on_the_line_of_the_capitals_beside_them) {
    test::ImGuiHarness harness;
    for (FontFamily family : {FontFamily::Proportional, FontFamily::Monospace}) {
        // At 17 both glyphs come from the same font, so their boxes share one baseline and can be
        // compared.
        ImFont* font = harness.fonts().get(family, 17).font;
        const ImFontGlyph* capital = font->FindGlyphNoFallback('H');
        const ImFontGlyph* icon = font->FindGlyphNoFallback(0xE13D);  // plus
        ASSERT_TRUE(capital && icon);
        // Vertical centres within 1 pixel, and the icon at least 70% of the height of "H".
        EXPECT_NEAR((icon->Y0 + icon->Y1) / 2, (capital->Y0 + capital->Y1) / 2, 1.0f);
        EXPECT_GT(icon->Y1 - icon->Y0, (capital->Y1 - capital->Y0) * 0.7f);
    }
}

TEST(FontBook, a_size_not_baked_is_drawn_from_the_nearest_and_baked_for_the_next_frame) {
    test::ImGuiHarness harness;
    FontBook& book = harness.fonts();
    EXPECT_FALSE(book.needs_build());
    SizedFont exact = book.get(FontFamily::Proportional, 13.5f);
    EXPECT_EQ(exact.font, book.body());
    EXPECT_FLOAT_EQ(exact.font->FontSize, 13.5f);

    // 15 is not baked: the request keeps its size 15 but borrows the 16 font; 40 is above every
    // baked size and borrows 22. Either request marks the book as needing a build.
    SizedFont borrowed = book.get(FontFamily::Proportional, 15.0f);
    EXPECT_FLOAT_EQ(borrowed.size, 15.0f);
    EXPECT_FLOAT_EQ(borrowed.font->FontSize, 16.0f);  // the smallest larger one
    SizedFont huge = book.get(FontFamily::Proportional, 40.0f);
    EXPECT_FLOAT_EQ(huge.font->FontSize, 22.0f);  // none larger: the largest
    EXPECT_TRUE(book.needs_build());

    // One frame bakes the requested sizes, after which both come back exact and nothing more is
    // needed.
    harness.frame([](FrameOutput&) {});
    EXPECT_FALSE(book.needs_build());
    EXPECT_FLOAT_EQ(book.get(FontFamily::Proportional, 15.0f).font->FontSize, 15.0f);
    EXPECT_FLOAT_EQ(book.get(FontFamily::Proportional, 40.0f).font->FontSize, 40.0f);
    EXPECT_FALSE(book.needs_build());
    // Styles map to sizes: Heading to 17, Monospace to 12.
    EXPECT_FLOAT_EQ(book.get(TextStyle::Heading).font->FontSize, 17.0f);
    EXPECT_FLOAT_EQ(book.get(TextStyle::Monospace).font->FontSize, 12.0f);
}

TEST(FontBook, a_font_scope_draws_at_its_size_and_restores_the_one_around_it) {
    test::ImGuiHarness harness;
    harness.frame([&](FrameOutput&) {
        ImGui::Begin("scope");
        const float around = ImGui::GetFontSize();
        {
            // Each scope sets the frame's font size on construction and restores the size around
            // it when it goes out of scope, so nesting unwinds in order.
            FontScope outer(font(FontFamily::Proportional, 16.5f));
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 16.5f);
            {
                FontScope inner(font(FontFamily::Proportional, 16.8f));  // the same baked font, scaled otherwise
                EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 16.8f);
            }
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 16.5f);
        }
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), around);
        ImGui::End();
    });
}

}  // namespace
}  // namespace brisken
