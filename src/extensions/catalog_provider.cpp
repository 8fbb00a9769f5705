/*
 * Holds one process-wide catalogue behind a mutex and forwards both list queries to it, using a
 * catalogue that always returns empty lists while none is registered. Each query works on a copy
 * of the pointer, so a catalogue replaced during a query stays alive until the query returns.
 */
#include "extensions/catalog_provider.h"

#include <mutex>

namespace brisken {
namespace {

class EmptyCatalog final : public ExtensionCatalog {
public:
    std::vector<SkillInfo> list_skills() const override { return {}; }
    std::vector<McpServerConfig> list_mcp_servers() const override { return {}; }
};

std::mutex g_catalog_mutex;
std::shared_ptr<const ExtensionCatalog> g_catalog;  // guarded by g_catalog_mutex; null: empty

std::shared_ptr<const ExtensionCatalog> current_catalog() {
    static const auto empty = std::make_shared<const EmptyCatalog>();
    std::lock_guard lock(g_catalog_mutex);
    return g_catalog ? g_catalog : empty;
}

}  // namespace

// The returned pointer may be null, and passing it back restores that state.
std::shared_ptr<const ExtensionCatalog> set_extension_catalog(std::shared_ptr<const ExtensionCatalog> catalog) {
    std::lock_guard lock(g_catalog_mutex);
    return std::exchange(g_catalog, std::move(catalog));
}

std::vector<SkillInfo> list_skills() { return current_catalog()->list_skills(); }
std::vector<McpServerConfig> list_mcp_servers() { return current_catalog()->list_mcp_servers(); }

// Exact, case-sensitive comparison with three fixed labels.
bool is_own_mcp_source(std::string_view source) {
    return source == "Tormune" || source == "Brisken OS" || source == "Brisken Duzi";
}

}  // namespace brisken
