#pragma once
// The eight named visual styles of HTML deliverables, and the texts through
// which one reaches the model: a section of the system prompt, the sheet of
// the `design_system` tool, and the block to copy into a page's <head>.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brisken {

struct DesignSystem {
    std::string_view id;  // lower-case ASCII
    std::string_view label;
    std::string_view description;
    std::string_view use_cases;
    std::span<const std::string_view> keywords;
    std::span<const std::string_view> font_families;  // css2 syntax: "Inter+Tight:wght@400;500"
    std::string_view font_display;                    // CSS font-family stacks
    std::string_view font_text;
    std::string_view font_mono;
    std::string_view heading_tracking;
    std::string_view heading_line_height;
    std::string_view bg;
    std::string_view surface;
    std::string_view ink;
    std::string_view muted;
    std::string_view line;
    std::string_view accent;
    std::string_view accent_ink;
    std::string_view radius;
    std::span<const std::string_view> rules;
    std::string_view extra_css;
    std::uint16_t heading_weight;
};

// editorial, suisse, maison, signal, institution, affiche, terroir, presse:
// the order of every list, of the automatic choice and of the sample files.
extern const std::array<DesignSystem, 8> DESIGN_SYSTEMS;

// Lower-cased character by character, then fold_accents. Not trimmed.
std::string fold_for_matching(std::string_view text);
// French vowel accents, the cedilla and the typographic apostrophe removed.
std::string fold_accents(std::string_view text);

// By id, or by a piece of its label; a blank name designates the first one.
std::optional<DesignSystem> find_design_system(std::string_view name);
// The design system whose keywords the subject hits most; editorial when none.
const DesignSystem& choose_design_system(std::string_view subject);

std::string render_design_system_sheet(const DesignSystem& system);
// The sheet answered by the agent tool `design_system`.
std::string design_system(const DesignSystem& system);
std::string design_systems_catalog_text();
// `requested` is the workspace's `design` setting: "auto" or a name.
std::string design_system_prompt_note(std::string_view requested, std::string_view subject);

}  // namespace brisken
