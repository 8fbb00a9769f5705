/*
 * Gives the shell fixed panels and overlay windows on Dear ImGui. PanelLayout cuts bands off a
 * shrinking rectangle, and draw_panel pins a borderless, unpadded window to each band, draws its
 * separator and puts the content in a child sized to the margins. draw_overlay first draws a
 * full-screen backdrop layer and then the overlay window, raising each in turn, so the window ends
 * above its own shade and shadow and above everything drawn earlier.
 */
#include "app/ui/panels.h"

#include <imgui_internal.h>

#include "app/ui/theme.h"

namespace brisken {
namespace {

// NoBringToFrontOnFocus keeps a clicked panel from rising above the overlays; the panel window
// itself takes no wheel scrolling, which is left to the content child.
constexpr ImGuiWindowFlags panel_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoScrollWithMouse;

// NoInputs lets the mouse pass through the backdrop to whatever is beneath it.
constexpr ImGuiWindowFlags layer_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                                         ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

void draw_separator(ImDrawList& painter, const Rect& rect, Edge edge, Rgba color) {
    const ImU32 c = to_imgui(color);
    switch (edge) {
    // The 0.5-point offset puts the 1-point line on a pixel centre just inside the rect, so it is
    // drawn crisp and is not clipped away.
    case Edge::Left: painter.AddLine({rect.min.x + 0.5f, rect.min.y}, {rect.min.x + 0.5f, rect.max.y}, c); break;
    case Edge::Right: painter.AddLine({rect.max.x - 0.5f, rect.min.y}, {rect.max.x - 0.5f, rect.max.y}, c); break;
    case Edge::Top: painter.AddLine({rect.min.x, rect.min.y + 0.5f}, {rect.max.x, rect.min.y + 0.5f}, c); break;
    case Edge::Bottom: painter.AddLine({rect.min.x, rect.max.y - 0.5f}, {rect.max.x, rect.max.y - 0.5f}, c); break;
    }
}

// A full-screen, non-interactive layer right beneath the overlay: its shade,
// and its shadow where the overlay stood in the last frame.
void draw_backdrop(const OverlaySpec& panel_spec, const std::string& window_name) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    std::string layer_name = std::string("###") + panel_spec.id + "-backdrop";
    ImGui::Begin(layer_name.c_str(), nullptr, layer_flags);
    // Raised before the overlay begins; the overlay is raised afterward and so lies above this
    // layer.
    raise_current_window();
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    // A window clips its drawing inside its padding; the layer covers all.
    painter.PushClipRectFullScreen();
    if (panel_spec.shade) painter.AddRectFilled(viewport->Pos, {viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y}, to_imgui(*panel_spec.shade));
    // The overlay is drawn after this layer, so only its last-frame position is known; on its
    // first frame there is no shadow.
    if (const ImGuiWindow* overlay = ImGui::FindWindowByName(window_name.c_str()); overlay && overlay->WasActive) {
        ImVec2 max(overlay->Pos.x + overlay->Size.x, overlay->Pos.y + overlay->Size.y);
        draw_shadow(painter, overlay->Pos, max, ImGui::GetStyle().WindowRounding, theme_extras(dark_mode()).window_shadow);
    }
    painter.PopClipRect();
    ImGui::End();
}

}  // namespace

Rect PanelLayout::take(Edge edge, float extent) {
    Rect band = m_remaining;
    switch (edge) {
    case Edge::Left:
        // Example: on a 1280 by 800 screen, take(Left, 236) returns x 0 to 236 and leaves x 236 to
        // 1280; extent is not clamped, so callers keep it within what remains.
        band.max.x = band.min.x + extent;
        m_remaining.min.x = band.max.x;
        break;
    case Edge::Right:
        band.min.x = band.max.x - extent;
        m_remaining.max.x = band.min.x;
        break;
    case Edge::Top:
        band.max.y = band.min.y + extent;
        m_remaining.min.y = band.max.y;
        break;
    case Edge::Bottom:
        band.min.y = band.max.y - extent;
        m_remaining.max.y = band.min.y;
        break;
    }
    return band;
}

void draw_panel(const PanelSpec& panel_spec, const std::function<void()>& content) {
    ImGui::SetNextWindowPos(panel_spec.rect.min);
    ImGui::SetNextWindowSize({panel_spec.rect.width(), panel_spec.rect.height()});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui(panel_spec.fill));
    // Padding, rounding and border are zeroed so the window fills its band exactly; the margins
    // are applied to the child instead.
    const bool visible = ImGui::Begin(panel_spec.id, nullptr, panel_flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    // End is called whether or not Begin returned true, as ImGui requires.
    if (visible) {
        if (panel_spec.separator_shown) draw_separator(*ImGui::GetWindowDrawList(), panel_spec.rect, panel_spec.separator_edge, panel_spec.separator);
        const Margins& m = panel_spec.margins;
        ImGui::SetCursorPos({m.left, m.top});
        // A 64-point-wide panel with 10-point side margins gives a 44-point-wide child; margins
        // larger than the panel give zero, not a negative size.
        const ImVec2 inner(std::max(0.0f, panel_spec.rect.width() - m.left - m.right),
                           std::max(0.0f, panel_spec.rect.height() - m.top - m.bottom));
        // The child's id is scoped to its window, so each panel may reuse "content"; EndChild is
        // called whatever BeginChild returned.
        if (ImGui::BeginChild("content", inner, false, ImGuiWindowFlags_NoBackground)) content();
        ImGui::EndChild();
    }
    ImGui::End();
}

void draw_overlay(const OverlaySpec& panel_spec, bool& open, const std::function<void()>& content) {
    if (!open) return;
    // ImGui identifies the window by the part after "###", so changing the title's language keeps
    // its position and state.
    const std::string window_name = panel_spec.title + "###" + panel_spec.id;
    draw_backdrop(panel_spec, window_name);

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Centred only when it appears; after that the user may move it.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize({panel_spec.width, panel_spec.height});
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (!panel_spec.resizable) flags |= ImGuiWindowFlags_NoResize;
    // Passing `open` gives the window a close button, which clears the flag.
    const bool visible = ImGui::Begin(window_name.c_str(), &open, flags);
    raise_current_window();
    if (visible) content();
    ImGui::End();
}

// Uses ImGui's internal API, hence the imgui_internal.h include.
void raise_current_window() { ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow()); }

}  // namespace brisken
