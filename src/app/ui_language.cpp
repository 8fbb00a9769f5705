/*
 * Holds the process-wide interface language, French until set, in a relaxed atomic that any thread
 * can read.
 */
#include "app/ui_language.h"

#include "platform/text.h"

namespace brisken {
namespace {

std::atomic<UiLanguage> UI_LANGUAGE{UiLanguage::French};

}  // namespace

UiLanguage parse_ui_language(std::string_view value) {
    const std::string lower = text::ascii_lower(text::trim(value));
    // The value is trimmed and lowered first: " EN_us " becomes "en_us" and gives English, while
    // "eng" gives French.
    if (lower == "en" || lower.starts_with("en-") || lower.starts_with("en_")) return UiLanguage::English;
    return UiLanguage::French;
}

UiLanguage ui_language() { return UI_LANGUAGE.load(std::memory_order_relaxed); }

void set_ui_language(UiLanguage language) { UI_LANGUAGE.store(language, std::memory_order_relaxed); }

}  // namespace brisken
