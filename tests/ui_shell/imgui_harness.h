#pragma once
// A Dear ImGui context with no window and no GPU, for drawing code under test:
// the font book is baked into the atlas, frames are begun and ended by hand.
#include <functional>

#include <imgui.h>

#include "app/frame_io.h"
#include "app/ui/font_book.h"
#include "app/ui/ui_context.h"

namespace brisken::test {

class ImGuiHarness {
public:
    explicit ImGuiHarness(ImVec2 screen = {1280, 800});
    ~ImGuiHarness();
    ImGuiHarness(const ImGuiHarness&) = delete;
    ImGuiHarness& operator=(const ImGuiHarness&) = delete;

    void set_screen(ImVec2 screen);
    // NewFrame, the drawing inside a UiContextScope, Render; returns the
    // frame's requests, which the drawing receives too.
    FrameOutput frame(const std::function<void(FrameOutput&)>& draw);

    FontBook& fonts() { return m_fonts; }

private:
    ImGuiContext* m_context;
    FontBook m_fonts;
};

}  // namespace brisken::test
