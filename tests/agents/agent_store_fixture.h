#pragma once
// A private data root for the agent library tests.
#include <filesystem>
#include <ostream>
#include <string>

#include "agents/agent_spec.h"
#include "store/data_root.h"
#include "support/temp_dir.h"

namespace brisken {

// Failures show the record as its file text.
inline void PrintTo(const AgentSpec& agent, std::ostream* out) { *out << agent_spec_file_text(agent); }

}  // namespace brisken

namespace brisken::test {

// The data root is chosen once per process: CTest runs each case in a process
// of its own; when the binary runs them all at once, each case empties it.
class AgentLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(data_root());
        std::filesystem::create_directories(data_dir());
    }

    static AgentSpec agent(std::string name, std::string mission = "Tu es un agent de test.") {
        AgentSpec record;
        record.name = std::move(name);
        record.mission = std::move(mission);
        record.mode = "plan";
        record.rounds = 8;
        return record;
    }

    ScratchDir m_root;
    ScopedEnv m_data{"BRISKEN_DATA_DIR", m_root.path().c_str()};
};

}  // namespace brisken::test
