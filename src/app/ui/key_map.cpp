/*
 * Maps GLFW key codes and modifier bits to the window's Key and KeyMods. key_from_glfw first tries
 * the single character the keyboard layout reports for the key and uses the physical-position
 * table only when that gives nothing. Both paths rely on Key::A to Key::Z and Key::Digit0 to
 * Key::Digit9 being contiguous runs in the enum.
 */
#include "app/ui/key_map.h"

#include <map>
#include <string_view>

#include <GLFW/glfw3.h>

namespace brisken {
namespace {

std::optional<Key> key_from_character(char c) {
    // Letters map by offset from Key::A: for example, 'q' and 'Q' both give Key::A + 16.
    if (c >= 'a' && c <= 'z') return static_cast<Key>(static_cast<int>(Key::A) + (c - 'a'));
    if (c >= 'A' && c <= 'Z') return static_cast<Key>(static_cast<int>(Key::A) + (c - 'A'));
    if (c >= '0' && c <= '9') return static_cast<Key>(static_cast<int>(Key::Digit0) + (c - '0'));
    static const std::map<char, Key> punctuation = {
        {',', Key::Comma}, {'.', Key::Period}, {'/', Key::Slash}, {'-', Key::Minus}, {'=', Key::Equals},
    };
    // Any other character, such as ';', gives no key, and the caller then falls back to the key's
    // position.
    if (auto found = punctuation.find(c); found != punctuation.end()) return found->second;
    return std::nullopt;
}

std::optional<Key> key_from_position(int glfw_key) {
    static const std::map<int, Key> named = {
        {GLFW_KEY_SPACE, Key::Space},       {GLFW_KEY_ENTER, Key::Enter},       {GLFW_KEY_KP_ENTER, Key::Enter},
        {GLFW_KEY_ESCAPE, Key::Escape},     {GLFW_KEY_TAB, Key::Tab},           {GLFW_KEY_BACKSPACE, Key::Backspace},
        {GLFW_KEY_DELETE, Key::Delete},     {GLFW_KEY_UP, Key::ArrowUp},        {GLFW_KEY_DOWN, Key::ArrowDown},
        {GLFW_KEY_LEFT, Key::ArrowLeft},    {GLFW_KEY_RIGHT, Key::ArrowRight},  {GLFW_KEY_HOME, Key::Home},
        {GLFW_KEY_END, Key::End},           {GLFW_KEY_PAGE_UP, Key::PageUp},    {GLFW_KEY_PAGE_DOWN, Key::PageDown},
        {GLFW_KEY_COMMA, Key::Comma},       {GLFW_KEY_PERIOD, Key::Period},     {GLFW_KEY_SLASH, Key::Slash},
        {GLFW_KEY_MINUS, Key::Minus},       {GLFW_KEY_EQUAL, Key::Equals},
    };
    if (auto found = named.find(glfw_key); found != named.end()) return found->second;
    // A GLFW letter code maps by offset: GLFW_KEY_C gives Key::A + 2.
    if (glfw_key >= GLFW_KEY_A && glfw_key <= GLFW_KEY_Z)
        return static_cast<Key>(static_cast<int>(Key::A) + (glfw_key - GLFW_KEY_A));
    if (glfw_key >= GLFW_KEY_0 && glfw_key <= GLFW_KEY_9)
        return static_cast<Key>(static_cast<int>(Key::Digit0) + (glfw_key - GLFW_KEY_0));
    return std::nullopt;
}

}  // namespace

std::optional<Key> key_from_glfw(int glfw_key, const char* layout_name) {
    if (layout_name) {
        std::string_view name(layout_name);
        // Only one-byte names are tried; a multi-byte UTF-8 name such as an accented letter, or a
        // null name, goes straight to the position table. On an AZERTY keyboard the key GLFW calls
        // Q reports "a" and gives Key::A.
        if (name.size() == 1)
            if (auto key = key_from_character(name.front())) return key;
    }
    return key_from_position(glfw_key);
}

KeyMods mods_from_glfw(int glfw_mods) {
    return {
        .command = (glfw_mods & (GLFW_MOD_CONTROL | GLFW_MOD_SUPER)) != 0,
        .shift = (glfw_mods & GLFW_MOD_SHIFT) != 0,
        .alt = (glfw_mods & GLFW_MOD_ALT) != 0,
    };
}

}  // namespace brisken
