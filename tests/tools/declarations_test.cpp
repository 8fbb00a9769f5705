/*
 * Checks the tool catalogue that tool_declarations returns for each permission mode: which names
 * each mode exposes and in what order, the chat-service function layout of every entry, the
 * allowed shape of every parameter schema, the required lists, enums and descriptions, and that
 * the output does not change with the interface language. The helpers index the "auto" list, the
 * widest one, by tool name, and parameters() caches that map once for the property lookups.
 * expect_schema_shape walks nested schemas recursively and reports each fault with a dotted path.
 * The last test builds a single entry with tool_declaration from a name, a description, properties
 * and a required list.
 */
#include "tools/declarations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/ui_language.h"

namespace brisken {
namespace {

// Read-only tool names in catalogue order, 40 of them; any mode string other than exactly
// "acceptEdits" or "auto" yields exactly this list.
const std::vector<std::string> every_mode = {
    "list_files",       "find_duplicates", "read_file",         "search_files",
    "fetch_url",        "web_search",      "open_in_browser",   "spawn_subagent",
    "remember_fact",    "recall_memory",   "http_request",      "export_deliverable",
    "update_plan",      "spawn_parallel_subagents", "read_document", "run_python",
    "create_slides_or_dashboard", "use_skill", "list_mcp_tools", "call_mcp_tool",
    "firecrawl_scrape", "firecrawl_search", "desktop_apps",     "desktop_snapshot",
    "desktop_find",     "mail_accounts",   "mail_list",         "mail_read",
    "mail_attachments", "mail_draft",      "design_system",     "duel",
    "review_deliverable", "verify_office_deliverable", "mission_state", "publish_site",
    "github_status",    "screenshot_page", "list_agents",       "run_agent",
};
// The 12 names that "acceptEdits" appends after every_mode; "auto" appends them too, then
// auto_mode.
const std::vector<std::string> edit_modes = {
    "github_prepare_pr", "mail_organize", "edit_file",  "write_file",   "create_folder", "move_path",
    "copy_path",         "organize_files", "trash_path", "create_agent", "create_skill",  "delete_agent",
};
// Only "auto" exposes these two, placed after the edit tools.
const std::vector<std::string> auto_mode = {"desktop_act", "run_command"};

// Keeps declaration order so mode lists are compared as ordered vectors; at() fails loudly on a
// declaration lacking function.name instead of skipping it.
std::vector<std::string> names_of(const std::vector<ToolDeclaration>& declarations) {
    std::vector<std::string> names;
    for (const ToolDeclaration& declaration : declarations)
        names.push_back(declaration.at("function").at("name").get<std::string>());
    return names;
}

// Concatenates in argument order, e.g. joined({&every_mode, &edit_modes}) gives the 40 read-only
// names followed by the 12 edit names.
std::vector<std::string> joined(std::initializer_list<const std::vector<std::string>*> parts) {
    std::vector<std::string> out;
    for (const auto* part : parts) out.insert(out.end(), part->begin(), part->end());
    return out;
}

// Every declaration of the widest mode, by name.
std::map<std::string, ToolDeclaration> catalogue() {
    // Keyed by tool name; emplace keeps the first entry on a duplicate name, so a duplicated tool
    // would make the map smaller than the list.
    std::map<std::string, ToolDeclaration> out;
    for (ToolDeclaration& declaration : tool_declarations("auto"))
        out.emplace(declaration["function"]["name"].get<std::string>(), std::move(declaration));
    return out;
}

const json::Value& parameters(const std::string& tool) {
    // Function-local static: built on the first lookup and reused afterwards, so the returned
    // reference stays valid for the whole run.
    static const auto all = catalogue();
    // The map's at() throws for a tool name the catalogue lacks, which fails the calling test.
    return all.at(tool).at("function").at("parameters");
}

const json::Value& property(const std::string& tool, const std::string& name) {
    return parameters(tool).at("properties").at(name);
}

// A set of keys lets layout checks ignore the order in which keys were written.
std::set<std::string> keys_of(const json::Value& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

// The schema keys a parameter may use, at any depth.
void expect_schema_shape(const std::string& where, const json::Value& schema) {
    // Any other key, at any depth, is reported together with its path, such as "plan[].to".
    static const std::set<std::string> allowed = {"type",       "description", "enum",
                                                  "items",      "properties",  "required",
                                                  "additionalProperties"};
    static const std::set<std::string> types = {"string", "integer", "number", "boolean", "array", "object"};
    // EXPECT rather than ASSERT so every stray key in one schema is reported, not only the first.
    for (const auto& [key, value] : schema.items()) EXPECT_TRUE(allowed.contains(key)) << where << " uses " << key;
    // ASSERT returns from this void helper, because the type check below needs the key to exist.
    ASSERT_TRUE(schema.contains("type")) << where;
    EXPECT_TRUE(types.contains(schema["type"].get<std::string>())) << where;
    // An array must describe its items; the path gains "[]" so faults inside show as e.g.
    // "agents[].role".
    if (schema["type"] == "array") {
        ASSERT_TRUE(schema.contains("items")) << where << " has no items";
        expect_schema_shape(where + "[]", schema["items"]);
    }
    if (schema.contains("properties"))
        for (const auto& [name, inner] : schema["properties"].items()) expect_schema_shape(where + "." + name, inner);
    if (schema.contains("additionalProperties")) {
        // When present, additionalProperties may only be false; open objects such as update_plan's
        // steps simply omit it.
        EXPECT_EQ(schema["additionalProperties"], false) << where;
    }
    if (schema.contains("description")) {
        // An absent description is accepted, an empty one is not.
        EXPECT_FALSE(schema["description"].get<std::string>().empty()) << where;
    }
}

TEST(ToolDeclarations, lists_the_tools_of_each_mode_in_catalogue_order) {
    EXPECT_EQ(names_of(tool_declarations("plan")), every_mode);
    EXPECT_EQ(names_of(tool_declarations("acceptEdits")), joined({&every_mode, &edit_modes}));
    EXPECT_EQ(names_of(tool_declarations("auto")), joined({&every_mode, &edit_modes, &auto_mode}));
    // Exact bytes only: anything else is the read-only list.
    for (const char* mode : {"", "Plan", "Auto", "auto ", " auto", "AUTO", "acceptedits", "accept_edits",
                             "acceptEdits\n", "n'importe quoi"})
        EXPECT_EQ(names_of(tool_declarations(mode)), every_mode) << '"' << mode << '"';
}

TEST(ToolDeclarations, every_declaration_has_the_chat_service_layout) {
    for (const auto& [name, declaration] : catalogue()) {
        SCOPED_TRACE(name);
        // The exact key sets are compared, so an extra or a missing key in any declaration fails.
        EXPECT_EQ(keys_of(declaration), (std::set<std::string>{"function", "type"}));
        EXPECT_EQ(declaration["type"], "function");
        const json::Value& function = declaration["function"];
        EXPECT_EQ(keys_of(function), (std::set<std::string>{"description", "name", "parameters"}));
        EXPECT_FALSE(function["description"].get<std::string>().empty());
        const json::Value& params = function["parameters"];
        // All four parameter keys must be present even for tools that take no arguments.
        EXPECT_EQ(keys_of(params), (std::set<std::string>{"additionalProperties", "properties", "required", "type"}));
        EXPECT_EQ(params["type"], "object");
        EXPECT_EQ(params["additionalProperties"], false);
        ASSERT_TRUE(params["properties"].is_object());
        ASSERT_TRUE(params["required"].is_array());
        // Each required name must also be a declared property.
        for (const json::Value& required : params["required"])
            EXPECT_TRUE(params["properties"].contains(required.get<std::string>())) << required;
        // The parameter's own name starts the path used in failure messages.
        for (const auto& [param, schema] : params["properties"].items()) expect_schema_shape(param, schema);
    }
}

// Keys come out alphabetically at every level, "function" before "type" and "additionalProperties"
// first, whatever order they were built in.
TEST(ToolDeclarations, are_written_with_sorted_keys) {
    const std::string text = json::dump_compact(catalogue()["read_file"]);
    EXPECT_EQ(text,
              R"({"function":{"description":"Read a UTF-8 file within the selected project. Sensitive files are )"
              R"(excluded.","name":"read_file","parameters":{"additionalProperties":false,"properties":{"path":)"
              R"({"type":"string"}},"required":["path"],"type":"object"}},"type":"function"})");
    const std::string organize = json::dump_compact(catalogue()["organize_files"]["function"]["parameters"]);
    // dry_run is the first property, so the properties object is sorted too.
    EXPECT_TRUE(organize.starts_with(R"({"additionalProperties":false,"properties":{"dry_run":{"description":)"))
        << organize;
    EXPECT_TRUE(organize.ends_with(R"("required":["plan"],"type":"object"})")) << organize;
}

TEST(ToolDeclarations, require_the_parameters_the_catalogue_names_in_its_order) {
    // Compared as ordered vectors: the same names in another order fail.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"list_files", {}},
        {"find_duplicates", {}},
        {"recall_memory", {}},
        {"use_skill", {}},
        {"list_mcp_tools", {}},
        {"mail_list", {}},
        {"design_system", {}},
        {"read_file", {"path"}},
        {"write_file", {"path", "content"}},
        {"edit_file", {"path", "old_text", "new_text"}},
        {"organize_files", {"plan"}},
        {"create_slides_or_dashboard", {"filename", "title", "html_content"}},
        {"mission_state", {"action"}},
        {"verify_office_deliverable", {"path"}},
        {"call_mcp_tool", {"server", "tool"}},
        {"create_skill", {"name", "description", "instructions"}},
        {"create_agent", {"name", "mission"}},
        {"mail_read", {"id"}},
        {"mail_attachments", {"id"}},
        {"mail_draft", {"body"}},
        {"mail_organize", {"ids", "action"}},
        {"github_prepare_pr", {"title"}},
        {"desktop_snapshot", {"app"}},
        {"desktop_act", {"action"}},
        {"firecrawl_search", {"query"}},
        {"http_request", {"url"}},
    };
    for (const auto& [tool, required] : cases)
        EXPECT_EQ(parameters(tool)["required"].get<std::vector<std::string>>(), required) << tool;
    // Tools without parameters still carry an empty properties object and an empty required array.
    for (const char* tool : {"desktop_apps", "mail_accounts", "github_status", "list_agents"}) {
        EXPECT_EQ(parameters(tool)["properties"], json::Value::object()) << tool;
        EXPECT_EQ(parameters(tool)["required"], json::Value::array()) << tool;
    }
}

TEST(ToolDeclarations, lay_out_nested_and_enumerated_parameters_as_specified) {
    const json::Value plan_item = property("organize_files", "plan")["items"];
    EXPECT_EQ(plan_item["additionalProperties"], false);
    EXPECT_EQ(plan_item["required"], json::Value({"from", "to"}));
    // The "to" schema inside organize_files plan items equals move_path's "to", description
    // included, while copy_path's "to" has none.
    EXPECT_EQ(plan_item["properties"]["to"], property("move_path", "to"));
    EXPECT_EQ(property("move_path", "to")["description"], "New relative path, including the file name");
    EXPECT_FALSE(property("copy_path", "to").contains("description"));

    // These list items are objects without additionalProperties, so extra keys are allowed, and
    // each has two required fields.
    for (const auto& [tool, list] : {std::pair{"update_plan", "steps"}, {"spawn_parallel_subagents", "agents"}}) {
        const json::Value item = property(tool, list)["items"];
        EXPECT_EQ(item["type"], "object") << tool;
        EXPECT_FALSE(item.contains("additionalProperties")) << tool;
        EXPECT_EQ(item["required"].size(), 2u) << tool;
    }

    const json::Value vat = property("mission_state", "compute_vat");
    EXPECT_EQ(vat, json::Value::parse(R"({"type":"object","additionalProperties":false,"required":["ht","vat_pct"],
        "properties":{"ht":{"type":"number"},"vat_pct":{"type":"number"}}})"));
    // A free-form object that holds only a type and a description.
    EXPECT_EQ(property("mission_state", "section_bounds"),
              json::Value::parse(R"({"type":"object","description":"Map of rel_path -> {min, max} real page/slide bounds"})"));
    // Accepts arbitrary arguments: an object type with no properties listed.
    EXPECT_EQ(property("call_mcp_tool", "arguments")["type"], "object");
    EXPECT_FALSE(property("call_mcp_tool", "arguments").contains("properties"));

    const std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> enums = {
        {"mission_state", "action",
         {"get", "register_source", "add_assumption", "set_fact", "lock_contract", "verify_all"}},
        {"mission_state", "origin", {"deterministic_quarn", "python_calc", "source_extraction", "model_proposal"}},
        {"mail_attachments", "action", {"list", "read", "download"}},
        {"mail_organize", "action", {"move", "mark_read", "mark_unread", "flag", "unflag"}},
        {"desktop_act", "action",
         {"click", "type", "set_value", "select", "toggle", "scroll", "focus", "press", "launch"}},
        {"desktop_act", "direction", {"up", "down", "left", "right"}},
    };
    // Counts top-level properties that carry an enum across the whole catalogue; it must equal the
    // six rows above, so any new enum needs its own row. Nested enums are not counted.
    std::size_t enumerated = 0;
    for (const auto& [name, declaration] : catalogue())
        for (const auto& [param, schema] : declaration["function"]["parameters"]["properties"].items())
            enumerated += schema.contains("enum");
    EXPECT_EQ(enumerated, enums.size());
    for (const auto& [tool, param, values] : enums)
        EXPECT_EQ(property(tool, param)["enum"].get<std::vector<std::string>>(), values) << tool << "." << param;

    // Limits live in descriptions, never in the schema.
    EXPECT_EQ(property("screenshot_page", "height"),
              json::Value::parse(R"j({"type":"integer","description":"Optional capture height in px (default 2400, max 6000)"})j"));
    // The two tools share one identical timeout schema, description included.
    EXPECT_EQ(property("run_python", "timeout_seconds"), property("run_command", "timeout_seconds"));
    EXPECT_EQ(property("desktop_snapshot", "window_id")["type"], "string");
    EXPECT_EQ(property("verify_office_deliverable", "expected_amounts")["items"], json::Value({{"type", "number"}}));
    // The same parameter name has a description in verify_office_deliverable but not in
    // mission_state.
    EXPECT_FALSE(property("mission_state", "forbidden_phrases").contains("description"));
    EXPECT_TRUE(property("verify_office_deliverable", "forbidden_phrases").contains("description"));
}

TEST(ToolDeclarations, carry_the_catalogue_descriptions) {
    const auto all = catalogue();
    // Reads from the local copy, so these checks do not depend on the cached map used by
    // property().
    auto description = [&](const std::string& tool) {
        return all.at(tool).at("function").at("description").get<std::string>();
    };
    EXPECT_EQ(description("trash_path"),
              "Move a file or folder to the Tormune trash instead of deleting it. Nothing is ever deleted permanently; "
              "restorable from the History tab. Only use it when the user asked to remove or clean up files.");
    EXPECT_EQ(description("github_prepare_pr"),
              "Prepare a Pull Request draft (title + summary) for the client's GitHub repository. Does NOT commit or "
              "push anything: the client inspects the diff and clicks 'Create Pull Request' in Integrations > GitHub.");
    EXPECT_TRUE(description("spawn_parallel_subagents").starts_with("Wide Research: launch up to 5 specialist"));
    EXPECT_NE(description("run_python").find("All PTC calls go through safety checks and the current mode."),
              std::string::npos);
    EXPECT_NE(description("mission_state").find("supports exact i128 cent math via compute_vat={ht,vat_pct}"),
              std::string::npos);
    EXPECT_NE(description("design_system").find(
                  "(editorial, suisse, maison, signal, institution, affiche, terroir, presse)"),
              std::string::npos);
    EXPECT_TRUE(description("run_command").ends_with("so they can run them with the ▶ Exécuter button."));
    EXPECT_EQ(property("github_prepare_pr", "title")["description"],
              "Short clear Pull Request title (e.g. 'Mise à jour des tarifs et de la page d’accueil')");
    EXPECT_EQ(property("mail_list", "account")["description"], "Account name or address; default = first account");
    // The mail tools share an "account" parameter, but only mail_list describes it.
    for (const char* tool : {"mail_read", "mail_attachments", "mail_draft", "mail_organize"})
        EXPECT_FALSE(property(tool, "account").contains("description")) << tool;
}

TEST(ToolDeclarations, do_not_depend_on_the_interface_language) {
    // The global language is saved and restored so later tests see the setting they started with.
    const UiLanguage before = ui_language();
    set_ui_language(UiLanguage::English);
    const auto english = tool_declarations("auto");
    set_ui_language(UiLanguage::French);
    const auto french = tool_declarations("auto");
    set_ui_language(before);
    EXPECT_EQ(english, french);
}

TEST(ToolDeclarations, builds_one_declaration_from_its_parts) {
    EXPECT_EQ(tool_declaration("ask_agent", "Ask a team member.", json::Value::object(), {}),
              json::Value::parse(R"({"type":"function","function":{"name":"ask_agent","description":"Ask a team member.",
                  "parameters":{"type":"object","properties":{},"required":[],"additionalProperties":false}}})"));
    // Properties are given as b then a; the required list keeps that order while the dumped keys
    // are still sorted.
    const ToolDeclaration two = tool_declaration("t", "d", {{"b", {{"type", "string"}}}, {"a", {{"type", "integer"}}}},
                                                 {"b", "a"});
    EXPECT_EQ(two["function"]["parameters"]["required"], json::Value({"b", "a"}));
}

}  // namespace
}  // namespace brisken
