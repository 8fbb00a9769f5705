#pragma once
// The process-wide UI language. French is the default; child workers receive
// the window's choice through BRISKEN_LANG.
#include <atomic>
#include <string_view>

namespace brisken {

enum class UiLanguage { French, English };

// "en" in any case, or anything starting with "en-"/"en_", is English.
UiLanguage parse_ui_language(std::string_view value);

UiLanguage ui_language();
void set_ui_language(UiLanguage language);

// Picks the text of the current UI language.
inline std::string_view tr(std::string_view french, std::string_view english) {
    return ui_language() == UiLanguage::English ? english : french;
}

}  // namespace brisken
