/*
 * Collects the catalog families' declarations into a name-keyed catalogue built on first use, and
 * assembles the per-mode list from the header's three name arrays. The catalog helpers build
 * schema fragments (typed values, enums, arrays, objects) that the families combine through
 * declare. declare then wraps them in tool_declaration's function envelope. tool_declarations
 * copies entries out of the shared catalogue, so a caller may change its list without touching the
 * catalogue.
 */
#include "tools/declarations.h"

#include <cassert>
#include <map>

#include "tools/catalog.h"

namespace brisken {
namespace {

// An empty description is left out, so text() yields just {"type": "string"}.
json::Value typed(std::string_view type, std::string_view description) {
    json::Value schema = {{"type", std::string(type)}};
    if (!description.empty()) schema["description"] = std::string(description);
    return schema;
}

// A parameter listed twice keeps the later schema, because operator[] assigns over the first.
json::Value properties_of(catalog::Params params) {
    json::Value properties = json::Value::object();
    for (const auto& [name, schema] : params) properties[std::string(name)] = schema;
    return properties;
}

std::vector<std::string> names_of(catalog::Names names) { return {names.begin(), names.end()}; }

using Catalogue = std::map<std::string, ToolDeclaration, std::less<>>;

// Built once: the texts never change while the process runs.
const Catalogue& catalogue() {
    // The function-local static is initialised exactly once, even when the first calls are
    // concurrent; after that the catalogue is only read.
    static const Catalogue all = [] {
        Catalogue out;
        for (auto family : {catalog::file_tools, catalog::deliverable_tools, catalog::verification_tools,
                            catalog::web_tools, catalog::agent_tools, catalog::extension_tools,
                            catalog::mail_tools, catalog::publishing_tools})
            for (ToolDeclaration& declaration : family()) {
                std::string name = declaration["function"]["name"].get<std::string>();
                // emplace ignores a name that is already present, so when two families declare the
                // same name, the family earlier in this list wins.
                out.emplace(std::move(name), std::move(declaration));
            }
        return out;
    }();
    return all;
}

template <std::size_t N>
void append_all(std::vector<ToolDeclaration>& out, const std::array<std::string_view, N>& names) {
    const Catalogue& all = catalogue();
    for (std::string_view name : names) {
        auto found = all.find(name);
        // Every name in the header's arrays must be declared by one of the families, so the arrays
        // and the families' names must be kept in step.
        assert(found != all.end());
        out.push_back(found->second);
    }
}

}  // namespace

namespace catalog {

json::Value text(std::string_view description) { return typed("string", description); }
json::Value flag(std::string_view description) { return typed("boolean", description); }
json::Value integer(std::string_view description) { return typed("integer", description); }
json::Value number(std::string_view description) { return typed("number", description); }
json::Value free_object(std::string_view description) { return typed("object", description); }

json::Value choice(std::initializer_list<std::string_view> values, std::string_view description) {
    json::Value schema = typed("string", description);
    json::Value allowed = json::Value::array();
    for (std::string_view value : values) allowed.push_back(std::string(value));
    schema["enum"] = std::move(allowed);
    return schema;
}

json::Value list(json::Value items, std::string_view description) {
    json::Value schema = typed("array", description);
    schema["items"] = std::move(items);
    return schema;
}

// Unlike tool_declaration, this sets additionalProperties only for Extra::Forbidden; otherwise a
// nested object accepts keys it does not list.
json::Value object(Params properties, Names required, Extra extra) {
    json::Value schema = {{"type", "object"},
                          {"properties", properties_of(properties)},
                          {"required", names_of(required)}};
    if (extra == Extra::Forbidden) schema["additionalProperties"] = false;
    return schema;
}

ToolDeclaration declare(std::string_view name, std::string_view description, Params parameters, Names required) {
    return tool_declaration(name, description, properties_of(parameters), names_of(required));
}

}  // namespace catalog

ToolDeclaration tool_declaration(std::string_view name, std::string_view description, json::Value properties,
                                 const std::vector<std::string>& required) {
    // Every tool's top-level parameter object forbids arguments it does not list.
    json::Value parameters = {{"type", "object"},
                              {"properties", std::move(properties)},
                              {"required", required},
                              {"additionalProperties", false}};
    json::Value function = {{"name", std::string(name)},
                            {"description", std::string(description)},
                            {"parameters", std::move(parameters)}};
    return {{"type", "function"}, {"function", std::move(function)}};
}

std::vector<ToolDeclaration> tool_declarations(std::string_view mode) {
    std::vector<ToolDeclaration> out;
    // The reservation covers only the 40 every-mode tools; the longer lists grow as they are
    // appended.
    out.reserve(tools_of_every_mode.size());
    append_all(out, tools_of_every_mode);
    // The order is fixed (every-mode tools, then edit tools, then auto-only tools) and matches
    // positions 1 to 54. Comparison is exact, so "Auto" or "accept_edits" gets only the first 40.
    if (mode == mode_accept_edits || mode == mode_auto) append_all(out, tools_from_accept_edits);
    if (mode == mode_auto) append_all(out, tools_of_auto_only);
    return out;
}

}  // namespace brisken
