/*
 * Checks the OpenRouter key set-up three ways: the single check of a key against a local HTTP
 * server, the thread variant that reports through a channel, and the set-up that reads a key from
 * a file descriptor, checks it and stores it in the vault. The fixture removes the vault file
 * before each test and points the built-in base at its own server for the whole test. The last
 * group runs real processes in a scratch data directory and inspects their exit code, output and
 * vault file.
 */
#include "chat/key_setup.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "chat/curl_outputs.h"
#include "chat/curl_request.h"
#include "support/private_data_root.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "safety/vault.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

using test::HttpServer;
using test::Reply;

// Path of the key check under the base; every test registers its replies on it.
constexpr std::string_view auth_key = "/api/v1/auth/key";
// Text every 401 reply is expected to produce, as a check result and on a process's error output
// alike.
const std::string refused = "OpenRouter (401) : Clé API refusée. Vérifiez votre clé OpenRouter.";

std::string stored_key() { return vault_get(secrets::openrouter.service, secrets::openrouter.account); }

// Result of one set-up together with all it wrote to its output descriptor.
struct SetupOutcome {
    std::expected<void, std::string> result;
    std::string printed;
};

// Runs the set-up with `input` as its standard input.
SetupOutcome configure_with(std::string_view input) {
    // The input is written and its write end closed before the set-up runs, so the set-up reads
    // the whole input and then end of file. Since nothing reads concurrently, input and output
    // must each fit in a pipe buffer.
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_TRUE(proc::write_all(in[1], input));
    ::close(in[1]);
    // The write end of the output pipe is closed only after the call, so the later read ends at
    // end of file instead of waiting.
    SetupOutcome outcome{configure_openrouter_from(in[0], out[1]), {}};
    ::close(in[0]);
    ::close(out[1]);
    // A failed read counts as no output, which the failure cases compare against "".
    outcome.printed = read_fd_to_end(out[0]).value_or("");
    ::close(out[0]);
    return outcome;
}

class KeySetup : public ::testing::Test {
protected:
    // Each test starts without a vault file, so stored keys and file snapshots come only from that
    // test.
    void SetUp() override { std::filesystem::remove(vault_path()); }

    HttpServer m_server;
    // Declared after m_server, so it is built from the server's URL and destroyed before the
    // server.
    testing::ScopedBuiltinBaseUrl m_seam{m_server.url("/api/v1")};
    // Passes nullptr for OPENROUTER_API_KEY for the fixture's lifetime, as run_program does with
    // nullopt for child processes.
    test::ScopedEnv m_no_env_key{"OPENROUTER_API_KEY", nullptr};
};

TEST_F(KeySetup, the_check_accepts_a_reply_whose_data_is_an_object) {
    // Replies are queued one per request in order: object data is accepted, null or string data is
    // an unexpected reply, and 401 gives the refused text.
    m_server.on("GET", std::string(auth_key), Reply::json(200, {{"data", json::Value::object()}}))
        .on("GET", std::string(auth_key), Reply::json(200, {{"data", nullptr}}))
        .on("GET", std::string(auth_key), Reply::json(200, {{"data", "x"}}))
        .on("GET", std::string(auth_key), Reply::json(401, {{"error", {{"message", "bad"}}}}));
    EXPECT_TRUE(check_api_key("sk-or-v1-a"));
    EXPECT_EQ(check_api_key("sk-or-v1-a").error(), "Réponse de connexion OpenRouter inattendue.");
    EXPECT_EQ(check_api_key("sk-or-v1-a").error(), "Réponse de connexion OpenRouter inattendue.");
    EXPECT_EQ(check_api_key("sk-or-v1-a").error(), refused);
    const auto requests = m_server.requests();
    // Four calls made exactly four requests, and the key travels as a bearer token.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-or-v1-a");
}

TEST_F(KeySetup, the_check_ignores_the_local_override_of_the_base) {
    HttpServer other;
    // The override points at a second server; the check must still reach m_server and never the
    // other one.
    test::ScopedEnv override_base("BRISKEN_OPENROUTER_BASE", other.url("/api/v1").c_str());
    m_server.on("GET", std::string(auth_key), Reply::json(200, {{"data", json::Value::object()}}));
    EXPECT_TRUE(check_api_key("sk-or-v1-a"));
    EXPECT_EQ(other.request_count(), 0u);
}

TEST_F(KeySetup, the_settings_thread_sends_one_result_or_drops_it_quietly) {
    m_server.on("GET", std::string(auth_key), Reply::json(401, {{"error", {{"message", "bad"}}}}));
    // First run: the refused result arrives through the channel once the thread has been joined.
    auto [sender, receiver] = chan::channel<KeyCheckResult>();
    std::thread(run_key_check, std::string("sk-or-v1-a"), std::move(sender)).join();
    auto result = receiver.recv();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error(), refused);

    auto [orphan_sender, orphan_receiver] = chan::channel<KeyCheckResult>();
    { auto gone = std::move(orphan_receiver); }
    std::thread(run_key_check, std::string("sk-or-v1-a"), std::move(orphan_sender)).join();
    // Both runs reached the server, so dropping the receiver does not stop the check itself; the
    // join returning shows the second run finishes without anyone receiving.
    EXPECT_EQ(m_server.request_count(), 2u);
}

TEST_F(KeySetup, an_accepted_key_is_stored_trimmed_and_confirmed) {
    m_server.on("GET", std::string(auth_key), Reply::json(200, {{"data", {{"label", "k"}}}}));
    // Leading spaces and the newline are trimmed before the key is checked, so both the stored key
    // and the bearer header lack them.
    const SetupOutcome outcome = configure_with("  sk-or-v1-good\n");
    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(outcome.printed, "Connexion OpenRouter vérifiée.\n");
    EXPECT_EQ(stored_key(), "sk-or-v1-good");
    EXPECT_EQ(m_server.requests().at(0).header("Authorization"), "Bearer sk-or-v1-good");
}

TEST_F(KeySetup, a_failed_set_up_leaves_the_vault_as_it_was) {
    ASSERT_TRUE(vault_set(secrets::openrouter.service, secrets::openrouter.account, "sk-or-v1-old"));
    // Byte snapshot of the vault holding the old key; every failing case must leave it unchanged.
    const std::string before = *fs::read_file(vault_path());
    m_server.on("GET", std::string(auth_key), Reply::json(401, {{"error", {{"message", "bad"}}}}));
    struct Case {
        std::string input;
        std::string error;
    };
    // A key the service refuses, empty input, a key with a control character, and bytes the set-up
    // cannot read as text.
    const Case cases[] = {
        {"sk-or-v1-refused\n", refused},
        {"", "Ajoutez votre clé API OpenRouter dans Réglages."},
        {"sk-or\x01-v1", "La clé API contient un caractère invalide."},
        {"sk-or-\xff\xfe", "Impossible de lire la clé API."},
    };
    for (const Case& c : cases) {
        const SetupOutcome outcome = configure_with(c.input);
        EXPECT_EQ(outcome.result.error(), c.error);
        // Only a confirmed key prints anything.
        EXPECT_EQ(outcome.printed, "");
        EXPECT_EQ(*fs::read_file(vault_path()), before);
    }
    EXPECT_EQ(m_server.request_count(), 1u);  // only the well-formed key reached the service
}

// The real executable, as a user runs it from a terminal.
struct ProcessOutcome {
    // Stays -1 when the process could not be run or its status gives no exit code.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Spawns the command with its data directory set and both OpenRouter variables kept out of its
// environment, feeds `input` on a piped standard input, and collects exit code and outputs. A
// spawn failure fails the test and returns the default outcome.
ProcessOutcome run_program(std::vector<std::string> command, std::string_view input,
                           const std::filesystem::path& data_dir) {
    proc::Command spawn{.program = command.front(),
                        .args = std::vector<std::string>(command.begin() + 1, command.end())};
    spawn.env["BRISKEN_DATA_DIR"] = data_dir.string();
    spawn.env["OPENROUTER_API_KEY"] = std::nullopt;
    spawn.env["BRISKEN_OPENROUTER_BASE"] = std::nullopt;
    spawn.in = proc::Stdio::Pipe;
    auto ran = proc::run(spawn, input);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error());
    if (!ran) return {};
    return {proc::exit_code(ran->status).value_or(-1), ran->out, ran->err};
}

std::filesystem::path vault_file_in(const std::filesystem::path& data_dir) {
    // Vault location the program uses under its data directory.
    return data_dir / "data" / "relay" / "vault.json";
}

TEST(ConfigureOpenrouterMode, the_executable_refuses_a_missing_or_unreadable_key_without_storing_it) {
    // Empty input, whitespace only (missing once trimmed), and unreadable bytes; all fail before
    // any request, so the plain binary runs here without a test server.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Ajoutez votre clé API OpenRouter dans Réglages.\n"},
        {" \n", "Ajoutez votre clé API OpenRouter dans Réglages.\n"},
        {"sk-or-\xc3", "Impossible de lire la clé API.\n"},
    };
    for (const auto& [input, error] : cases) {
        // A fresh directory per case, so each case's missing vault file is its own.
        test::ScratchDir data;
        const ProcessOutcome outcome = run_program({BRISKEN_BINARY, "--configure-openrouter"}, input, data.path());
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_EQ(outcome.err, error);
        EXPECT_EQ(outcome.out, "");
        EXPECT_FALSE(std::filesystem::exists(vault_file_in(data.path())));
    }
}

TEST(ConfigureOpenrouterMode, a_key_the_service_accepts_is_stored_by_the_process) {
    HttpServer server;
    server.on("GET", std::string(auth_key), Reply::json(200, {{"data", {{"usage", 0}}}}));
    test::ScratchDir data;
    const ProcessOutcome outcome = run_program(
        {BRISKEN_OPENROUTER_ENTRY, server.url("/api/v1"), "--configure-openrouter"}, "sk-or-v1-piped\n", data.path());
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Connexion OpenRouter vérifiée.\n");
    EXPECT_EQ(outcome.err, "");
    const auto vault = fs::read_file(vault_file_in(data.path()));
    ASSERT_TRUE(vault);
    // The vault file holds exactly one entry, the piped key without its newline.
    EXPECT_EQ(json::Value::parse(*vault), (json::Value{{"Brisken Duzi OpenRouter::openrouter", "sk-or-v1-piped"}}));
}

// Input without a trailing newline; the refusal goes to the error output with a newline and exit
// status 1, and no vault file is created.
TEST(ConfigureOpenrouterMode, a_refused_key_ends_the_process_with_status_1) {
    HttpServer server;
    server.on("GET", std::string(auth_key), Reply::json(401, {{"error", {{"message", "User not found."}}}}));
    test::ScratchDir data;
    const ProcessOutcome outcome = run_program(
        {BRISKEN_OPENROUTER_ENTRY, server.url("/api/v1"), "--configure-openrouter"}, "sk-or-v1-bad", data.path());
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, refused + "\n");
    EXPECT_FALSE(std::filesystem::exists(vault_file_in(data.path())));
}

}  // namespace
}  // namespace brisken
