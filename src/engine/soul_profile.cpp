/*
 * Reads the profile file in three steps: the path under the data root; a parse that checks UTF-8,
 * requires a JSON object and fills each of the six string members through the field table; and a
 * loader that turns any failure into the default-constructed profile and sanitises whatever did
 * parse. Because load_soul_profile runs parse and then sanitize_soul_profile, callers always get
 * cut and stripped text.
 */
#include "engine/soul_profile.h"

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"
#include "store/data_root.h"

namespace brisken {
namespace {

using json::Presence;
// Each entry maps a JSON member name to the SoulProfile member it fills; Optional leaves that
// member empty when the name is absent.
constexpr json::Field<SoulProfile> soul_fields[] = {
    {"assistant_name", Presence::Optional, json::member<&SoulProfile::assistant_name>},
    {"tone", Presence::Optional, json::member<&SoulProfile::tone>},
    {"company_context", Presence::Optional, json::member<&SoulProfile::company_context>},
    {"writing_rules", Presence::Optional, json::member<&SoulProfile::writing_rules>},
    {"default_currency", Presence::Optional, json::member<&SoulProfile::default_currency>},
    {"email_signature", Presence::Optional, json::member<&SoulProfile::email_signature>},
};

}  // namespace

std::filesystem::path soul_profile_path() { return data_root() / "data" / "soul.json"; }

std::optional<SoulProfile> parse_soul_profile(std::string_view text) {
    if (!text::is_valid_utf8(text)) return std::nullopt;
    auto node = json::parse(text);
    // Only the object form: a bare list of texts is not a profile anyone wrote.
    if (!node || node->kind != json::Node::Kind::Object) return std::nullopt;
    json::Reader reader(text);
    SoulProfile profile;
    if (!json::read_record(reader, *node, soul_fields, "SoulProfile", profile)) return std::nullopt;
    return profile;
}

SoulProfile load_soul_profile() {
    auto text = fs::read_file(soul_profile_path());
    // A file that cannot be read yields the default profile, all six strings empty.
    if (!text) return {};
    std::optional<SoulProfile> profile = parse_soul_profile(*text);
    return profile ? sanitize_soul_profile(*profile) : SoulProfile{};
}

}  // namespace brisken
