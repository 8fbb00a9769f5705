#pragma once
// Fixed panels and overlay windows on Dear ImGui. The shell lays its panels out
// as side, top and bottom bands cut from the screen in drawing order, with the
// central area taking what remains; each panel is a borderless window pinned
// to its band, whose content sits inside margins that may differ per side.
// Overlays are ordinary windows raised above everything each frame, in the
// order they are drawn.
#include <functional>
#include <optional>
#include <string>

#include <imgui.h>

#include "app/ui/palette.h"

namespace brisken {

struct Margins {
    float left = 0;
    float right = 0;
    float top = 0;
    float bottom = 0;
};

struct Rect {
    ImVec2 min;
    ImVec2 max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
};

enum class Edge { Left, Right, Top, Bottom };

// The part of the screen not yet taken by a panel.
class PanelLayout {
public:
    explicit PanelLayout(ImVec2 screen) : m_remaining{{0, 0}, screen} {}

    // Takes a band of `extent` points along one edge of what remains.
    Rect take(Edge edge, float extent);
    const Rect& remaining() const { return m_remaining; }

private:
    Rect m_remaining;
};

struct PanelSpec {
    const char* id;  // "###…": the window's stable identity
    Rect rect;
    Margins margins;
    Rgba fill;
    Rgba separator;  // a 1-point line on the edge facing the central area
    Edge separator_edge = Edge::Right;
    bool separator_shown = true;
};

// Begin, content, End, whatever Begin returned.
void draw_panel(const PanelSpec& panel_spec, const std::function<void()>& content);

struct OverlaySpec {
    std::string title;  // shown in the title bar
    const char* id;     // the window's stable identity, whatever the title's language
    float width = 0;
    float height = 0;  // 0: fits the content
    bool resizable = true;
    std::optional<Rgba> shade;  // a non-interactive fill over the whole screen, beneath the window
};

// An overlay window with a close button and a shadow, raised above what was
// drawn before it. `open` becomes false when its close button is pressed;
// nothing is drawn while it is false.
void draw_overlay(const OverlaySpec& panel_spec, bool& open, const std::function<void()>& content);

// Raises the window being drawn above every other one (for the command palette).
void raise_current_window();

}  // namespace brisken
