/*
 * Unit tests for the pure and file-level helpers behind each curl request. They cover how the base
 * URL is chosen from BRISKEN_OPENROUTER_BASE or a test seam, and how values and the request are
 * written as curl config text. They also cover when a body moves to a private temporary file, and
 * how provider preferences are added to chat completion bodies. The rest checks how status codes
 * and reply bodies become error text, and how curl's stderr becomes one short line with the key
 * masked.
 */
#include "chat/curl_request.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

using test::ScopedEnv;
using test::ScratchDir;

// Default base, used whenever the override is unset or rejected.
constexpr std::string_view builtin = "https://openrouter.ai/api/v1";

TEST(OpenrouterBaseUrl, accepts_only_a_loopback_server_with_a_port) {
    struct Case {
        const char* value;
        std::string_view base;
    };
    const Case cases[] = {
        {nullptr, builtin},
        {"http://127.0.0.1:8080/api/v1//", "http://127.0.0.1:8080/api/v1"},
        {"http://localhost:9/", "http://localhost:9"},
        {"https://127.0.0.1:8080", builtin},
        {"http://LOCALHOST:8080", builtin},
        {"http://127.0.0.1/api", builtin},
        {"http://localhost", builtin},
        {"http://127.0.0.1.evil.example:80", builtin},
        {"http://example.com:80", builtin},
        {"\xff\xfe", builtin},
    };
    for (const Case& c : cases) {
        // A nullptr value unsets the variable for this iteration only.
        ScopedEnv env("BRISKEN_OPENROUTER_BASE", c.value);
        EXPECT_EQ(openrouter_base_url(), c.base) << (c.value ? c.value : "(unset)");
    }
}

// The seam changes the built-in base only while it is alive. The environment override is unset so
// openrouter_base_url falls through to it.
TEST(OpenrouterBaseUrl, the_test_seam_replaces_the_built_in_base_for_its_lifetime) {
    ScopedEnv unset("BRISKEN_OPENROUTER_BASE", nullptr);
    {
        testing::ScopedBuiltinBaseUrl seam("http://127.0.0.1:1/api/v1");
        EXPECT_EQ(builtin_openrouter_base_url(), "http://127.0.0.1:1/api/v1");
        EXPECT_EQ(openrouter_base_url(), "http://127.0.0.1:1/api/v1");
    }
    EXPECT_EQ(builtin_openrouter_base_url(), builtin);
}

// The value is wrapped in double quotes. Quote, backslash, newline, carriage return and tab are
// escaped; every other byte, including non-ASCII text and 0x01, is copied as is.
TEST(EscapeCurlConfigValue, escapes_five_characters_and_passes_the_rest) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a\"\\\n", R"("a\"\\\n")"},
        {"\r\t", R"("\r\t")"},
        {"", R"("")"},
        {"é \x01 ok", "\"é \x01 ok\""},
    };
    for (const auto& [value, escaped] : cases) EXPECT_EQ(escape_curl_config_value(value), escaped);
}

TEST(RequestConfigText, lists_url_headers_and_body_line_in_order) {
    // The key is trimmed, path and base are joined with a slash, and the headers come in a fixed
    // order. An optional body line goes last.
    EXPECT_EQ(request_config_text("http://127.0.0.1:5/api/v1", "auth/key", "  sk-or-1 \n"),
              "url = \"http://127.0.0.1:5/api/v1/auth/key\"\n"
              "header = \"Authorization: Bearer sk-or-1\"\n"
              "header = \"Content-Type: application/json\"\n"
              "header = \"X-Title: Tormune\"\n");
    EXPECT_TRUE(request_config_text("b", "chat/completions", "k", "data-binary = \"{}\"\n")
                    .ends_with("header = \"X-Title: Tormune\"\ndata-binary = \"{}\"\n"));
}

class PreparedBodyFiles : public ::testing::Test {
protected:
    std::vector<std::filesystem::path> files() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(m_tmp.path())) found.push_back(entry.path());
        return found;
    }

    ScratchDir m_tmp;
    ScopedEnv m_tmpdir{"TMPDIR", m_tmp.path().c_str()};
};

// The body line is 14 bytes of "data-binary = " plus two quotes and a newline, 17 in all. So 65519
// characters make a line of exactly 65536 bytes, which stays inline.
TEST_F(PreparedBodyFiles, a_line_of_64_kib_stays_inline_and_one_byte_more_goes_to_a_private_file) {
    // "data-binary = " + two quotes + line feed around the body.
    const std::string fits(64 * 1024 - 17, 'a');
    auto inline_body = prepare_request_body(fits);
    ASSERT_TRUE(inline_body);
    EXPECT_EQ(inline_body->line.size(), 64u * 1024);
    EXPECT_TRUE(inline_body->file.empty());
    EXPECT_TRUE(files().empty());

    const std::string larger = fits + "\"";  // its escape makes the line two bytes longer
    std::filesystem::path path;
    {
        auto file_body = prepare_request_body(larger);
        ASSERT_TRUE(file_body);
        path = file_body->file.path();
        EXPECT_EQ(file_body->line, "data-binary = \"@" + path.string() + "\"\n");
        EXPECT_EQ(path.parent_path(), m_tmp.path());
        // File name: prefix, process id, a distinguishing part, then .json. Permissions are 0600.
        EXPECT_TRUE(path.filename().string().starts_with(fmt::format("brisken-requete-{}-", ::getpid())));
        EXPECT_EQ(path.extension(), ".json");
        EXPECT_EQ(ScratchDir::read_path(path), larger);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// curl's data-binary reads a leading @ as a file name to load. Such a body goes through a file
// even though it is short.
TEST_F(PreparedBodyFiles, a_body_curl_would_read_as_a_file_name_is_sent_from_a_file) {
    auto prepared = prepare_request_body("@/etc/passwd");
    ASSERT_TRUE(prepared);
    ASSERT_FALSE(prepared->file.empty());
    EXPECT_EQ(ScratchDir::read_path(prepared->file.path()), "@/etc/passwd");
}

// Two large bodies in one process get different files, and both exist at once.
TEST_F(PreparedBodyFiles, successive_files_get_distinct_names) {
    const std::string large(100'000, 'x');
    auto first = prepare_request_body(large);
    auto second = prepare_request_body(large);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->file.path(), second->file.path());
    EXPECT_EQ(files().size(), 2u);
}

// When TMPDIR does not exist the file cannot be created. The error text ends with the system text
// for ENOENT.
TEST(PreparedBody, a_file_that_cannot_be_created_is_the_size_error) {
    ScopedEnv missing("TMPDIR", "/nonexistent/brisken-test");
    auto prepared = prepare_request_body(std::string(100'000, 'x'));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), "Demande trop volumineuse pour être préparée : " + fs::error_text(ENOENT));
}

// Preferences are added only on the chat/completions path, only to object bodies, and only when
// provider is absent or null. An existing object or string is kept, and arrays pass unchanged.
TEST(ApplyProviderDefaults, adds_preferences_only_to_chat_completion_objects_without_them) {
    const json::Value preferences = {{"data_collection", "deny"}, {"ignore", {"z-ai"}}};
    struct Case {
        std::string_view path;
        json::Value body;
        json::Value expected;
    };
    const Case cases[] = {
        {"chat/completions", {{"model", "m"}}, {{"model", "m"}, {"provider", preferences}}},
        {"chat/completions", {{"provider", nullptr}}, {{"provider", preferences}}},
        {"chat/completions", {{"provider", json::Value::object()}}, {{"provider", json::Value::object()}}},
        {"chat/completions", {{"provider", "x"}}, {{"provider", "x"}}},
        {"chat/completions", json::Value::array({1}), json::Value::array({1})},
        {"auth/key", {{"model", "m"}}, {{"model", "m"}}},
        {"models", json::Value::object(), json::Value::object()},
    };
    for (const Case& c : cases) EXPECT_EQ(apply_provider_defaults(c.path, c.body), c.expected) << c.body;
}

// A 200 with an object body, even with a null error field, returns the parsed body. A 200 with a
// non-object or non-JSON body is unreadable, and a 200 with an error message is an error. 401 and
// 403 give the refused text, but a 403 containing "limit" in any case gets the spending-cap text.
// A 404 mentioning data policy or ignored providers gets the privacy text. Other statuses use the
// service message when it is a string, even an empty one, and otherwise a generic text.
TEST(OpenrouterErrorMessage, reads_success_and_chooses_the_error_text_by_status) {
    const std::string refused = "Clé API refusée. Vérifiez votre clé OpenRouter.";
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {200, R"({"data":{}})", ""},
        {200, R"({"error":null,"x":1})", ""},
        {200, "[1,2]", "Réponse OpenRouter illisible. Réessayez."},
        {200, "pas du json", "Réponse OpenRouter illisible. Réessayez."},
        {200, R"({"error":{"message":"Upstream Failed"}})", "OpenRouter (200) : Upstream Failed"},
        {401, "", "OpenRouter (401) : " + refused},
        {402, "{}", "OpenRouter (402) : Crédit OpenRouter insuffisant. Rechargez votre compte."},
        {403, R"({"error":{"message":"Key LIMIT exceeded"}})",
         "OpenRouter (403) : Plafond de dépense de votre clé OpenRouter atteint. Augmentez-le sur "
         "https://openrouter.ai/settings/keys (Clés), ou créez une nouvelle clé."},
        {403, "", "OpenRouter (403) : " + refused},
        {404, R"({"error":{"message":"No endpoints found matching your data policy"}})",
         "OpenRouter (404) : Le modèle demandé est indisponible : aucun de ses hébergeurs ne respecte la protection "
         "des données d’Tormune. Choisissez un autre modèle."},
        {404, R"({"error":{"message":"all providers Ignored"}})",
         "OpenRouter (404) : Le modèle demandé est indisponible : aucun de ses hébergeurs ne respecte la protection "
         "des données d’Tormune. Choisissez un autre modèle."},
        {404, "{}", "OpenRouter (404) : Le modèle demandé est indisponible sur OpenRouter."},
        {429, R"({"error":{"message":"slow down"}})",
         "OpenRouter (429) : Limite OpenRouter atteinte. Réessayez dans un instant."},
        {400, R"({"error":{"message":""}})", "OpenRouter (400) : "},
        {500, R"({"error":{"message":42}})", "OpenRouter (500) : Le service n’a pas pu traiter cette demande."},
        {502, "<html>bad gateway</html>", "OpenRouter (502) : Le service n’a pas pu traiter cette demande."},
    };
    for (const Case& c : cases) {
        auto result = openrouter_error_message(c.status, c.body);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << c.status << " " << c.body;
            EXPECT_EQ(*result, json::Value::parse(c.body));
        } else {
            ASSERT_FALSE(result) << c.status << " " << c.body;
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

// 700 characters alternating a and é, which is two bytes in UTF-8. The cut keeps 600 characters,
// not 600 bytes.
TEST(OpenrouterErrorMessage, keeps_600_characters_of_the_service_message) {
    std::string message;
    for (int i = 0; i < 700; ++i) message += (i % 2 ? "é" : "a");
    const auto result = openrouter_error_message(500, json::Value{{"error", {{"message", message}}}}.dump());
    ASSERT_FALSE(result);
    const std::string prefix = "OpenRouter (500) : ";
    ASSERT_TRUE(result.error().starts_with(prefix));
    EXPECT_EQ(result.error().substr(prefix.size()), std::string(text::cut_chars(message, 600)));
    EXPECT_EQ(text::count_chars(result.error().substr(prefix.size())), 600u);
}

// The helper skips blank lines and curl's help hint, strips the "curl: " prefix, trims the key and
// masks every occurrence of it. It returns nullopt when nothing is left. A bare "curl: " is
// trimmed to "curl:" and so keeps its prefix. An invalid byte becomes U+FFFD.
TEST(MaskKeyInOutput, takes_curl_s_first_meaningful_line_with_the_key_masked) {
    struct Case {
        std::string err;
        std::string_view key;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {"curl: (7) Failed to connect to 127.0.0.1 port 9\n", "k", "(7) Failed to connect to 127.0.0.1 port 9"},
        {"\n  \r\n curl: (6) Could not resolve host\r\nmore\n", "k", "(6) Could not resolve host"},
        {"\n \n\t\n", "k", std::nullopt},
        {"curl: try 'curl --help' or 'curl --manual' for more information\n", "k", std::nullopt},
        {"curl: try 'curl --help'\ncurl: (3) bad sk-abc here sk-abc\n", " sk-abc ",
         "(3) bad [clé masquée] here [clé masquée]"},
        {"curl: ", "k", "curl:"},
        {"bad \xff byte", "k", "bad \xEF\xBF\xBD byte"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_key_in_output(c.err, c.key), c.line) << c.err;
    // A 400-byte line is cut to 300.
    const std::string long_line(400, 'z');
    EXPECT_EQ(mask_key_in_output(long_line, "k"), std::string(300, 'z'));
}

// The first argument says whether curl exited normally. When it did not, the note mentions a stop
// by the system and sets no_exit_status. With an exit code the note shows the code, or the
// diagnostic line when one is given.
TEST(CurlExitNote, explains_an_end_before_any_status) {
    const std::string start = "Connexion OpenRouter interrompue avant toute réponse";
    const CurlExitNote killed = curl_exit_note(false, -1, std::nullopt);
    EXPECT_EQ(killed.message, start + " (curl arrêté par le système).");
    EXPECT_TRUE(killed.no_exit_status);
    const CurlExitNote code = curl_exit_note(true, 7, std::nullopt);
    EXPECT_EQ(code.message, start + " (curl : code 7).");
    EXPECT_FALSE(code.no_exit_status);
    const CurlExitNote diagnosed = curl_exit_note(true, 7, "(7) Failed to connect");
    EXPECT_EQ(diagnosed.message, start + " (curl : (7) Failed to connect).");
}

// The key is trimmed before matching. A blank key masks nothing.
TEST(MaskKey, replaces_every_occurrence_of_the_trimmed_key) {
    EXPECT_EQ(mask_key("a sk-1 b sk-1", "\tsk-1 "), "a [clé masquée] b [clé masquée]");
    EXPECT_EQ(mask_key("rien", "  "), "rien");
}

}  // namespace
}  // namespace brisken
