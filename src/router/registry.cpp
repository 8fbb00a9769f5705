/*
 * Builds the router's model catalogue from three sources applied in a fixed order. It starts from
 * a built-in table, merges entries read from the registry JSON file (replacing by case-insensitive
 * id or appending), then overlays per-model statistics and latencies from the metrics file.
 * Reading is driven by constant field tables handed to the json helpers, and writing builds
 * ordered JSON objects in the same field order, so a saved file reads back. Run outcomes are
 * folded into per-key CategoryPerf counters with saturating arithmetic. update_model_metrics
 * serialises load, change and save under one process-wide mutex, and the remaining functions match
 * ids, pick the cheapest model and filter fallbacks.
 */
#include "router/registry.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"
#include "router/text_fold.h"
#include "store/data_root.h"

namespace brisken {
namespace {

using json::Field;
using json::Node;
using json::Presence;
using json::Reader;
using Result = std::expected<void, std::string>;

// Ceilings for saturating_add and for clamping a 64-bit mean latency back into 32 bits.
constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Guards the load-record-save of the metrics file within the process.
std::mutex g_metrics_mutex;

// ---------------------------------------------------------------------------
// The built-in table

ModelSpec builtin(std::string id, std::string label, std::string family, ModelTier tier, double input, double output,
                  std::uint32_t context, std::uint32_t latency, bool reasoning, bool multimodal,
                  std::vector<std::string> strengths, std::vector<std::string> aliases = {}) {
    // Every built-in entry is available and supports tool calling and structured JSON;
    // category_stats starts empty, so load_model_registry can fill it from the metrics file.
    ModelSpec m;
    m.id = std::move(id);
    m.label = std::move(label);
    m.family = std::move(family);
    m.input_per_million_usd = input;
    m.output_per_million_usd = output;
    m.context_window = context;
    m.tool_calling = true;
    m.structured_json = true;
    m.multimodal = multimodal;
    m.reasoning = reasoning;
    m.tier = tier;
    m.strengths = std::move(strengths);
    m.observed_latency_ms = latency;
    m.available = true;
    m.aliases = std::move(aliases);
    return m;
}

std::vector<ModelSpec> make_builtin_models() {
    using enum ModelTier;
    // Table order matters: find_model returns the first match, and cheapest_model_outside_families
    // keeps the earlier entry when two entries tie. Only the third entry carries an alias, so that
    // alias finds it.
    return {
        builtin("anthropic/claude-haiku-5.5", "Claude Haiku 5.5 (rapide & éco)", "anthropic", Economy, 0.1, 0.5,
                1000000, 1600, true, true,
                {"general", "office", "email_admin", "seo_geo", "research", "data_analysis"}),
        builtin("openai/gpt-6-luna", "GPT-6 Luna (création visuelle)", "openai", Economy, 0.1, 0.5, 400000, 2100, false,
                true, {"visual_design", "office"}),
        builtin("google/gemini-3.8-flash", "Gemini 3.8 Flash (1M)", "google", Economy, 0.15, 0.6, 1000000, 1900, true,
                true, {"research", "data_analysis", "general"}, {"google/gemini-4-hydrogen"}),
        builtin("deepseek/deepseek-v4.1-flash", "DeepSeek V4.1 Flash (ultra-éco)", "deepseek", Economy, 0.08, 0.3,
                1000000, 2200, true, false, {"finance", "data_analysis", "code"}),
        builtin("z-ai/glm-5.3-flash", "GLM 5.3 Flash", "z-ai", Economy, 0.09, 0.35, 256000, 2000, true, true,
                {"general", "office", "research"}),
        builtin("moonshotai/kimi-k2.7-code", "Kimi K2.7 Duzi (Agentique)", "moonshot", Standard, 0.6, 2.4, 262144, 3100,
                true, false, {"code", "data_analysis"}),
        builtin("openai/gpt-6.2-sol", "GPT-6.2 Sol", "openai", Premium, 2.0, 8.0, 400000, 4200, true, true,
                {"finance", "code", "office", "legal_compliance", "data_analysis"}),
        builtin("anthropic/claude-sonnet-5.5", "Claude Sonnet 5.5", "anthropic", Premium, 3.0, 15.0, 1000000, 4500, true,
                true, {"code", "finance", "office", "legal_compliance", "visual_design", "research", "data_analysis"}),
        builtin("anthropic/claude-opus-5.5", "Claude Opus 5.5 (flagship)", "anthropic", Flagship, 15.0, 75.0, 1000000,
                7200, true, true, {"code", "finance", "legal_compliance", "office", "research", "data_analysis"}),
    };
}

// ---------------------------------------------------------------------------
// Reading the files

// A JSON object read as a map; a repeated key makes it unreadable.
template <class V, class Map, class ReadValue>
std::expected<Map, std::string> read_map(const Reader& r, Node& n, ReadValue&& read_value) {
    // Keys and items are parallel arrays of the object node, indexed together by i.
    if (n.kind != Node::Kind::Object) return std::unexpected(r.invalid_type(n, "a map"));
    Map out;
    for (std::size_t i = 0; i < n.keys.size(); ++i) {
        // The value is read before the key is checked, so an unreadable value is reported even
        // when its key is also repeated.
        auto value = read_value(n.items[i]);
        if (!value) return std::unexpected(std::move(value.error()));
        // A second occurrence of a key fails the whole map instead of keeping the first or last
        // value.
        if (!out.emplace(n.keys[i], std::move(*value)).second)
            return std::unexpected(r.error_at(n.items[i], "duplicate key `" + n.keys[i] + "`"));
    }
    return out;
}

// Every counter is optional, so a missing key keeps the zero from CategoryPerf's initialiser.
constexpr Field<CategoryPerf> category_perf_fields[] = {
    {"verified_runs", Presence::Optional, json::member<&CategoryPerf::verified_runs>},
    {"verified_successes", Presence::Optional, json::member<&CategoryPerf::verified_successes>},
    {"incomplete_checks", Presence::Optional, json::member<&CategoryPerf::incomplete_checks>},
    {"failures", Presence::Optional, json::member<&CategoryPerf::failures>},
    {"corrections", Presence::Optional, json::member<&CategoryPerf::corrections>},
    {"consecutive_failures", Presence::Optional, json::member<&CategoryPerf::consecutive_failures>},
    {"total_cost_usd", Presence::Optional, json::member<&CategoryPerf::total_cost_usd>},
    {"total_latency_ms", Presence::Optional, json::member<&CategoryPerf::total_latency_ms>},
    {"latency_samples", Presence::Optional, json::member<&CategoryPerf::latency_samples>},
    {"last_updated_unix", Presence::Optional, json::member<&CategoryPerf::last_updated_unix>},
};

std::expected<CategoryPerf, std::string> read_category_perf(const Reader& r, Node& n) {
    return json::read_one(r, n, category_perf_fields, "CategoryPerf");
}

std::expected<CategoryStats, std::string> read_category_stats(const Reader& r, Node& n) {
    return read_map<CategoryPerf, CategoryStats>(r, n, [&](Node& item) { return read_category_perf(r, item); });
}

// The tier text must equal a lower-case name exactly; "Economy" fails here because
// parse_model_tier compares case-sensitively.
Result read_tier(const Reader& r, Node& n, ModelSpec& m) {
    auto name = r.string(n);
    if (!name) return std::unexpected(std::move(name.error()));
    auto tier = parse_model_tier(*name);
    if (!tier)
        return std::unexpected(r.error_at(
            n, fmt::format("unknown variant `{}`, expected one of `economy`, `standard`, `premium`, `flagship`", *name)));
    m.tier = *tier;
    return {};
}

Result read_model_stats(const Reader& r, Node& n, ModelSpec& m) {
    auto v = read_category_stats(r, n);
    if (!v) return std::unexpected(std::move(v.error()));
    m.category_stats = std::move(*v);
    return {};
}

// Every field is optional, so an entry holding only an id takes ModelSpec's initialisers for the
// rest; an entry without an id is read here and then dropped by normalized_entry.
constexpr Field<ModelSpec> model_spec_fields[] = {
    {"id", Presence::Optional, json::member<&ModelSpec::id>},
    {"label", Presence::Optional, json::member<&ModelSpec::label>},
    {"family", Presence::Optional, json::member<&ModelSpec::family>},
    {"input_per_million_usd", Presence::Optional, json::member<&ModelSpec::input_per_million_usd>},
    {"output_per_million_usd", Presence::Optional, json::member<&ModelSpec::output_per_million_usd>},
    {"context_window", Presence::Optional, json::member<&ModelSpec::context_window>},
    {"tool_calling", Presence::Optional, json::member<&ModelSpec::tool_calling>},
    {"structured_json", Presence::Optional, json::member<&ModelSpec::structured_json>},
    {"multimodal", Presence::Optional, json::member<&ModelSpec::multimodal>},
    {"reasoning", Presence::Optional, json::member<&ModelSpec::reasoning>},
    {"tier", Presence::Optional, read_tier},
    {"strengths", Presence::Optional, json::member<&ModelSpec::strengths>},
    {"observed_latency_ms", Presence::Optional, json::member<&ModelSpec::observed_latency_ms>},
    {"available", Presence::Optional, json::member<&ModelSpec::available>},
    {"aliases", Presence::Optional, json::member<&ModelSpec::aliases>},
    {"category_stats", Presence::Optional, read_model_stats},
};

struct RegistryFile {
    std::uint32_t version = 0;
    std::vector<ModelSpec> models;
};

Result read_registry_models(const Reader& r, Node& n, RegistryFile& file) {
    auto v = json::read_records(r, n, model_spec_fields, "ModelSpec");
    if (!v) return std::unexpected(std::move(v.error()));
    file.models = std::move(*v);
    return {};
}

constexpr Field<RegistryFile> registry_file_fields[] = {
    {"version", Presence::Optional, json::member<&RegistryFile::version>},
    {"models", Presence::Optional, read_registry_models},
};

// Both maps are keyed by model id exactly as written, and merge_metrics looks them up without case
// folding.
struct MetricsFile {
    std::uint32_t version = 0;
    std::map<std::string, CategoryStats> stats;
    std::map<std::string, std::uint32_t> latency_ms;
};

Result read_metrics_stats(const Reader& r, Node& n, MetricsFile& file) {
    auto v = read_map<CategoryStats, std::map<std::string, CategoryStats>>(
        r, n, [&](Node& item) { return read_category_stats(r, item); });
    if (!v) return std::unexpected(std::move(v.error()));
    file.stats = std::move(*v);
    return {};
}

Result read_metrics_latency(const Reader& r, Node& n, MetricsFile& file) {
    auto v = read_map<std::uint32_t, std::map<std::string, std::uint32_t>>(r, n, [&](Node& item) { return r.u32(item); });
    if (!v) return std::unexpected(std::move(v.error()));
    file.latency_ms = std::move(*v);
    return {};
}

constexpr Field<MetricsFile> metrics_file_fields[] = {
    {"version", Presence::Optional, json::member<&MetricsFile::version>},
    {"stats", Presence::Optional, read_metrics_stats},
    {"latency_ms", Presence::Optional, read_metrics_latency},
};

// A missing file and a malformed one both give nullopt, so the caller ignores the whole file
// either way and no error reaches it.
template <class T, std::size_t N>
std::optional<T> read_file_record(const std::filesystem::path& path, const Field<T> (&fields)[N],
                                  std::string_view name) {
    auto text = fs::read_file(path);
    if (!text) return std::nullopt;
    auto record = json::read_record_text(*text, fields, name);
    if (!record) return std::nullopt;
    return std::move(*record);
}

// A registry entry as it joins the list: trimmed id, label and family filled in.
std::optional<ModelSpec> normalized_entry(ModelSpec entry) {
    // For example, id " acme/foo-1 " becomes "acme/foo-1"; with a blank label and family, label
    // becomes "foo-1" and family becomes "acme" via model_family_key.
    entry.id = std::string(text::trim(entry.id));
    // An entry whose id is blank after trimming never joins the list.
    if (entry.id.empty()) return std::nullopt;
    if (text::trim(entry.label).empty()) entry.label = std::string(after_last_slash(entry.id));
    if (text::trim(entry.family).empty()) entry.family = model_family_key(entry);
    return entry;
}

// The entry replaces the first model whose id matches ignoring ASCII case, or is appended when
// none matches. Replacement is wholesale, so label, aliases and capabilities all come from the
// file entry.
void merge_registry_entry(std::vector<ModelSpec>& models, ModelSpec entry) {
    auto same = std::ranges::find_if(
        models, [&](const ModelSpec& m) { return text::equals_ignoring_ascii_case(m.id, entry.id); });
    if (same == models.end()) {
        models.push_back(std::move(entry));
        return;
    }
    // Statistics already held by the replaced model survive only when the new entry brings none of
    // its own.
    if (entry.category_stats.empty()) entry.category_stats = std::move(same->category_stats);
    *same = std::move(entry);
}

// Metrics come after registry merging, so a model's category_stats from the metrics file override
// any from the registry file. Ids match exactly here, so a metrics key differing only in case is
// ignored.
void merge_metrics(std::vector<ModelSpec>& models, MetricsFile& metrics) {
    for (ModelSpec& m : models) {
        if (auto stats = metrics.stats.find(m.id); stats != metrics.stats.end()) m.category_stats = stats->second;
        if (auto latency = metrics.latency_ms.find(m.id); latency != metrics.latency_ms.end())
            m.observed_latency_ms = latency->second;
    }
}

// ---------------------------------------------------------------------------
// Writing the files

json::Ordered category_perf_json(const CategoryPerf& p) {
    // Every counter is written, zeros included, in the field order read back by
    // category_perf_fields.
    json::Ordered o = json::Ordered::object();
    o["verified_runs"] = p.verified_runs;
    o["verified_successes"] = p.verified_successes;
    o["incomplete_checks"] = p.incomplete_checks;
    o["failures"] = p.failures;
    o["corrections"] = p.corrections;
    o["consecutive_failures"] = p.consecutive_failures;
    o["total_cost_usd"] = p.total_cost_usd;
    o["total_latency_ms"] = p.total_latency_ms;
    o["latency_samples"] = p.latency_samples;
    o["last_updated_unix"] = p.last_updated_unix;
    return o;
}

json::Ordered category_stats_json(const CategoryStats& stats) {
    json::Ordered o = json::Ordered::object();
    for (const auto& [key, perf] : stats) o[key] = category_perf_json(perf);
    return o;
}

json::Ordered model_spec_json(const ModelSpec& m) {
    json::Ordered o = json::Ordered::object();
    o["id"] = m.id;
    o["label"] = m.label;
    o["family"] = m.family;
    o["input_per_million_usd"] = m.input_per_million_usd;
    o["output_per_million_usd"] = m.output_per_million_usd;
    o["context_window"] = m.context_window;
    o["tool_calling"] = m.tool_calling;
    o["structured_json"] = m.structured_json;
    o["multimodal"] = m.multimodal;
    o["reasoning"] = m.reasoning;
    // Written as the tier name so read_tier can parse it back.
    o["tier"] = std::string(model_tier_name(m.tier));
    o["strengths"] = m.strengths;
    // An absent latency is written as JSON null instead of being omitted.
    o["observed_latency_ms"] = m.observed_latency_ms ? json::Ordered(*m.observed_latency_ms) : json::Ordered();
    o["available"] = m.available;
    o["aliases"] = m.aliases;
    o["category_stats"] = category_stats_json(m.category_stats);
    return o;
}

// The caller must hold g_metrics_mutex. The parent directory is created first, and a failure there
// is returned before anything is written.
std::expected<void, std::string> save_model_metrics_locked(const std::vector<ModelSpec>& models,
                                                           const std::filesystem::path& path) {
    if (path.has_parent_path())
        if (auto made = fs::create_dirs(path.parent_path()); !made) return made;
    return fs::write_file_atomic(path, metrics_file_text(models));
}

// For example, a = u32_max - 1 and b = 5: b exceeds the 1 of headroom, so the result is u32_max
// rather than a wrapped small number.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return b > u32_max - a ? u32_max : a + b; }
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > u64_max - a ? u64_max : a + b; }

std::uint32_t tier_default_latency(ModelTier tier) {
    // Indexed by the enum's value: Economy 1800, Standard 3200, Premium 4800, Flagship 7500
    // milliseconds.
    constexpr std::uint32_t defaults[] = {1800, 3200, 4800, 7500};
    return defaults[static_cast<std::size_t>(tier)];
}

// Price of 4000 input and 1500 output tokens.
double reference_cost(const ModelSpec& m) {
    // For example, prices 3.0 and 15.0 give (12000 + 22500) / 1000000 = 0.0345 dollars.
    return (m.input_per_million_usd * 4000 + m.output_per_million_usd * 1500) / 1000000;
}

// The comparison is exact and case-sensitive; callers pass text already trimmed.
bool is_profile_selection(std::string_view trimmed) {
    return trimmed == "auto" || trimmed == "auto:balanced" || trimmed == "auto:fast" || trimmed == "auto:expert";
}

std::string_view profile_selection_label(std::string_view trimmed) {
    if (trimmed == "auto:fast") return "Rapide (Auto)";
    if (trimmed == "auto:expert") return "Expert (Auto)";
    // Both "auto" and "auto:balanced" reach this balanced label.
    return "Équilibré (Auto)";
}

}  // namespace

// Codes 2 and above, not just 2, map to Failed.
RouteOutcome route_outcome_from_code(std::uint8_t code) {
    if (code == 0) return RouteOutcome::Verified;
    if (code == 1) return RouteOutcome::IncompleteCheck;
    return RouteOutcome::Failed;
}

std::string_view model_tier_name(ModelTier tier) {
    // The array order must match the enum's order, since the tier's value is the index.
    constexpr std::string_view names[] = {"economy", "standard", "premium", "flagship"};
    return names[static_cast<std::size_t>(tier)];
}

std::optional<ModelTier> parse_model_tier(std::string_view name) {
    // Tries the four tiers in order against the exact lower-case names.
    for (std::uint8_t i = 0; i < 4; ++i)
        if (model_tier_name(static_cast<ModelTier>(i)) == name) return static_cast<ModelTier>(i);
    return std::nullopt;
}

const std::vector<ModelSpec>& builtin_models() {
    // A function-local static is built once, even under concurrent first calls;
    // load_model_registry copies it, so callers never modify this table.
    static const std::vector<ModelSpec> models = make_builtin_models();
    return models;
}

std::filesystem::path model_registry_path() { return data_root() / "data/models_registry.json"; }
std::filesystem::path model_metrics_path() { return data_root() / "data/model_metrics.json"; }

std::vector<ModelSpec> load_model_registry() {
    // File entries are merged in file order, so when the file repeats an id ignoring case, the
    // later entry replaces the earlier one.
    std::vector<ModelSpec> models = builtin_models();
    if (auto file = read_file_record(model_registry_path(), registry_file_fields, "RegistryFile")) {
        for (ModelSpec& entry : file->models)
            if (auto normalized = normalized_entry(std::move(entry))) merge_registry_entry(models, std::move(*normalized));
    }
    // An unreadable metrics file leaves the built-in and registry values in place.
    if (auto metrics = read_file_record(model_metrics_path(), metrics_file_fields, "MetricsFile"))
        merge_metrics(models, *metrics);
    return models;
}

bool model_matches_id(const ModelSpec& model, std::string_view id) {
    // Only the query is trimmed; the model's id and aliases are compared as stored.
    const std::string_view trimmed = text::trim(id);
    if (trimmed.empty()) return false;
    if (text::equals_ignoring_ascii_case(model.id, trimmed)) return true;
    return std::ranges::any_of(model.aliases,
                               [&](const std::string& alias) { return text::equals_ignoring_ascii_case(alias, trimmed); });
}

const ModelSpec* find_model(const std::vector<ModelSpec>& models, std::string_view id) {
    if (text::trim(id).empty()) return nullptr;
    // The first model in list order whose id or alias matches wins.
    auto found = std::ranges::find_if(models, [&](const ModelSpec& m) { return model_matches_id(m, id); });
    return found == models.end() ? nullptr : &*found;
}

ModelSpec* find_model(std::vector<ModelSpec>& models, std::string_view id) {
    // Reuses the const search; the returned pointer refers to an element of the non-const vector
    // passed in.
    return const_cast<ModelSpec*>(find_model(std::as_const(models), id));
}

std::string model_family_key(const ModelSpec& model) {
    // A non-blank family wins; otherwise the lower-cased text before the id's first slash, such as
    // "acme" for "acme/foo".
    if (!text::trim(model.family).empty()) return text::ascii_lower(model.family);
    return text::ascii_lower(before_first_slash(model.id));
}

bool meets_needs(const ModelSpec& model, const ModelNeeds& needs) {
    // Each need that is set must be met, and the context window must be at least the requested
    // tokens: a 262144-token model fails a need of 262145.
    return model.available && (model.multimodal || !needs.needs_multimodal) &&
           (model.tool_calling || !needs.needs_tool_calling) &&
           (model.structured_json || !needs.needs_structured_json) && model.context_window >= needs.context_tokens;
}

std::uint32_t category_latency_ms(const ModelSpec& model, std::string_view statistics_key) {
    if (auto perf = model.category_stats.find(statistics_key);
        perf != model.category_stats.end() && perf->second.latency_samples > 0) {
        // Integer division truncates: 10001 ms over 3 samples gives 3333.
        const std::uint64_t mean = perf->second.total_latency_ms / perf->second.latency_samples;
        // The mean cannot exceed the largest single sample only if samples fit 32 bits, so it is
        // clamped before narrowing.
        return mean > u32_max ? u32_max : static_cast<std::uint32_t>(mean);
    }
    if (model.observed_latency_ms) return *model.observed_latency_ms;
    return tier_default_latency(model.tier);
}

void record_category_outcome(std::vector<ModelSpec>& models, std::string_view model_id,
                             std::string_view statistics_key, RouteOutcome outcome, std::uint32_t corrections,
                             double cost_usd, std::optional<std::uint32_t> latency_ms, std::uint64_t now_unix) {
    // An unknown id records nothing and reports nothing.
    ModelSpec* model = find_model(models, model_id);
    if (!model) return;
    // A missing or zero latency counts as no sample, both for the moving average and for the
    // per-key totals.
    const bool latency_counts = latency_ms && *latency_ms > 0;
    if (latency_counts) {
        // New latency weighs one quarter: old 2000 and sample 4000 give (6000 + 4000) / 4 = 2500.
        // The product is taken in 64 bits so that 3 times a large value cannot wrap; the first
        // sample is stored as is.
        model->observed_latency_ms =
            model->observed_latency_ms
                ? static_cast<std::uint32_t>((3 * std::uint64_t{*model->observed_latency_ms} + *latency_ms) / 4)
                : *latency_ms;
    }
    // The first outcome under a key creates its CategoryPerf with zero counters.
    auto found = model->category_stats.find(statistics_key);
    if (found == model->category_stats.end())
        found = model->category_stats.emplace(std::string(statistics_key), CategoryPerf{}).first;
    CategoryPerf& perf = found->second;
    // Corrections are added whatever the outcome.
    perf.corrections = saturating_add(perf.corrections, corrections);
    // Verified and Failed both count as a verified run; IncompleteCheck counts in neither runs nor
    // failures. Only Failed extends the failure streak; the other two reset it to zero.
    switch (outcome) {
        case RouteOutcome::Verified:
            perf.verified_runs = saturating_add(perf.verified_runs, 1U);
            perf.verified_successes = saturating_add(perf.verified_successes, 1U);
            perf.consecutive_failures = 0;
            break;
        case RouteOutcome::IncompleteCheck:
            perf.incomplete_checks = saturating_add(perf.incomplete_checks, 1U);
            perf.consecutive_failures = 0;
            break;
        // Covers Failed and any other enum value.
        default:
            perf.verified_runs = saturating_add(perf.verified_runs, 1U);
            perf.failures = saturating_add(perf.failures, 1U);
            perf.consecutive_failures = saturating_add(perf.consecutive_failures, 1U);
            break;
    }
    // Zero, negative, NaN and infinite costs are skipped; the cost total is a double and does not
    // saturate.
    if (std::isfinite(cost_usd) && cost_usd > 0) perf.total_cost_usd += cost_usd;
    if (latency_counts) {
        perf.total_latency_ms = saturating_add(perf.total_latency_ms, std::uint64_t{*latency_ms});
        perf.latency_samples = saturating_add(perf.latency_samples, 1U);
    }
    // Stamped on every recorded outcome.
    perf.last_updated_unix = now_unix;
}

std::string metrics_file_text(const std::vector<ModelSpec>& models) {
    // std::map orders the output by id regardless of list order, so the file is stable; models
    // without statistics or latency are left out.
    std::map<std::string, const CategoryStats*> stats;
    std::map<std::string, std::uint32_t> latency;
    for (const ModelSpec& m : models) {
        // Pointers into models stay valid because the list is not modified during this function.
        if (!m.category_stats.empty()) stats[m.id] = &m.category_stats;
        if (m.observed_latency_ms) latency[m.id] = *m.observed_latency_ms;
    }
    json::Ordered file = json::Ordered::object();
    file["version"] = 1;
    json::Ordered stats_json = json::Ordered::object();
    for (const auto& [id, model_stats] : stats) stats_json[id] = category_stats_json(*model_stats);
    file["stats"] = std::move(stats_json);
    json::Ordered latency_json = json::Ordered::object();
    for (const auto& [id, value] : latency) latency_json[id] = value;
    file["latency_ms"] = std::move(latency_json);
    return json::dump_pretty(file);
}

std::string registry_file_text(const std::vector<ModelSpec>& models) {
    json::Ordered list = json::Ordered::array();
    // Unlike the metrics file, models keep their list order here.
    for (const ModelSpec& m : models) list.push_back(model_spec_json(m));
    json::Ordered file = json::Ordered::object();
    file["version"] = 1;
    file["models"] = std::move(list);
    return json::dump_pretty(file);
}

std::expected<void, std::string> save_model_metrics(const std::vector<ModelSpec>& models,
                                                    const std::filesystem::path& path) {
    // Shares the lock with update_model_metrics so a plain save cannot interleave with a load,
    // change, save in the same process.
    std::lock_guard lock(g_metrics_mutex);
    return save_model_metrics_locked(models, path);
}

// The registry is reloaded inside the lock, so each change sees every earlier change saved in this
// process. std::mutex is not recursive, so calling save_model_metrics or update_model_metrics from
// `change` would lock it twice on one thread.
std::expected<void, std::string> update_model_metrics(const std::function<void(std::vector<ModelSpec>&)>& change) {
    std::lock_guard lock(g_metrics_mutex);
    std::vector<ModelSpec> models = load_model_registry();
    change(models);
    return save_model_metrics_locked(models, model_metrics_path());
}

const ModelSpec* cheapest_model_outside_families(const std::vector<ModelSpec>& models,
                                                 std::initializer_list<std::string_view> families) {
    // The family key is lower-cased, and the listed families are also compared ignoring ASCII
    // case.
    auto outside = [&](const ModelSpec& m) {
        const std::string key = model_family_key(m);
        return std::ranges::none_of(families,
                                    [&](std::string_view f) { return text::equals_ignoring_ascii_case(key, f); });
    };
    // Tier decides first, whatever the price; within a tier the reference cost decides.
    // std::strong_order gives doubles a total order, NaN included. Among the built-in economy
    // entries, 0.08 and 0.3 give 0.00077 dollars, the lowest.
    auto cheaper = [](const ModelSpec* a, const ModelSpec* b) {
        if (a->tier != b->tier) return a->tier < b->tier;
        return std::strong_order(reference_cost(*a), reference_cost(*b)) < 0;
    };
    auto pick = [&](auto&& accept) -> const ModelSpec* {
        const ModelSpec* best = nullptr;
        for (const ModelSpec& m : models)
            if (m.available && accept(m) && (!best || cheaper(&m, best))) best = &m;
        return best;
    };
    if (const ModelSpec* best = pick(outside)) return best;
    // Falls back to every available model, and gives nullptr when none is available.
    return pick([](const ModelSpec&) { return true; });
}

bool is_eligible_fallback(const ModelSpec& model, std::string_view primary_id, const ModelNeeds& needs,
                          std::string_view statistics_key) {
    // Only model.id is compared with primary_id, ignoring ASCII case; aliases are not consulted.
    if (text::equals_ignoring_ascii_case(model.id, primary_id)) return false;
    if (!meets_needs(model, needs)) return false;
    auto perf = model.category_stats.find(statistics_key);
    // A model with no statistics under the key qualifies; three failures in a row exclude it until
    // a verified or incomplete run resets the streak.
    return perf == model.category_stats.end() || perf->second.consecutive_failures < 3;
}

std::string registry_model_label(const std::vector<ModelSpec>& models, std::string_view selection) {
    const std::string_view trimmed = text::trim(selection);
    if (is_profile_selection(trimmed)) return std::string(profile_selection_label(trimmed));
    if (const ModelSpec* model = find_model(models, trimmed)) return model->label;
    // For example, an unknown "acme/foo" is labelled "foo"; text without a slash is returned as
    // is.
    return std::string(after_last_slash(trimmed));
}

std::string model_label(std::string_view selection) {
    // Only the exact untrimmed "auto" takes this label; " auto " reaches registry_model_label and
    // gets the balanced profile label.
    if (selection == "auto") return "⚡ Auto-Router";
    // Exact, case-sensitive match against the built-in table with no file read, so a built-in
    // label wins even if the registry file relabels that id.
    for (const ModelSpec& m : builtin_models())
        if (m.id == selection) return m.label;
    // Every other selection reads both files again on each call.
    return registry_model_label(load_model_registry(), selection);
}

}  // namespace brisken
