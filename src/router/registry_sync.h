#pragma once
// Refreshes the registry from the chat service's model list: prices, context
// windows and capability flags of the models the list still offers, and
// `available` false for the others. Never adds a model; never touches labels,
// families, tiers, strengths, aliases, latencies or statistics. The whole
// registry is written back to data/models_registry.json.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "chat/blocking_request.h"
#include "platform/json.h"
#include "router/registry.h"

namespace brisken {

// The number of registry models the list offered, or the error text (key
// missing, the request's own message, or the operating system's).
std::expected<std::size_t, std::string> sync_model_registry(std::string_view key,
                                                            const RetryPause& pause = sleep_pause);

// Applies a model-list reply to the list; gives the number of models offered.
std::size_t apply_model_list(std::vector<ModelSpec>& models, const json::Value& reply);

}  // namespace brisken
