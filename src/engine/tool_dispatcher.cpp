/*
 * Keeps one process-wide tool executor in a shared pointer guarded by a mutex, and routes every
 * tool call to it. A lookup copies the pointer under the lock, so a call already running keeps its
 * dispatcher alive even if another thread swaps in a new one. An empty slot falls back to an
 * executor that refuses every call. A scoped registration swaps its dispatcher in and later swaps
 * the previous one back, so nested scopes restore correctly only when they end in reverse order.
 */
#include "engine/tool_dispatcher.h"

#include <fmt/format.h>

#include <mutex>

namespace brisken {
namespace {

// The fallback executor never runs anything: each dispatch returns an error text that names the
// tool.
class NoExecutor final : public ToolDispatcher {
public:
    std::expected<std::string, std::string> dispatch(ToolContext&, const std::filesystem::path&, std::string_view,
                                                     std::string_view tool, const json::Value&) override {
        return std::unexpected(fmt::format(
            "Exécuteur d’outils non disponible dans cette version : l’outil `{}` n’a pas été exécuté.", tool));
    }
};

std::mutex g_dispatcher_mutex;
std::shared_ptr<ToolDispatcher> g_dispatcher;  // guarded by g_dispatcher_mutex; empty means the default

// Swaps under the lock and returns the old pointer, which may be empty, so a caller that restores
// it gets back exactly what was there.
std::shared_ptr<ToolDispatcher> exchange_dispatcher(std::shared_ptr<ToolDispatcher> dispatcher) {
    std::lock_guard lock(g_dispatcher_mutex);
    return std::exchange(g_dispatcher, std::move(dispatcher));
}

}  // namespace

// The base context holds no state and ignores the family; an executor overrides this to carry its
// own per-run data.
std::unique_ptr<ToolContext> ToolDispatcher::new_context(std::string_view) { return std::make_unique<ToolContext>(); }

void set_tool_dispatcher(std::shared_ptr<ToolDispatcher> dispatcher) { exchange_dispatcher(std::move(dispatcher)); }

std::shared_ptr<ToolDispatcher> tool_dispatcher() {
    static const std::shared_ptr<ToolDispatcher> fallback = std::make_shared<NoExecutor>();
    std::lock_guard lock(g_dispatcher_mutex);
    return g_dispatcher ? g_dispatcher : fallback;
}

std::expected<std::string, std::string> dispatch_tool_call(ToolContext& context, const std::filesystem::path& project,
                                                           std::string_view mode, std::string_view tool,
                                                           const json::Value& arguments) {
    // The lock is released before dispatch runs, so a long tool call never blocks registration.
    return tool_dispatcher()->dispatch(context, project, mode, tool, arguments);
}

ScopedToolDispatcher::ScopedToolDispatcher(std::shared_ptr<ToolDispatcher> dispatcher)
    : m_previous(exchange_dispatcher(std::move(dispatcher))) {}

ScopedToolDispatcher::~ScopedToolDispatcher() { exchange_dispatcher(std::move(m_previous)); }

}  // namespace brisken
