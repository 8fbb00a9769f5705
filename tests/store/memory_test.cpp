#include "store/memory.h"

#include <gtest/gtest.h>

#include <fstream>

#include "store/data_root.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

// The data root is chosen once per process: CTest runs each case in a process
// of its own; when the binary runs them all at once, each case empties it.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(data_dir()); }
    std::string file() const { return test::ScratchDir::read_path(data_dir() / "memories.json"); }
    void write(std::string_view content) const {
        std::filesystem::create_directories(data_dir());
        std::ofstream(data_dir() / "memories.json") << content;
    }

    test::ScratchDir m_root;
    test::ScopedEnv m_env{"BRISKEN_DATA_DIR", m_root.path().c_str()};
};

TEST_F(MemoryTest, FirstAddCreatesTheFolderAndStoresTheTrimmedFact) {
    auto facts = remember_fact("  Je préfère le vouvoiement\n");
    ASSERT_TRUE(facts) << facts.error();
    EXPECT_EQ(*facts, std::vector<std::string>{"Je préfère le vouvoiement"});
    EXPECT_EQ(file(), "[\n  \"Je préfère le vouvoiement\"\n]");
    EXPECT_EQ(load_memories(), *facts);
}

TEST_F(MemoryTest, DuplicatesIgnoreAsciiCaseOnly) {
    ASSERT_TRUE(remember_fact("Été à Paris"));
    EXPECT_EQ(remember_fact("éTÉ À PARIS").value().size(), 2u);  // accented letters must match exactly
    const std::string before = file();
    EXPECT_EQ(remember_fact("Été à paris").value().size(), 2u);
    EXPECT_EQ(file(), before);
    auto empty = remember_fact(" \n\t");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Le fait à mémoriser est vide.");
}

TEST_F(MemoryTest, SecretsAreMaskedInTheFileOnly) {
    const std::string fact = "Ma clé est sk-ant-api03-abcdefghijklmnop";
    EXPECT_EQ(remember_fact(fact).value().back(), fact);
    EXPECT_EQ(load_memories().back(), "Ma clé est [SECRET MASQUÉ]");
    // The stored copy is masked, so the same fact is added again.
    EXPECT_EQ(remember_fact(fact).value().size(), 2u);
}

TEST_F(MemoryTest, UnreadableFilesReadAsEmptyAndAreReplacedOnTheNextAdd) {
    for (const char* content : {"{\"a\":1}", "[\"ok\", 3]", "[\"ok\"", "[\"ok\"] x"}) {
        write(content);
        EXPECT_TRUE(load_memories().empty()) << content;
    }
    EXPECT_EQ(remember_fact("nouveau").value(), std::vector<std::string>{"nouveau"});
    EXPECT_EQ(file(), "[\n  \"nouveau\"\n]");
}

TEST_F(MemoryTest, RemovalGoesByPositionInTheFileAsItIsNow) {
    ASSERT_TRUE(save_memories({"a", "b", "c"}));
    EXPECT_EQ(forget_fact_at(1), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(forget_fact_at(7), (std::vector<std::string>{"a", "c"}));
    forget_fact_at(0);
    forget_fact_at(0);
    EXPECT_EQ(file(), "[]");
}

}  // namespace
}  // namespace brisken
