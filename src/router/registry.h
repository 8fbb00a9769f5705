#pragma once
// The router's catalogue of chat models: the nine built-in models, replaced
// or extended entry by entry by data/models_registry.json, with the run
// statistics of data/model_metrics.json merged in. Nothing is cached: every
// load reads both files and hands the caller a list of its own.
//
// Statistics are learnt by load, record, save. In one process these steps run
// under one lock (`update_model_metrics`), so two missions that finish
// together never lose each other's run; between processes the last rename wins.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

// Written as "economy", "standard", "premium", "flagship".
enum class ModelTier : std::uint8_t { Economy, Standard, Premium, Flagship };

// The runs of one model under one statistics key ("finance:moderate").
// Counters saturate at their type's maximum.
struct CategoryPerf {
    std::uint32_t verified_runs = 0;  // Verified plus Failed outcomes
    std::uint32_t verified_successes = 0;
    std::uint32_t incomplete_checks = 0;
    std::uint32_t failures = 0;
    std::uint32_t corrections = 0;
    std::uint32_t consecutive_failures = 0;  // since the last verified or incomplete run
    double total_cost_usd = 0.0;
    std::uint64_t total_latency_ms = 0;
    std::uint32_t latency_samples = 0;
    std::uint64_t last_updated_unix = 0;
    bool operator==(const CategoryPerf&) const = default;
};

using CategoryStats = std::map<std::string, CategoryPerf, std::less<>>;

// Fields in the order they are written; the initialisers are the values of
// keys missing from a file.
struct ModelSpec {
    std::string id;
    std::string label;
    std::string family;
    double input_per_million_usd = 0.5;
    double output_per_million_usd = 1.5;
    std::uint32_t context_window = 128000;
    bool tool_calling = true;
    bool structured_json = true;
    bool multimodal = false;
    bool reasoning = false;
    ModelTier tier = ModelTier::Standard;
    std::vector<std::string> strengths;  // domain keys
    std::optional<std::uint32_t> observed_latency_ms;
    bool available = true;
    std::vector<std::string> aliases;
    CategoryStats category_stats;
    bool operator==(const ModelSpec&) const = default;
};

// One byte; any code other than 0 and 1 counts as Failed.
enum class RouteOutcome : std::uint8_t { Verified = 0, IncompleteCheck = 1, Failed = 2 };
RouteOutcome route_outcome_from_code(std::uint8_t code);

// What a route needs of a model besides being available.
struct ModelNeeds {
    std::uint32_t context_tokens = 0;
    bool needs_multimodal = false;
    bool needs_tool_calling = false;
    bool needs_structured_json = false;
};

std::string_view model_tier_name(ModelTier tier);
std::optional<ModelTier> parse_model_tier(std::string_view name);

// The nine built-in models, in table order.
const std::vector<ModelSpec>& builtin_models();

std::filesystem::path model_registry_path();  // data root / "data/models_registry.json"
std::filesystem::path model_metrics_path();   // data root / "data/model_metrics.json"

// Never fails: unreadable files are ignored as a whole, silently.
std::vector<ModelSpec> load_model_registry();

// The trimmed id equals the model's id or one of its aliases, ASCII case ignored.
bool model_matches_id(const ModelSpec& model, std::string_view id);
const ModelSpec* find_model(const std::vector<ModelSpec>& models, std::string_view id);
ModelSpec* find_model(std::vector<ModelSpec>& models, std::string_view id);

// The lower-case family compared between models (A to Z lowered only).
std::string model_family_key(const ModelSpec& model);

bool meets_needs(const ModelSpec& model, const ModelNeeds& needs);

// Mean latency under the key, else the observed latency, else the tier's default.
std::uint32_t category_latency_ms(const ModelSpec& model, std::string_view statistics_key);

void record_category_outcome(std::vector<ModelSpec>& models, std::string_view model_id,
                             std::string_view statistics_key, RouteOutcome outcome, std::uint32_t corrections,
                             double cost_usd, std::optional<std::uint32_t> latency_ms, std::uint64_t now_unix);

// Writes the statistics and observed latencies of the list, replacing the
// file through a temporary sibling and a rename; the error is the operating
// system's text. Serialised with `update_model_metrics` within the process.
std::expected<void, std::string> save_model_metrics(const std::vector<ModelSpec>& models,
                                                    const std::filesystem::path& path);

// Load, change, save the statistics at model_metrics_path() under the
// process-wide metrics lock. `change` records outcomes; it must not save.
std::expected<void, std::string> update_model_metrics(const std::function<void(std::vector<ModelSpec>&)>& change);

// The cheapest available model whose family is none of `families`: lowest
// tier, then the cost of 4000 input and 1500 output tokens. All available
// models when every one is of those families; none when none is available.
const ModelSpec* cheapest_model_outside_families(const std::vector<ModelSpec>& models,
                                                 std::initializer_list<std::string_view> families);

// May this model take over from `primary_id` on a route with these needs?
// Not the primary, available, capable, and fewer than 3 consecutive failures
// under the statistics key.
bool is_eligible_fallback(const ModelSpec& model, std::string_view primary_id, const ModelNeeds& needs,
                          std::string_view statistics_key);

// The eligible fallbacks, lazily, in list order. The view refers to `models`.
inline auto eligible_fallbacks(const std::vector<ModelSpec>& models, std::string primary_id, ModelNeeds needs,
                               std::string statistics_key) {
    return models | std::views::filter([primary = std::move(primary_id), needs,
                                        key = std::move(statistics_key)](const ModelSpec& model) {
               return is_eligible_fallback(model, primary, needs, key);
           });
}

// The label of a selection: the profile names, else the matching model's
// label, else the part of the selection after its last "/".
std::string registry_model_label(const std::vector<ModelSpec>& models, std::string_view selection);

// "⚡ Auto-Router" for "auto" and the built-in labels for the nine built-in
// ids without reading a file; anything else through a freshly loaded registry.
std::string model_label(std::string_view selection);

// The registry file's text (version 1, every model in list order), as
// registry synchronisation writes it.
std::string registry_file_text(const std::vector<ModelSpec>& models);

// The metrics file's text for the list.
std::string metrics_file_text(const std::vector<ModelSpec>& models);

}  // namespace brisken
