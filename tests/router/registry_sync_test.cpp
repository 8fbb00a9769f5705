/*
 * Tests sync_model_registry against a local HTTP server whose base URL reaches the client through
 * the BRISKEN_OPENROUTER_BASE variable. The fixture derives from test::ModelFiles, which supplies
 * the data folder and its registry and metrics files. Each test registers a reply and calls
 * sync(), then reads the server's request log, the written registry file, or models reloaded
 * through load_model_registry. Together the tests cover a blank key, which sends nothing, and the
 * merging of a listed reply into the registry. They also cover replies without a data array,
 * replies that are not objects, and failed requests, which leave the file untouched.
 */
#include "router/registry_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "router/router_fixture.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

// The chat service's model list, served on the loopback interface.
class RegistrySync : public test::ModelFiles {
protected:
    // The pause callback only appends each requested pause to m_pauses.
    std::expected<std::size_t, std::string> sync(std::string_view key = "sk-test") {
        return sync_model_registry(key, [this](std::chrono::milliseconds pause) { m_pauses.push_back(pause); });
    }

    // Reloads the registry on every call and replaces m_loaded. A reference returned by one call
    // is therefore valid only until the next call, which is why each test reads a model's fields
    // before loading another.
    const ModelSpec& loaded(std::string_view id) {
        m_loaded = load_model_registry();
        const ModelSpec* found = nullptr;
        for (const ModelSpec& m : m_loaded)
            if (m.id == id) found = &m;
        EXPECT_NE(found, nullptr) << id;
        // Returned after the EXPECT_NE has recorded a missing id, so callers can read fields
        // without a null check.
        static const ModelSpec none;
        return found ? *found : none;
    }

    test::HttpServer m_server;
    // Declared after m_server because it reads the server's URL during member initialisation.
    test::ScopedEnv m_base{"BRISKEN_OPENROUTER_BASE", m_server.url("/api/v1").c_str()};
    std::vector<std::chrono::milliseconds> m_pauses;
    std::vector<ModelSpec> m_loaded;
};

TEST_F(RegistrySync, a_blank_key_sends_nothing) {
    // Blank covers the empty string, ASCII whitespace and a no-break space.
    for (std::string_view key : {"", "  \t\n", "\u00A0"}) {
        EXPECT_EQ(sync(key), std::unexpected(std::string("Clé OpenRouter manquante pour synchroniser les modèles.")));
    }
    // Neither a request nor a registry file may result.
    EXPECT_EQ(m_server.request_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(model_registry_path()));
}

TEST_F(RegistrySync, updates_listed_models_and_marks_the_others_unavailable) {
    // A file-only entry and metrics for sonnet check that sync keeps labels and statistics it does
    // not receive.
    write_registry(R"({"models": [{"id": "vendor/only-in-file", "label": "Seul"}]})");
    write_metrics(R"({"stats": {"anthropic/claude-sonnet-5.5": {"office:simple": {"verified_runs": 3}}}})");
    // The reply mixes upper-case ids and prices given as strings or numbers. It holds non-string
    // items in supported_parameters, a context above 32 bits, a fractional context and a quoted
    // one. It has unparsable and negative prices, members that are not arrays, and two ids that
    // differ only in case. Finally it has items that are not objects or lack a string id.
    const json::Value list = json::Value::parse(R"({"data": [
        {"id": "Anthropic/Claude-Sonnet-5.5", "context_length": 2000000,
         "pricing": {"prompt": "0.000003", "completion": 0.0000001234567},
         "supported_parameters": ["tools", "response_format", 7], "architecture": {"input_modalities": ["text"]}},
        {"id": "google/gemini-4-hydrogen", "context_length": 1},
        {"id": "anthropic/claude-haiku-5.5", "context_length": 5000000000,
         "pricing": {"prompt": 0, "completion": "free"}, "supported_parameters": ["TOOLS"],
         "architecture": {"input_modalities": ["text", "image"]}},
        {"id": "openai/gpt-6-luna", "context_length": 128000.0, "pricing": {"prompt": "-1", "completion": " 0.000002 "}},
        {"id": "z-ai/glm-5.3-flash", "context_length": "128000", "supported_parameters": "tools",
         "architecture": {"input_modalities": "image"}},
        {"id": "openai/gpt-6.2-sol", "context_length": 1},
        {"id": "OPENAI/GPT-6.2-SOL", "context_length": 2},
        3,
        {"id": 4},
        {"name": "no id"}
    ]})");
    m_server.on("GET", "/api/v1/models", test::Reply::json(200, list));

    // The key is trimmed before use, as the Authorization header shows. The count 5 matches the
    // distinct registry models updated: sonnet, haiku, luna, glm and gpt-6.2-sol.
    ASSERT_EQ(sync(" sk-test "), 5u);
    ASSERT_EQ(m_server.request_count(), 1u);
    const test::ReceivedRequest request = m_server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path(), "/api/v1/models");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");

    const ModelSpec& sonnet = loaded("anthropic/claude-sonnet-5.5");
    EXPECT_TRUE(sonnet.available);
    EXPECT_EQ(sonnet.context_window, 2000000u);
    // Prices are per token and stored per million: "0.000003" gives 3.0. 0.0000001234567 gives
    // 0.1234567, which is stored rounded to 0.1235.
    EXPECT_EQ(sonnet.input_per_million_usd, 3.0);
    EXPECT_EQ(sonnet.output_per_million_usd, 0.1235);
    EXPECT_TRUE(sonnet.tool_calling && sonnet.structured_json);
    EXPECT_FALSE(sonnet.reasoning || sonnet.multimodal);
    EXPECT_EQ(sonnet.label, "Claude Sonnet 5.5") << "labels are never touched";
    EXPECT_EQ(sonnet.category_stats.at("office:simple").verified_runs, 3u);

    const ModelSpec& haiku = loaded("anthropic/claude-haiku-5.5");
    // 5000000000 does not fit in 32 bits and is clamped to 4294967295.
    EXPECT_EQ(haiku.context_window, 4294967295u);
    EXPECT_EQ(haiku.input_per_million_usd, 0.0);
    // "free" does not parse, so the earlier 0.5 stays, while the numeric 0 is taken.
    EXPECT_EQ(haiku.output_per_million_usd, 0.5) << "an unparsable price leaves the old one";
    EXPECT_FALSE(haiku.tool_calling || haiku.structured_json || haiku.reasoning) << "the names are case-sensitive";
    EXPECT_TRUE(haiku.multimodal);

    const ModelSpec& luna = loaded("openai/gpt-6-luna");
    EXPECT_TRUE(luna.available);
    // 128000.0 is not taken and the earlier 400000 stays, and "-1" leaves the input price at 0.1.
    // " 0.000002 " is parsed despite its spaces and gives 2.0.
    EXPECT_EQ(luna.context_window, 400000u);
    EXPECT_EQ(luna.input_per_million_usd, 0.1);
    EXPECT_EQ(luna.output_per_million_usd, 2.0);
    EXPECT_TRUE(luna.tool_calling && luna.structured_json && luna.multimodal) << "absent members keep the flags";

    const ModelSpec& glm = loaded("z-ai/glm-5.3-flash");
    // The quoted "128000" is ignored, so the earlier 256000 stays.
    EXPECT_EQ(glm.context_window, 256000u);
    EXPECT_TRUE(glm.tool_calling && glm.multimodal) << "members that are not arrays keep the flags";

    EXPECT_EQ(loaded("openai/gpt-6.2-sol").context_window, 2u) << "of two equal ids the later wins";
    // find_model resolves "google/gemini-4-hydrogen" to this model, yet a listed alias does not
    // keep it available.
    EXPECT_FALSE(loaded("google/gemini-3.8-flash").available) << "an alias in the list does not count";
    EXPECT_FALSE(loaded("anthropic/claude-opus-5.5").available);
    const ModelSpec& only = loaded("vendor/only-in-file");
    EXPECT_FALSE(only.available);
    EXPECT_EQ(only.label, "Seul");

    const std::string text = read_path(model_registry_path());
    // The file is written in registry order, with version 1 first and two-space indentation, and
    // ends without a newline.
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"models\": [\n    {\n      \"id\": \"anthropic/claude-haiku-5.5\",\n"))
        << text.substr(0, 200);
    EXPECT_FALSE(text.ends_with("\n"));
    // Ten models: the nine built-ins followed by the file-only entry.
    EXPECT_EQ(m_loaded.size(), 10u);
    EXPECT_EQ(m_loaded.back().id, "vendor/only-in-file");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(model_registry_path().parent_path()))
        ++entries;
    EXPECT_EQ(entries, 2u) << "the registry and the metrics file, no temporary file";
}

TEST_F(RegistrySync, a_reply_without_a_data_array_changes_nothing_but_is_written) {
    // Both an object without "data" and a "data" that is an object return 0. Even so, the registry
    // file is written and loads back equal to the built-ins, all still available.
    for (const char* reply : {R"({"models": []})", R"({"data": {"id": "anthropic/claude-haiku-5.5"}})"}) {
        SCOPED_TRACE(reply);
        std::filesystem::remove(model_registry_path());
        m_server.on("GET", "/api/v1/models", test::Reply::json(200, json::Value::parse(reply)));
        EXPECT_EQ(sync(), 0u);
        ASSERT_TRUE(std::filesystem::exists(model_registry_path()));
        EXPECT_EQ(load_model_registry(), builtin_models());
    }
}

TEST_F(RegistrySync, a_reply_that_is_no_object_is_the_client_s_error) {
    // A top-level array is rejected before anything is written.
    m_server.on("GET", "/api/v1/models", test::Reply::json(200, json::Value::parse("[1, 2]")));
    const auto result = sync();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Réponse OpenRouter illisible. Réessayez.");
    EXPECT_FALSE(std::filesystem::exists(model_registry_path()));
}

TEST_F(RegistrySync, an_empty_list_makes_every_model_unavailable) {
    // Unlike a missing array, an empty array marks every model unavailable.
    m_server.on("GET", "/api/v1/models", test::Reply::json(200, json::Value{{"data", json::Value::array()}}));
    EXPECT_EQ(sync(), 0u);
    for (const ModelSpec& m : load_model_registry()) EXPECT_FALSE(m.available) << m.id;
}

TEST_F(RegistrySync, a_failed_request_returns_the_client_text_and_writes_nothing) {
    // The file must survive byte for byte, and the error is the client's own text for a 401.
    write_registry(R"({"models": [{"id": "vendor/kept"}]})");
    m_server.on("GET", "/api/v1/models",
                test::Reply::json(401, json::Value{{"error", {{"message", "No auth credentials found"}}}}));
    const auto result = sync();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "OpenRouter (401) : Clé API refusée. Vérifiez votre clé OpenRouter.");
    EXPECT_EQ(read_path(model_registry_path()), R"({"models": [{"id": "vendor/kept"}]})");
}

}  // namespace
}  // namespace brisken
