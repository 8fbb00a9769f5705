/*
 * Forwards streamed text to a turn's sink and implements the two sinks used outside a worker. The
 * benchmark sink passes each event, under its mutex, through a handler table keyed by kind into a
 * BenchSink. The phone-job sink calls its bound handler under its mutex. totals returns a copy
 * taken under the same lock, so it can be read while events still arrive.
 */
#include "engine/stream_forwarding.h"

namespace brisken {

void forward_stream_event(bool& streamed, bool& shown, EventSink& sink, std::string_view kind, std::string_view text) {
    streamed = true;
    shown = true;
    sink.emit(std::string(kind), json::Value(std::string(text)));
}

namespace {

// The usage data may be an object or a JSON text holding one; a text that fails to parse, or a
// non-object, adds nothing. Negative integer token counts are skipped. Each event adds to the
// running totals rather than replacing them.
void add_usage(BenchSink& bench, const json::Value& data) {
    json::Value parsed;
    const json::Value* usage = &data;
    if (data.is_string()) {
        auto value = json::parse_value(data.get_ref<const std::string&>());
        if (!value) return;
        parsed = std::move(*value);
        usage = &parsed;
    }
    if (!usage->is_object()) return;
    if (const auto tokens = usage->find("tokens"); tokens != usage->end()) {
        if (tokens->is_number_unsigned())
            bench.tokens += tokens->get<std::uint64_t>();
        else if (tokens->is_number_integer() && tokens->get<std::int64_t>() >= 0)
            bench.tokens += static_cast<std::uint64_t>(tokens->get<std::int64_t>());
    }
    if (const auto cost = usage->find("cost"); cost != usage->end() && cost->is_number())
        bench.cost_usd += cost->get<double>();
}

void keep_escalations(BenchSink& bench, const json::Value& data) {
    if (!data.is_object()) return;
    const auto escalations = data.find("escalations");
    if (escalations != data.end() && escalations->is_array())
        bench.escalations = static_cast<std::uint32_t>(escalations->size());
}

void keep_text(BenchSink& bench, const json::Value& data) {
    if (data.is_string()) bench.final_text = data.get<std::string>();
}

}  // namespace

void accumulate_bench_event(BenchSink& bench, std::string_view kind, const json::Value& data) {
    struct Handler {
        std::string_view kind;
        void (*apply)(BenchSink&, const json::Value&);
    };
    static constexpr Handler handlers[] = {
        {"usage", add_usage},
        {"route", keep_escalations},
        {"text", keep_text},
    };
    // Every entry whose kind matches runs; a kind with no entry leaves the totals unchanged.
    for (const Handler& handler : handlers)
        if (handler.kind == kind) handler.apply(bench, data);
}

void BenchEventSink::emit(std::string kind, json::Value data) {
    std::lock_guard lock(m_mutex);
    accumulate_bench_event(m_bench, kind, data);
}

BenchSink BenchEventSink::totals() const {
    std::lock_guard lock(m_mutex);
    return m_bench;
}

void MobileJobEventSink::emit(std::string kind, json::Value data) {
    std::lock_guard lock(m_mutex);
    if (m_handler) m_handler(kind, data);
}

}  // namespace brisken
