/*
 * Performs one HTTP exchange with the chat service through a curl child and wraps it in a retry
 * policy. request_json_once builds curl's configuration: URL, key header, and a body line or body
 * file. It writes the configuration to curl's standard input, then collects the outputs either
 * under a stop flag or by a plain wait. read_reply turns the exit code, the trailing HTTP status
 * and the body into JSON or a RequestFailure marked final or passing. request_json_with_retry
 * repeats passing failures with doubling pauses and answers certain final 400s by lowering
 * max_tokens. complete_once builds a chat-completion body on top of this and extracts the reply
 * text.
 */
#include "chat/blocking_request.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "app/ui_language.h"
#include "chat/curl_outputs.h"
#include "chat/curl_request.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "platform/text.h"
#include "safety/vault.h"

namespace brisken {
namespace {

// This is the upper bound of the clamp applied to every caller's time-out, whatever the caller
// asks for.
constexpr double longest_timeout_seconds = 180.0;
constexpr double body_timeout_seconds = 180.0;
constexpr double read_timeout_seconds = 20.0;
constexpr int attempts = 3;
constexpr std::chrono::milliseconds first_pause{1500};
// These are the two max_tokens steps of lower_output_limit_on_error. An absent or unreadable
// value, or any value above 8192, becomes 8192. A value from 8192 down to 2049 then becomes 2048.
constexpr std::uint64_t first_output_limit = 8192;
constexpr std::uint64_t second_output_limit = 2048;

// The retry loop may repeat a passing failure after a pause. It does not repeat a final one as is.
RequestFailure passing(std::string message) { return {std::move(message), false}; }
RequestFailure final_failure(std::string message) { return {std::move(message), true}; }

// Start-up failure, malformed URL, unreadable body file, out of memory:
// repeating the same request fails the same way.
bool is_final_curl_code(int code) { return code == 2 || code == 3 || code == 26 || code == 27; }

// The URL and the key go through "--config -" on standard input, never through this argument list.
// --write-out appends a line feed and the HTTP status after the body, and read_reply splits them
// off at the last line feed. -q is placed first because curl honours it only as the first
// argument.
std::vector<std::string> curl_arguments(const std::string& timeout, bool with_stop_flag) {
    std::vector<std::string> args;
    if (with_stop_flag) args = {"-q", "--max-filesize", "4194304"};
    for (const char* arg : {"--silent", "--show-error", "--connect-timeout", "15", "--max-time"})
        args.emplace_back(arg);
    args.push_back(timeout);
    for (const char* arg : {"--write-out", "\n%{http_code}", "--config", "-"}) args.emplace_back(arg);
    return args;
}

// Trims the text, then requires all of it to be an unsigned number up to 65535. "200" gives 200,
// while "", "20x" and "70000" give nullopt.
std::optional<std::uint16_t> parse_status(std::string_view text) {
    text = text::trim(text);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// After a failed configuration write: nothing of the child may outlive the call.
void abandon(proc::Child& child) {
    // Pipe ends are closed and marked -1 before the kill. The wait then reaps the child, so no
    // process is left behind.
    close_pipe_end(child.in);
    close_pipe_end(child.out);
    close_pipe_end(child.err);
    ::kill(child.pid, SIGKILL);
    (void)proc::wait(child.pid);
}

// A missing or non-zero exit code becomes a connection failure that carries the first useful
// stderr line, with the key masked. Otherwise the text after the last line feed must be the status
// from --write-out, and the text before it goes to openrouter_error_message. A child stopped by a
// signal has no exit code and counts as passing.
std::expected<json::Value, RequestFailure> read_reply(const CurlOutputs& outputs, std::string_view key) {
    if (const auto code = proc::exit_code(outputs.status); !code || *code != 0) {
        const auto diagnostic = mask_key_in_output(outputs.err, key);
        std::string message = fmt::format("Connexion OpenRouter interrompue ou délai dépassé{}.",
                                          diagnostic ? fmt::format(" (curl : {})", *diagnostic) : std::string());
        const bool final = code && is_final_curl_code(*code);
        return std::unexpected(RequestFailure{std::move(message), final});
    }
    // Invalid UTF-8 bytes do not make the reply unreadable, because the output is decoded lossily.
    const std::string output = text::decode_lossy(outputs.out);
    const std::size_t last_line_feed = output.rfind('\n');
    if (last_line_feed == std::string::npos) return std::unexpected(passing("Réponse HTTP invalide."));
    const auto status = parse_status(std::string_view(output).substr(last_line_feed + 1));
    if (!status) return std::unexpected(passing("Statut HTTP invalide."));
    auto reply = openrouter_error_message(*status, std::string_view(output).substr(0, last_line_feed));
    if (reply) return std::move(*reply);
    // The service text is masked because it may echo the key. A 401 or 404 is final; a 429 or 503
    // is passing.
    return std::unexpected(RequestFailure{mask_key(reply.error(), key), !is_transient_http_status(*status)});
}

// Ensures get<uint64_t> cannot wrap: the value is either unsigned, or signed and not negative. A
// float such as 4096.5 is not an integer and fails.
bool is_non_negative_integer(const json::Value& value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

}  // namespace

void sleep_pause(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

std::expected<json::Value, RequestFailure> request_json_once(std::string_view base_url, std::string_view path,
                                                             std::string_view key,
                                                             const std::optional<json::Value>& body,
                                                             double timeout_seconds, const std::atomic<bool>* stop) {
    // The time-out is clamped to 0.001..180 s. For example, 0 becomes "0.001", 20 becomes "20.000"
    // and 600 becomes "180.000".
    const std::string timeout = fmt::format("{:.3f}", std::clamp(timeout_seconds, 0.001, longest_timeout_seconds));
    // A key refused by validate_api_key is final, and no curl child is started.
    if (auto valid = validate_api_key(key); !valid) return std::unexpected(final_failure(valid.error()));

    PreparedBody prepared;
    if (body) {
        // prepare_request_body may place the body in a temporary file owned by prepared. prepared
        // lives until this function returns, which is after curl has been waited for, so the file
        // outlives curl's read of it.
        auto ready = prepare_request_body(json::dump_compact(apply_provider_defaults(path, *body)));
        if (!ready) return std::unexpected(final_failure(ready.error()));
        prepared = std::move(*ready);
    }
    const std::string config = request_config_text(base_url, path, key, prepared.line);

    proc::Command command{.program = std::string(curl_program),
                          .args = curl_arguments(timeout, stop != nullptr),
                          .in = proc::Stdio::Pipe,
                          .out = proc::Stdio::Pipe,
                          .err = proc::Stdio::Pipe};
    auto started = proc::spawn(command);
    if (!started) return std::unexpected(passing("Connexion OpenRouter impossible : " + started.error()));
    proc::Child child = *started;
    // Without an input pipe the configuration cannot reach curl, so the child is abandoned.
    if (child.in < 0) {
        abandon(child);
        return std::unexpected(passing("Entrée réseau indisponible."));
    }
    if (!proc::write_all(child.in, config)) {
        // errno is captured before abandon, because closing, killing and waiting may overwrite it.
        const std::string error = fs::error_text(errno);
        abandon(child);
        return std::unexpected(passing(error));
    }
    // curl reads its configuration until end of file, so the request starts only once this end is
    // closed.
    close_pipe_end(child.in);

    std::expected<CurlOutputs, std::string> outputs;
    if (stop) {
        // The stop-aware reader needs both output pipes. A missing one is final, since a retry
        // would spawn curl the same way.
        if (child.out < 0 || child.err < 0) {
            const bool no_output = child.out < 0;
            abandon(child);
            return std::unexpected(final_failure(no_output ? "Sortie réseau absente" : "Diagnostic réseau absent"));
        }
        outputs = read_curl_outputs(child, *stop);
    } else {
        outputs = collect_curl_outputs(child);
    }
    // A read or wait failure during collection is passing, so it may be retried.
    if (!outputs) return std::unexpected(passing(outputs.error()));
    return read_reply(*outputs, key);
}

std::expected<json::Value, std::string> request_json_with_retry(std::string_view base_url, std::string_view path,
                                                                std::string_view key, std::optional<json::Value> body,
                                                                const RetryPause& pause) {
    // Example: a POST gets 180 s per attempt and a GET gets 20 s.
    const double timeout = body ? body_timeout_seconds : read_timeout_seconds;
    std::chrono::milliseconds next_pause = first_pause;
    std::string last_error;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        auto reply = request_json_once(base_url, path, key, body, timeout);
        // The body is passed by reference on each attempt, so a lowered max_tokens carries into
        // the next attempt.
        if (reply) return std::move(*reply);
        RequestFailure& failure = reply.error();
        if (failure.final) {
            // A final failure on the third attempt, or on a GET, returns its own message without
            // the attempt suffix.
            if (attempt == attempts - 1 || !body) return std::unexpected(std::move(failure.message));
            // Only a lowered limit earns another attempt, and that attempt starts at once with no
            // pause.
            if (!lower_output_limit_on_error(*body, failure.message))
                return std::unexpected(std::move(failure.message));
            last_error = std::move(failure.message);
            continue;
        }
        last_error = std::move(failure.message);
        // Example of passing failures: the first failure is followed by 1500 ms of pause, the
        // second by 3000 ms, and the third breaks out without pausing.
        if (attempt == attempts - 1) break;
        pause(next_pause);
        next_pause *= 2;
    }
    // Only the break on the third passing failure reaches this line, so the text always reads
    // "(après 3 tentatives)".
    return std::unexpected(fmt::format("{} (après 3 tentatives)", last_error));
}

bool lower_output_limit_on_error(json::Value& body, std::string_view error) {
    const std::string lower = text::ascii_lower(error);
    // "(400)" matches the "OpenRouter (400) : …" form built by openrouter_error_message. The
    // search runs on lowercased text, so "MAX_TOKENS" also matches.
    if (lower.find("(400)") == std::string::npos) return false;
    const bool names_limit = lower.find("max_tokens") != std::string::npos ||
                             lower.find("max_completion_tokens") != std::string::npos ||
                             lower.find("maximum context length") != std::string::npos;
    if (!names_limit || !body.is_object()) return false;
    const auto current = body.find("max_tokens");
    // The || order checks the integer before get<uint64_t> runs. For example, 16000 becomes 8192,
    // then 2048, then false. An absent value, -1 or 4096.5 becomes 8192, and 1800 stays and gives
    // false.
    if (current == body.end() || !is_non_negative_integer(*current) ||
        current->get<std::uint64_t>() > first_output_limit) {
        body["max_tokens"] = first_output_limit;
        return true;
    }
    if (current->get<std::uint64_t>() > second_output_limit) {
        *current = second_output_limit;
        return true;
    }
    return false;
}

// An empty key after trimming is refused before any request. The model falls back to
// default_completion_model when it is blank after trimming or exactly "auto" before trimming.
std::expected<std::string, std::string> complete_once(std::string_view key, std::string_view model,
                                                      std::string_view system_text, std::string_view user_text,
                                                      const RetryPause& pause) {
    const std::string_view trimmed_key = text::trim(key);
    if (trimmed_key.empty())
        return std::unexpected(std::string(tr("Clé OpenRouter requise : ajoutez-la dans Réglages.",
                                              "OpenRouter API key required: add it in Settings.")));
    const std::string_view trimmed_model = text::trim(model);
    const std::string chosen_model =
        trimmed_model.empty() || model == "auto" ? std::string(default_completion_model) : std::string(trimmed_model);
    // The 1800-token limit is at or below 2048, so lower_output_limit_on_error leaves it
    // unchanged.
    json::Value body = {
        {"model", chosen_model},
        {"messages", json::Value::array({json::Value{{"role", "system"}, {"content", std::string(system_text)}},
                                         json::Value{{"role", "user"}, {"content", std::string(user_text)}}})},
        {"max_tokens", 1800},
        {"reasoning", {{"effort", "low"}}},
    };
    auto reply =
        request_json_with_retry(builtin_openrouter_base_url(), "chat/completions", trimmed_key, std::move(body), pause);
    if (!reply) return std::unexpected(std::move(reply.error()));

    // Each step of choices[0].message.content is checked. Any missing or mistyped step, or text
    // that is blank after trimming, gives the same localised empty-reply message.
    const std::string empty_reply(
        tr("L’IA n’a renvoyé aucun texte. Réessayez.", "AI returned an empty response. Please try again."));
    const json::Value& value = *reply;
    if (!value.is_object()) return std::unexpected(empty_reply);
    const auto choices = value.find("choices");
    if (choices == value.end() || !choices->is_array() || choices->empty()) return std::unexpected(empty_reply);
    const json::Value& first = (*choices)[0];
    if (!first.is_object()) return std::unexpected(empty_reply);
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return std::unexpected(empty_reply);
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::unexpected(empty_reply);
    const std::string_view answer = text::trim(content->get_ref<const std::string&>());
    if (answer.empty()) return std::unexpected(empty_reply);
    return std::string(answer);
}

}  // namespace brisken
