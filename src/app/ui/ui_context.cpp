/*
 * Lets drawing code reach the current frame's font book and output through ImGuiIO::UserData
 * instead of parameters: the scope stores a UiContext pointer and restores the previous value on
 * exit, so scopes can nest, and each helper here goes through ui_context().
 */
#include "app/ui/ui_context.h"

#include <imgui.h>

namespace brisken {

UiContextScope::UiContextScope(UiContext& context) : m_previous(ImGui::GetIO().UserData) {
    ImGui::GetIO().UserData = &context;
}

UiContextScope::~UiContextScope() { ImGui::GetIO().UserData = m_previous; }

UiContext& ui_context() {
    auto* context = static_cast<UiContext*>(ImGui::GetIO().UserData);
    IM_ASSERT(context && "drawing outside a frame of the window");
    return *context;
}

void request_repaint_after(std::chrono::milliseconds delay) { ui_context().output->request_repaint_after(delay); }

void request_link_open(std::string address) { ui_context().output->links.push_back(std::move(address)); }

SizedFont font(FontFamily family, float size) { return ui_context().fonts->get(family, size); }

SizedFont font(TextStyle style) { return ui_context().fonts->get(style); }

}  // namespace brisken
