#pragma once
// The chat-service key: checked against the service (from the settings
// screen, on a thread of its own) and installed from a terminal with
// "brisken --configure-openrouter", which reads the key on standard input and
// stores it in the vault only once the service has accepted it.
#include <expected>
#include <string>
#include <string_view>

#include "chat/blocking_request.h"
#include "platform/chan.h"

namespace brisken {

using KeyCheckResult = std::expected<void, std::string>;

// GET "auth/key" on the built-in base; accepted when the reply's "data" is an object.
KeyCheckResult check_api_key(std::string_view key, const RetryPause& pause = sleep_pause);

// Thread body for the settings screen: one result on the channel, dropped
// silently when the screen has gone.
void run_key_check(std::string key, chan::Sender<KeyCheckResult> sender);

// Reads the key from `input_fd` to its end, checks it, stores it, then writes
// "Connexion OpenRouter vérifiée.\n" to `output_fd`.
std::expected<void, std::string> configure_openrouter_from(int input_fd, int output_fd);
// The same on standard input and output.
std::expected<void, std::string> configure_openrouter();

// The "--configure-openrouter" mode: 0, or the error on standard error and 1.
int run_configure_openrouter_mode();

}  // namespace brisken
