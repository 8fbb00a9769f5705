#pragma once
// GLFW key events turned into the window's own key events. Letters, digits
// and punctuation are taken by the character they type in the user's layout
// (so a shortcut follows the letter printed on the key), falling back to the
// key's position on a US keyboard when the layout gives no such character.
#include <optional>

#include "app/frame_io.h"

namespace brisken {

// `layout_name`: what glfwGetKeyName reports for the key (may be null).
std::optional<Key> key_from_glfw(int glfw_key, const char* layout_name);
KeyMods mods_from_glfw(int glfw_mods);

}  // namespace brisken
