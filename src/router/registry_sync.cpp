/*
 * Refreshes the registry file from the provider's model list. sync_model_registry fetches the list
 * with retries, and apply_model_list matches each catalogue entry by lower-cased id. A matched
 * entry takes the listing's context length, prices, supported parameters and image input; an
 * unmatched entry is marked unavailable. Listed models absent from the catalogue are not added.
 * The updated list is written atomically, and the number of matched entries is returned.
 */
#include "router/registry_sync.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "chat/curl_request.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace brisken {
namespace {

// A price per token, as a number or a text holding one; finite and not negative.
std::optional<double> price_per_token(const json::Value& value) {
    double parsed = 0;
    if (value.is_number()) {
        parsed = value.get<double>();
    } else if (value.is_string()) {
        // Prices may arrive as text; surrounding spaces are trimmed first.
        std::string_view text = text::trim(value.get_ref<const std::string&>());
        // std::from_chars rejects a leading plus, so "+0.000003" is accepted by dropping it here.
        if (text.starts_with('+')) text.remove_prefix(1);
        const char* end = text.data() + text.size();
        auto [stop, error] = std::from_chars(text.data(), end, parsed, std::chars_format::general);
        // Trailing text fails the whole value: "0.5 USD" is rejected rather than read as 0.5.
        if (error != std::errc() || stop != end) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // from_chars can parse "inf" and "nan", so non-finite results are rejected here together with
    // negatives.
    if (!std::isfinite(parsed) || parsed < 0) return std::nullopt;
    return parsed;
}

// Dollars per million tokens, to four decimals, halves away from zero.
double per_million(double per_token) { return std::round(per_token * 1000000 * 10000) / 10000; }

const json::Value* member(const json::Value& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// Non-string items are skipped; true if any string equals any wanted value.
bool holds_string(const json::Value& array, std::initializer_list<std::string_view> wanted) {
    for (const json::Value& item : array)
        if (item.is_string())
            for (std::string_view w : wanted)
                if (item.get_ref<const std::string&>() == w) return true;
    return false;
}

void apply_listed_model(ModelSpec& model, const json::Value& listed) {
    // Being listed is what makes a model available again.
    model.available = true;
    if (const json::Value* context = member(listed, "context_length")) {
        // Negative integers and floating-point values leave the context window unchanged; values
        // above the 32-bit maximum are clamped to it.
        if (context->is_number_unsigned() || (context->is_number_integer() && context->get<std::int64_t>() >= 0)) {
            const std::uint64_t value = context->get<std::uint64_t>();
            model.context_window = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
        }
    }
    if (const json::Value* pricing = member(listed, "pricing")) {
        // A missing or unreadable price keeps the old value; a per-token "0.000003" becomes 3
        // dollars per million.
        if (const json::Value* prompt = member(*pricing, "prompt"))
            if (auto price = price_per_token(*prompt)) model.input_per_million_usd = per_million(*price);
        if (const json::Value* completion = member(*pricing, "completion"))
            if (auto price = price_per_token(*completion)) model.output_per_million_usd = per_million(*price);
    }
    // When the array is present, each flag is overwritten, so a parameter absent from it turns the
    // capability off.
    if (const json::Value* parameters = member(listed, "supported_parameters"); parameters && parameters->is_array()) {
        model.tool_calling = holds_string(*parameters, {"tools"});
        model.structured_json = holds_string(*parameters, {"structured_outputs", "response_format"});
        model.reasoning = holds_string(*parameters, {"reasoning", "include_reasoning"});
    }
    if (const json::Value* architecture = member(listed, "architecture"))
        if (const json::Value* modalities = member(*architecture, "input_modalities"); modalities && modalities->is_array())
            model.multimodal = holds_string(*modalities, {"image"});
}

bool is_blank(std::string_view key) {
    // Text that is not valid UTF-8 counts as blank only when empty.
    return text::is_valid_utf8(key) ? text::trim(key).empty() : key.empty();
}

}  // namespace

std::size_t apply_model_list(std::vector<ModelSpec>& models, const json::Value& reply) {
    const json::Value* data = member(reply, "data");
    // Without a data array, nothing is marked unavailable and 0 is returned.
    if (!data || !data->is_array()) return 0;
    std::map<std::string, const json::Value*> by_id;
    for (const json::Value& item : *data) {
        const json::Value* id = member(item, "id");
        // If two listed ids differ only in case, the later item wins.
        if (id && id->is_string()) by_id[text::ascii_lower(id->get_ref<const std::string&>())] = &item;
    }
    std::size_t offered = 0;
    for (ModelSpec& model : models) {
        auto listed = by_id.find(text::ascii_lower(model.id));
        if (listed == by_id.end()) {
            model.available = false;
            continue;
        }
        ++offered;
        apply_listed_model(model, *listed->second);
    }
    return offered;
}

std::expected<std::size_t, std::string> sync_model_registry(std::string_view key, const RetryPause& pause) {
    // A blank key fails before any request is made.
    if (is_blank(key)) return std::unexpected("Clé OpenRouter manquante pour synchroniser les modèles.");
    auto reply = request_json_with_retry(openrouter_base_url(), "models", key, std::nullopt, pause);
    if (!reply) return std::unexpected(std::move(reply.error()));

    // The list includes merged metrics, so registry_file_text also writes category_stats into the
    // registry file.
    std::vector<ModelSpec> models = load_model_registry();
    const std::size_t offered = apply_model_list(models, *reply);
    const std::filesystem::path path = model_registry_path();
    // A failure to create the directory or write the file is returned, and the count of offered
    // models is lost.
    if (auto made = fs::create_dirs(path.parent_path()); !made) return std::unexpected(std::move(made.error()));
    if (auto written = fs::write_file_atomic(path, registry_file_text(models)); !written)
        return std::unexpected(std::move(written.error()));
    return offered;
}

}  // namespace brisken
