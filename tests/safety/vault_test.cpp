#include "safety/vault.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/system/keychain.h"
#include "support/private_data_root.h"
#include "store/data_root.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

namespace stdfs = std::filesystem;

const std::string unreadable_suffix = ") : écriture annulée pour ne pas écraser les clés existantes.";

unsigned mode_of(const stdfs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

class VaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(data_root(), test::private_data_root.dir.path());
        stdfs::remove_all(relay());
        // No test reads the machine's environment by accident.
        for (const char* name : {"OPENROUTER_API_KEY", "BRISKEN_USE_VAULT"})
            m_env.push_back(std::make_unique<test::ScopedEnv>(name, nullptr));
    }

    static stdfs::path relay() { return data_root() / "data" / "relay"; }
    static std::string vault_text() { return test::ScratchDir::read_path(vault_path()); }
    static void plant_vault(std::string_view content) {
        stdfs::create_directories(relay());
        std::FILE* f = std::fopen(vault_path().c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }

    std::vector<std::unique_ptr<test::ScopedEnv>> m_env;
};

TEST_F(VaultTest, first_set_creates_a_private_folder_lock_and_file_and_the_entry_reads_back) {
    EXPECT_EQ(vault_get("Svc", "acct"), "");
    EXPECT_FALSE(stdfs::exists(relay()));

    ASSERT_TRUE(vault_set("Svc", "acct", "  s3cret \n"));
    EXPECT_EQ(vault_path(), data_root() / "data/relay/vault.json");
    EXPECT_EQ(vault_get("Svc", "acct"), "s3cret");
    EXPECT_EQ(vault_text(), "{\n  \"Svc::acct\": \"s3cret\"\n}");
    EXPECT_EQ(mode_of(relay()), 0700u);
    EXPECT_EQ(mode_of(relay() / "vault.json"), 0600u);
    EXPECT_EQ(mode_of(relay() / "vault.lock"), 0600u);
    EXPECT_EQ(stdfs::file_size(relay() / "vault.lock"), 0u);

    ASSERT_TRUE(vault_remove("Svc", "acct"));
    EXPECT_EQ(vault_get("Svc", "acct"), "");
    EXPECT_EQ(vault_text(), "{}");
}

TEST_F(VaultTest, modes_are_exact_whatever_the_umask_and_a_widened_folder_is_closed_again) {
    const mode_t old_umask = ::umask(0);
    ASSERT_TRUE(vault_set("Svc", "a", "1"));
    ::umask(old_umask);
    EXPECT_EQ(mode_of(relay()), 0700u);
    EXPECT_EQ(mode_of(relay() / "vault.json"), 0600u);
    EXPECT_EQ(mode_of(relay() / "vault.lock"), 0600u);

    stdfs::permissions(relay(), stdfs::perms(0755));
    ASSERT_TRUE(vault_set("Svc", "b", "2"));
    EXPECT_EQ(mode_of(relay()), 0700u);
}

TEST_F(VaultTest, the_file_is_pretty_sorted_by_bytes_and_replaces_earlier_values) {
    ASSERT_TRUE(vault_set("b", "y", "second"));
    ASSERT_TRUE(vault_set("a", "x", "first"));
    ASSERT_TRUE(vault_set("\xC3\xA9t\xC3\xA9", "z", "\"quoted\"\tvalue"));  // "été": above ASCII in byte order
    ASSERT_TRUE(vault_set("Z", "w", "upper"));
    ASSERT_TRUE(vault_set("b", "y", "replaced"));
    ASSERT_TRUE(vault_set("empty", "e", "   "));
    EXPECT_EQ(vault_text(),
              "{\n"
              "  \"Z::w\": \"upper\",\n"
              "  \"a::x\": \"first\",\n"
              "  \"b::y\": \"replaced\",\n"
              "  \"empty::e\": \"\",\n"
              "  \"\xC3\xA9t\xC3\xA9::z\": \"\\\"quoted\\\"\\tvalue\"\n"
              "}");
    EXPECT_EQ(vault_get("\xC3\xA9t\xC3\xA9", "z"), "\"quoted\"\tvalue");
    EXPECT_EQ(vault_get("empty", "e"), "");
}

TEST_F(VaultTest, entries_are_keyed_by_the_joined_text) {
    ASSERT_TRUE(vault_set("svc:", "acct", "one"));
    EXPECT_EQ(vault_get("svc", ":acct"), "one");
    ASSERT_TRUE(vault_set("svc", ":acct", "two"));
    EXPECT_EQ(vault_get("svc:", "acct"), "two");
    EXPECT_EQ(vault_text(), "{\n  \"svc:::acct\": \"two\"\n}");
}

TEST_F(VaultTest, blank_files_read_as_an_empty_vault_and_are_replaced) {
    for (std::string_view blank : {"", " \t\r\n\n  "}) {
        plant_vault(blank);
        EXPECT_EQ(vault_get("Svc", "a"), "");
        ASSERT_TRUE(vault_set("Svc", "a", "v"));
        EXPECT_EQ(vault_text(), "{\n  \"Svc::a\": \"v\"\n}");
    }
}

TEST_F(VaultTest, a_stored_secret_is_trimmed_again_on_reading) {
    plant_vault("{\"Svc::a\": \"  padded\\n\"}");
    EXPECT_EQ(vault_get("Svc", "a"), "padded");
}

TEST_F(VaultTest, an_unreadable_vault_blocks_every_write_and_stays_byte_for_byte) {
    struct Case {
        std::string content;
        std::string reason;  // the parser's message inside the refusal; "" when only its shape is checked
    };
    const Case cases[] = {
        {"not json at all", ""},
        {"[\"a::b\", \"c\"]", "invalid type: a sequence, expected a map at line 1 column 1"},
        {"{\n  \"a::b\": \"ok\",\n  \"c::d\": 3\n}", "invalid type: an integer, expected a string at line 3 column 11"},
        {"{\"a::b\": \"ok\"} trailing", ""},
        {"{\"a::b\": \"ok\"", ""},
        {"{\"a::b\": null}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        plant_vault(c.content);
        const auto before = stdfs::last_write_time(vault_path());
        EXPECT_EQ(vault_get("a", "b"), "");

        const auto set = vault_set("a", "b", "new");
        ASSERT_FALSE(set);
        EXPECT_TRUE(set.error().starts_with("Coffre-fort local illisible (")) << set.error();
        EXPECT_TRUE(set.error().ends_with(unreadable_suffix)) << set.error();
        EXPECT_NE(set.error().find("line"), std::string::npos) << set.error();
        if (!c.reason.empty()) {
            EXPECT_EQ(set.error(), "Coffre-fort local illisible (" + c.reason + unreadable_suffix);
        }

        const auto removed = vault_remove("a", "b");
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(), set.error());

        EXPECT_EQ(vault_text(), c.content);
        EXPECT_EQ(stdfs::last_write_time(vault_path()), before);
    }
}

TEST_F(VaultTest, a_vault_that_cannot_be_read_at_all_is_not_overwritten) {
    stdfs::create_directories(vault_path());  // a folder where the file should be
    EXPECT_EQ(vault_get("a", "b"), "");
    const auto set = vault_set("a", "b", "new");
    ASSERT_FALSE(set);
    EXPECT_TRUE(set.error().starts_with("Lecture du coffre-fort impossible (Is a directory")) << set.error();
    EXPECT_TRUE(set.error().ends_with(") : écriture annulée pour préserver les clés existantes.")) << set.error();
    EXPECT_TRUE(stdfs::is_directory(vault_path()));
}

TEST_F(VaultTest, a_folder_that_cannot_be_created_is_reported) {
    stdfs::create_directories(relay().parent_path());
    { std::FILE* f = std::fopen(relay().c_str(), "w"); std::fclose(f); }  // a file named like the folder
    const auto set = vault_set("a", "b", "new");
    ASSERT_FALSE(set);
    EXPECT_TRUE(set.error().starts_with("Coffre-fort indisponible : ")) << set.error();
    stdfs::remove(relay());
}

// A file-size limit makes the write of the temporary file fail for real.
TEST_F(VaultTest, a_failed_write_gives_the_system_error_alone_and_leaves_the_vault_as_it_was) {
    ASSERT_TRUE(vault_set("Svc", "a", "old"));
    const std::string before = vault_text();

    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tiny = saved;
    tiny.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    const auto set = vault_set("Svc", "a", "a value longer than eight bytes");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), fs::error_text(EFBIG));
    EXPECT_EQ(vault_text(), before);
    for (const auto& entry : stdfs::directory_iterator(relay()))
        EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
}

TEST_F(VaultTest, removing_an_absent_entry_succeeds_without_touching_the_file) {
    ASSERT_TRUE(vault_set("Svc", "kept", "v"));
    const auto before = stdfs::last_write_time(vault_path());
    const std::string text = vault_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    ASSERT_TRUE(vault_remove("Svc", "absent"));
    EXPECT_EQ(stdfs::last_write_time(vault_path()), before);
    EXPECT_EQ(vault_text(), text);

    stdfs::remove_all(relay());
    ASSERT_TRUE(vault_remove("Svc", "absent"));
    EXPECT_FALSE(stdfs::exists(vault_path()));
}

TEST_F(VaultTest, read_secret_prefers_a_usable_environment_value) {
    ASSERT_TRUE(vault_set("Svc", "acct", "from-vault"));
    struct Case {
        const char* env;  // nullptr: unset
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, "from-vault"},
        {"", "from-vault"},
        {"   \t", "from-vault"},
        {"\xFF\xFEkey", "from-vault"},  // not UTF-8
        {"  from-env \n", "from-env"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        test::ScopedEnv env("BRISKEN_TEST_SECRET", c.env);
        EXPECT_EQ(read_secret("BRISKEN_TEST_SECRET", "Svc", "acct"), c.expected);
    }
    EXPECT_EQ(read_secret("", "Svc", "acct"), "from-vault");
    EXPECT_EQ(read_secret(secrets::mobile), "");
}

// Stands in for the macOS keychain and counts how often it is asked.
class CountingKeychain final : public sys::KeychainSource {
public:
    explicit CountingKeychain(std::string stored) : m_stored(std::move(stored)) {}
    std::string find_password(std::string_view, std::string_view) override {
        ++calls;
        return m_stored;
    }
    std::atomic<int> calls{0};

private:
    std::string m_stored;
};

class KeychainTest : public VaultTest {
protected:
    void install(std::string stored) {
        m_keychain = std::make_shared<CountingKeychain>(std::move(stored));
        m_previous = sys::set_keychain_source(m_keychain);
    }
    void TearDown() override { sys::set_keychain_source(m_previous); }

    std::shared_ptr<CountingKeychain> m_keychain;
    std::shared_ptr<sys::KeychainSource> m_previous;
};

// The attempt set lives as long as the process, so each case uses pairs of its own.
TEST_F(KeychainTest, an_entry_is_asked_once_per_process_and_copied_into_the_vault) {
    install("  legacy-key\n");
    EXPECT_EQ(keychain_lookup("Old", "once"), "legacy-key");
    EXPECT_EQ(vault_get("Old", "once"), "legacy-key");
    EXPECT_EQ(keychain_lookup("Old", "once"), "");
    EXPECT_EQ(m_keychain->calls, 1);

    install("");
    EXPECT_EQ(keychain_lookup("Old", "missing"), "");
    EXPECT_EQ(keychain_lookup("Old", "missing"), "");
    EXPECT_EQ(m_keychain->calls, 1);
    EXPECT_FALSE(stdfs::exists(vault_path()) && vault_get("Old", "missing") != "");
}

TEST_F(KeychainTest, only_the_exact_value_1_of_BRISKEN_USE_VAULT_keeps_the_keychain_closed) {
    install("k");
    {
        test::ScopedEnv use_vault("BRISKEN_USE_VAULT", "1");
        EXPECT_EQ(keychain_lookup("Gate", "a"), "");
    }
    EXPECT_EQ(m_keychain->calls, 0);
    int expected_calls = 0;
    for (const char* value : {"true", " 1", "0", ""}) {
        SCOPED_TRACE(value);
        test::ScopedEnv use_vault("BRISKEN_USE_VAULT", value);
        EXPECT_EQ(keychain_lookup("Gate", std::string("b") + value), "k");
        EXPECT_EQ(m_keychain->calls, ++expected_calls);
    }
    // The gated lookup did not use up the pair's one attempt.
    EXPECT_EQ(keychain_lookup("Gate", "a"), "k");
}

TEST_F(KeychainTest, the_chat_service_key_comes_from_the_environment_then_the_vault_then_the_keychain) {
    install("keychain-key");
    {
        test::ScopedEnv env("OPENROUTER_API_KEY", " env-key ");
        ASSERT_TRUE(vault_set(secrets::openrouter.service, secrets::openrouter.account, "vault-key"));
        EXPECT_EQ(openrouter_api_key(), "env-key");
    }
    EXPECT_EQ(openrouter_api_key(), "vault-key");
    EXPECT_EQ(m_keychain->calls, 0);

    ASSERT_TRUE(vault_remove(secrets::openrouter.service, secrets::openrouter.account));
    EXPECT_EQ(openrouter_key_lookup(), "keychain-key");
    EXPECT_EQ(vault_get(secrets::openrouter.service, secrets::openrouter.account), "keychain-key");
    EXPECT_EQ(m_keychain->calls, 1);
}

TEST(ValidateApiKey, accepts_a_padded_key_and_refuses_blank_keys_and_control_characters) {
    const std::string empty = "Ajoutez votre clé API OpenRouter dans Réglages.";
    const std::string invalid = "La clé API contient un caractère invalide.";
    struct Case {
        std::string key;
        std::string error;  // "" when accepted
    };
    const Case cases[] = {
        {"sk-or-v1-abc", ""},
        {"  sk-or-v1-abc \n", ""},
        {"sk-\xC3\xA9t\xC3\xA9", ""},
        {"", empty},
        {" \t\n\xE2\x80\x83", empty},  // U+2003 is white space too
        {"sk\tor", invalid},
        {"sk\xC2\x85or", invalid},  // U+0085
        {"sk\x7For", invalid},
        {std::string("sk\0or", 5), invalid},
        {"sk\xC2\x9Fo", invalid},
        {"sk\xC2\xA0or", ""},  // U+00A0 is not a control character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto checked = validate_api_key(c.key);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.error);
        }
    }
}

TEST_F(VaultTest, threads_of_one_process_lose_no_entry) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 25; ++i)
                if (!vault_set("threads", fmt::format("{}-{}", t, i), "v")) ++failures;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    auto parsed = json::parse_value(vault_text());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->size(), 100u);
}

}  // namespace
}  // namespace brisken
