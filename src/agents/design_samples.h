#pragma once
// `brisken --design-samples FOLDER`: one sample page per design system.
#include <filesystem>
#include <string>

#include "agents/design_systems.h"

namespace brisken {

// Writes "<id>.html" for each design system; file-system errors are ignored.
void write_design_samples(const std::filesystem::path& folder);
std::string design_sample_page(const DesignSystem& system);

// Prints nothing and always ends normally.
int run_design_samples_mode(const std::filesystem::path& folder);

}  // namespace brisken
