#pragma once
// How the mission engine hands one tool call to the tool layer. The tool
// layer sits above the engine, so it registers its executor here at start-up;
// until then every call answers that no executor is built in. Tests register
// fakes.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace brisken {

// The executor's state for one run of a loop (read cache, verified
// deliverables, MCP context, …): made fresh by the dispatcher for each run
// and lent to every call of that run, the Python bridge's included. The
// engine never looks inside; the tool layer derives its own state from it.
class ToolContext {
public:
    virtual ~ToolContext() = default;
};

class ToolDispatcher {
public:
    virtual ~ToolDispatcher() = default;

    // `family` is the model family the turn was routed to.
    virtual std::unique_ptr<ToolContext> new_context(std::string_view family);

    // The tool's result text, or an error text. Applies the permission
    // mode's gates and the project path guard itself.
    virtual std::expected<std::string, std::string> dispatch(ToolContext& context, const std::filesystem::path& project,
                                                             std::string_view mode, std::string_view tool,
                                                             const json::Value& arguments) = 0;
};

// An empty pointer restores the default, which refuses every call.
void set_tool_dispatcher(std::shared_ptr<ToolDispatcher> dispatcher);
std::shared_ptr<ToolDispatcher> tool_dispatcher();

// One call through the registered dispatcher.
std::expected<std::string, std::string> dispatch_tool_call(ToolContext& context, const std::filesystem::path& project,
                                                           std::string_view mode, std::string_view tool,
                                                           const json::Value& arguments);

// Registers a dispatcher for the life of the object, then puts the previous one back.
class ScopedToolDispatcher {
public:
    explicit ScopedToolDispatcher(std::shared_ptr<ToolDispatcher> dispatcher);
    ~ScopedToolDispatcher();
    ScopedToolDispatcher(const ScopedToolDispatcher&) = delete;
    ScopedToolDispatcher& operator=(const ScopedToolDispatcher&) = delete;

private:
    std::shared_ptr<ToolDispatcher> m_previous;
};

}  // namespace brisken
