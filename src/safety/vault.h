#pragma once
// The credential vault: the one store of secrets (API keys, tokens, mail
// passwords), a JSON object in data/relay/vault.json mapping "service::account"
// to the secret. A process lock serialises its users inside a process and an
// flock on vault.lock serialises writers across processes, always taken in that
// order. Secrets are stored trimmed; readers trim again and treat an empty text
// as no secret.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brisken {

// A secret the system reads: its vault entry and the environment variable
// consulted first ("" when there is none).
struct SecretEntry {
    std::string_view service;
    std::string_view account;
    std::string_view env;
};

namespace secrets {
inline constexpr SecretEntry openrouter{"Brisken Duzi OpenRouter", "openrouter", "OPENROUTER_API_KEY"};
inline constexpr SecretEntry firecrawl{"Brisken Duzi Firecrawl", "firecrawl", "FIRECRAWL_API_KEY"};
inline constexpr SecretEntry netlify{"Brisken Duzi Netlify", "netlify", "NETLIFY_AUTH_TOKEN"};
inline constexpr SecretEntry github{"Brisken Duzi GitHub", "github", "GITHUB_TOKEN"};
inline constexpr SecretEntry relay{"Brisken Duzi Relay", "relay", "BRISKEN_RELAY_TOKEN"};
inline constexpr SecretEntry mobile{"Brisken Duzi Mobile", "mobile_token", ""};
// One entry per mail account, the account name as the vault account.
inline constexpr std::string_view mail_service = "Brisken OS Messagerie";
}  // namespace secrets

// data_root()/data/relay/vault.json
std::filesystem::path vault_path();

// The stored secret, trimmed; "" when missing or when the vault cannot be read.
std::string vault_get(std::string_view service, std::string_view account);

// Stores the trimmed secret, replacing any earlier value. An unreadable vault is
// never overwritten: the write is refused with a French message.
std::expected<void, std::string> vault_set(std::string_view service, std::string_view account,
                                           std::string_view secret);

// Deletes the entry; a missing entry succeeds without touching the file.
std::expected<void, std::string> vault_remove(std::string_view service, std::string_view account);

// The environment variable's trimmed value when it is set, valid UTF-8 and not
// blank; otherwise vault_get.
std::string read_secret(std::string_view env_name, std::string_view service, std::string_view account);
std::string read_secret(const SecretEntry& entry);

// The older keychain, tried at most once per process per entry (never when
// BRISKEN_USE_VAULT is exactly "1"); a value found is copied into the vault.
std::string keychain_lookup(std::string_view service, std::string_view account);

// The chat service's key: environment, vault, then the keychain; "" when none.
std::string openrouter_api_key();
inline std::string openrouter_key_lookup() { return openrouter_api_key(); }

// Refuses a blank key and a key holding a control character.
std::expected<void, std::string> validate_api_key(std::string_view key);

}  // namespace brisken
