#pragma once
// Masking of credential-looking text before it is stored or leaves the
// process. Purely textual and one-way: nothing is looked up, and a text in
// which nothing looks like a credential comes back byte for byte.
#include <string>
#include <string_view>

#include "platform/json.h"

namespace brisken {

// What a masked credential becomes.
inline constexpr std::string_view secret_marker = "[SECRET MASQUÉ]";

// Replaces keys that carry a vendor prefix, long "Bearer " values and
// JWT-shaped tokens by `secret_marker`. An image carried as a
// "data:image/<subtype>;base64," URL is copied untouched: its payload is
// random bytes, not text. Masking a masked text changes nothing.
std::string mask_secrets(std::string_view text);

// Masks, in place, every string reached through array elements and object
// member values at any depth; member names, numbers, booleans and null stay.
void mask_secrets_in_value(json::Value& value);
void mask_secrets_in_value(json::Ordered& value);

}  // namespace brisken
