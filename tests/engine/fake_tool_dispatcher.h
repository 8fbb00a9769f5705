/*
 * Replaces the tool layer in engine tests. dispatch logs each call with its tool, arguments, mode,
 * project and context address. It then answers with the handler registered through on(), or with a
 * default text naming the tool. One mutex guards both the handlers and the log, so calls from
 * several threads are all recorded.
 */
#pragma once
// A tool layer for engine tests: records every call and answers from canned
// handlers ("résultat de <tool>" when a tool has none).
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tool_dispatcher.h"

namespace brisken::test {

struct DispatchedCall {
    std::string tool;
    json::Value arguments;
    std::string mode;
    std::filesystem::path project;
    // Address of the caller's context; it is valid only while that context lives.
    const ToolContext* context = nullptr;
};

class FakeToolDispatcher : public ToolDispatcher {
public:
    using Handler = std::function<std::expected<std::string, std::string>(const json::Value& arguments)>;

    // Registering a tool again replaces its handler. Returns itself so registrations chain.
    FakeToolDispatcher& on(std::string tool, Handler handler) {
        std::lock_guard lock(m_mutex);
        m_handlers[std::move(tool)] = std::move(handler);
        return *this;
    }

    std::expected<std::string, std::string> dispatch(ToolContext& context, const std::filesystem::path& project,
                                                     std::string_view mode, std::string_view tool,
                                                     const json::Value& arguments) override {
        // The handler is copied out and run after the lock is released, so a handler can itself
        // dispatch or register without deadlocking.
        Handler handler;
        {
            std::lock_guard lock(m_mutex);
            // The call is logged before its handler runs, so calls whose handler returns an error
            // are logged too.
            m_calls.push_back({std::string(tool), arguments, std::string(mode), project, &context});
            if (auto found = m_handlers.find(std::string(tool)); found != m_handlers.end()) handler = found->second;
        }
        if (handler) return handler(arguments);
        return "résultat de " + std::string(tool);
    }

    // Returns a snapshot copy taken under the lock.
    std::vector<DispatchedCall> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Handler> m_handlers;  // guarded by m_mutex
    std::vector<DispatchedCall> m_calls;        // guarded by m_mutex
};

}  // namespace brisken::test
