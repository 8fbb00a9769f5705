#pragma once
// The catalogue of tool declarations, one builder per family of tools, and
// the small schema vocabulary they are written in. Only the declaration
// builder uses this header.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "tools/declarations.h"

namespace brisken::catalog {

// Parameter schemas; an empty description leaves the "description" key out.
json::Value text(std::string_view description = {});
json::Value flag(std::string_view description = {});
json::Value integer(std::string_view description = {});
json::Value number(std::string_view description = {});
json::Value choice(std::initializer_list<std::string_view> values, std::string_view description = {});
json::Value list(json::Value items, std::string_view description = {});
json::Value free_object(std::string_view description = {});

using Params = std::initializer_list<std::pair<std::string_view, json::Value>>;
using Names = std::initializer_list<std::string_view>;

enum class Extra { Allowed, Forbidden };
// An object schema with its own properties (array items, compute_vat).
json::Value object(Params properties, Names required, Extra extra);

ToolDeclaration declare(std::string_view name, std::string_view description, Params parameters = {},
                        Names required = {});

std::vector<ToolDeclaration> file_tools();          // project files and documents
std::vector<ToolDeclaration> deliverable_tools();   // deliverables, design and review
std::vector<ToolDeclaration> verification_tools();  // office checks and the mission state
std::vector<ToolDeclaration> web_tools();           // web and research
std::vector<ToolDeclaration> agent_tools();         // memory, plan and agents
std::vector<ToolDeclaration> extension_tools();     // Python, commands, skills and MCP
std::vector<ToolDeclaration> mail_tools();
std::vector<ToolDeclaration> publishing_tools();    // publishing and desktop control

}  // namespace brisken::catalog
