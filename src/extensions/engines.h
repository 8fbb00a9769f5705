#pragma once
// The four downloadable document engines, run as MCP servers, that create and
// edit Word, spreadsheet, presentation and PDF files in a project.
#include <array>
#include <string_view>

namespace brisken {

inline constexpr std::array<std::string_view, 4> document_engine_names = {"vorbex", "tabrix", "slydel", "pagonis"};

// Trimmed and compared without ASCII case; the empty name is none of them.
bool is_document_engine_name(std::string_view server_name);

}  // namespace brisken
