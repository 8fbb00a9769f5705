#pragma once
// The user's standing instructions (data/soul.json) as the system prompt
// shows them. The texts come from the user but reach every prompt, so they are
// always cut to their limits and stripped of lines that try to override the
// assistant's rules.
#include <cstddef>
#include <string>
#include <string_view>

namespace brisken {

struct SoulProfile {
    std::string default_currency;
    std::string writing_rules;
    std::string company_context;
    std::string assistant_name;
    std::string tone;
    std::string email_signature;
    bool operator==(const SoulProfile&) const = default;
};

// Limits in characters.
inline constexpr std::size_t soul_assistant_name_chars = 80;
inline constexpr std::size_t soul_tone_chars = 600;
inline constexpr std::size_t soul_company_context_chars = 600;
inline constexpr std::size_t soul_writing_rules_chars = 1600;
inline constexpr std::size_t soul_default_currency_chars = 16;
inline constexpr std::size_t soul_email_signature_chars = 600;

// One line: the trimmed, non-empty lines without an override phrase (found
// in an ASCII-lowered copy), joined with " ; ", cut after `limit` characters.
std::string strip_injection_lines(std::string_view text, std::size_t limit);

SoulProfile sanitize_soul_profile(const SoulProfile& profile);

// Every field blank once trimmed.
bool soul_profile_is_empty(const SoulProfile& profile);

// Empty, or the "Profil & préférences utilisateur" section of the prompt.
std::string soul_prompt_section(const SoulProfile& profile);

}  // namespace brisken
