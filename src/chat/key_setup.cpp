/*
 * Checks a chat-service key with one retried request for "auth/key" on the built-in base, and
 * installs a key read from a descriptor. configure_openrouter_from runs its steps in a fixed
 * order: read and UTF-8 check, the service check, validate_api_key, then vault_set. A key
 * therefore reaches the vault only after both checks pass, and the confirmation line is written
 * last, with its write result ignored.
 */
#include "chat/key_setup.h"

#include <unistd.h>

#include "chat/curl_outputs.h"
#include "chat/curl_request.h"
#include "platform/proc.h"
#include "platform/text.h"
#include "safety/vault.h"

namespace brisken {

KeyCheckResult check_api_key(std::string_view key, const RetryPause& pause) {
    // The body argument is std::nullopt, and any failure from request_json_with_retry is passed on
    // unchanged.
    auto reply = request_json_with_retry(builtin_openrouter_base_url(), "auth/key", key, std::nullopt, pause);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->is_object()) {
        const auto data = reply->find("data");
        // Only the shape is checked: any object under "data" is accepted whatever it holds. A
        // non-object reply, or a missing or non-object "data", falls through to the error below.
        if (data != reply->end() && data->is_object()) return {};
    }
    return std::unexpected("Réponse de connexion OpenRouter inattendue.");
}

// The send result is discarded, so a receiver that has already gone does not disturb the thread.
void run_key_check(std::string key, chan::Sender<KeyCheckResult> sender) { (void)sender.send(check_api_key(key)); }

std::expected<void, std::string> configure_openrouter_from(int input_fd, int output_fd) {
    auto input = read_fd_to_end(input_fd);
    // The input is passed on exactly as read; no trimming happens here.
    if (!input || !text::is_valid_utf8(*input)) return std::unexpected("Impossible de lire la clé API.");
    if (auto checked = check_api_key(*input); !checked) return checked;
    if (auto valid = validate_api_key(*input); !valid) return valid;
    if (auto stored = vault_set(secrets::openrouter.service, secrets::openrouter.account, *input); !stored)
        return stored;
    (void)proc::write_all(output_fd, "Connexion OpenRouter vérifiée.\n");
    return {};
}

std::expected<void, std::string> configure_openrouter() {
    return configure_openrouter_from(STDIN_FILENO, STDOUT_FILENO);
}

int run_configure_openrouter_mode() {
    auto outcome = configure_openrouter();
    if (outcome) return 0;
    (void)proc::write_all(STDERR_FILENO, outcome.error() + "\n");
    return 1;
}

}  // namespace brisken
