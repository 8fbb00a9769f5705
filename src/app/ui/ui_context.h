#pragma once
// What drawing code reaches through the Dear ImGui context during a frame: the
// font book and the frame's requests (a repaint, a link to open). The window
// loop points ImGuiIO::UserData at one UiContext for the length of a frame, as
// Dear ImGui's own state is reached through its current context.
#include <chrono>
#include <string>

#include "app/frame_io.h"
#include "app/ui/font_book.h"

namespace brisken {

struct UiContext {
    FontBook* fonts = nullptr;
    FrameOutput* output = nullptr;
};

// Sets ImGuiIO::UserData for the life of the scope.
class UiContextScope {
public:
    explicit UiContextScope(UiContext& context);
    ~UiContextScope();
    UiContextScope(const UiContextScope&) = delete;
    UiContextScope& operator=(const UiContextScope&) = delete;

private:
    void* m_previous;
};

// The frame's context; only valid inside a UiContextScope.
UiContext& ui_context();

// Asks for another frame within `delay` even without input.
void request_repaint_after(std::chrono::milliseconds delay);
// Queues a web address; the frame hands it to the link opener after drawing.
void request_link_open(std::string address);
// A font of the book for drawing in this frame.
SizedFont font(FontFamily family, float size);
SizedFont font(TextStyle style);

}  // namespace brisken
