/*
 * Runs Dear ImGui frames without a window or GPU. The constructor makes a context, turns off its
 * ini and log files, and bakes the font book into the atlas. Each frame call rebuilds the fonts
 * first when they ask for it.
 */
#include "imgui_harness.h"

namespace brisken::test {

ImGuiHarness::ImGuiHarness(ImVec2 screen) : m_context(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = screen;
    io.DeltaTime = 1.0f / 60;
    m_fonts.build(*io.Fonts);
    io.FontDefault = m_fonts.body();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Baking the atlas here gives the first NewFrame a built font texture; the pixel data itself
    // is not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

ImGuiHarness::~ImGuiHarness() { ImGui::DestroyContext(m_context); }

void ImGuiHarness::set_screen(ImVec2 screen) { ImGui::GetIO().DisplaySize = screen; }

FrameOutput ImGuiHarness::frame(const std::function<void(FrameOutput&)>& draw) {
    if (m_fonts.needs_build()) {
        m_fonts.build(*ImGui::GetIO().Fonts);
        ImGui::GetIO().FontDefault = m_fonts.body();
    }
    FrameOutput output;
    UiContext context{&m_fonts, &output};
    ImGui::NewFrame();
    {
        UiContextScope scope(context);
        draw(output);
    }
    ImGui::Render();
    return output;
}

}  // namespace brisken::test
