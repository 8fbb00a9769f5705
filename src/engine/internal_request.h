#pragma once
// The internal-request worker: the child process in which the window runs
// one mission turn. It reads one request document from standard input,
// validates it, runs the turn with every event written as a line on
// standard output, and hands back the turn's result.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "store/session.h"

namespace brisken {

inline constexpr std::string_view default_request_model = "anthropic/claude-haiku-5.5";

// The request document; values are taken exactly as given (no trimming; an
// empty string is a present value).
struct InternalRequest {
    Session session;
    std::string key;
    std::string model{default_request_model};
    std::string skill = "orchestrator";
    std::vector<std::string> images;  // data URLs
    std::string prompt;
    std::string mode = "plan";
};

// The first failure, in this order: "Demande interne invalide" (not JSON),
// "Session invalide", "Clé manquante".
std::expected<InternalRequest, std::string> parse_internal_request(std::string_view text);

// Reads the descriptor to its end; the read error's message, or
// "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_request_text(int fd);

// Reads standard input and runs the turn; the error text to report.
std::expected<void, std::string> run_internal_request();

// Makes run_internal_request the turn of the "--openrouter-worker" mode.
void install_internal_request_worker();

}  // namespace brisken
