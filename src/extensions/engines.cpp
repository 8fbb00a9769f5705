#include "extensions/engines.h"

#include <algorithm>

#include "platform/text.h"

namespace brisken {

bool is_document_engine_name(std::string_view server_name) {
    // Only valid UTF-8 can be trimmed; other bytes are never an engine name anyway.
    const std::string_view name = text::is_valid_utf8(server_name) ? text::trim(server_name) : server_name;
    return std::ranges::any_of(document_engine_names, [name](std::string_view engine) {
        return text::equals_ignoring_ascii_case(name, engine);
    });
}

}  // namespace brisken
