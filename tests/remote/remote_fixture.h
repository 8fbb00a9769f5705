#pragma once
// The data root is chosen once per process: the binary gets one private
// folder before any test starts, never the user's own data folder, and each
// test starts from an empty "data" folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "remote/mobile_job.h"
#include "store/data_root.h"
#include "support/temp_dir.h"

namespace brisken::test {

struct RemoteDataRoot {
    ScratchDir dir;
    RemoteDataRoot() { ::setenv("BRISKEN_DATA_DIR", dir.path().c_str(), 1); }
};

inline const RemoteDataRoot remote_data_root;

class EmptyDataFolder : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(data_dir()); }
};

// A finished phone job with every member set to something recognisable.
inline MobileJob sample_job(std::string id) {
    MobileJob job;
    job.id = std::move(id);
    job.title = "Synthèse Q4";
    job.prompt = "Rédige la synthèse";
    job.skill = "orchestrator";
    job.agent_name = "Assistant Tormune";
    job.mode = "plan";
    job.project = "/tmp/projet";
    job.source = "mobile";
    job.status = "done";
    job.started_at = 1'700'000'000;
    job.finished_at = 1'700'000'060;
    job.turns = {{"user", "Rédige la synthèse"}, {"assistant", "Voici la synthèse."}};
    job.timeline = {{"user", "Rédige la synthèse"}, {"tool", "📄 Lecture\nok"}, {"assistant", "Voici la synthèse."}};
    job.reply = "Voici la synthèse.";
    job.tools = {"📄 Lecture\nok"};
    job.plan = {{"Analyse", "done"}, {"Rédaction", "in_progress"}};
    job.deliverables = {{"f-1a2b", "note.md", "docs/note.md", "md", 120, 1'700'000'050}};
    job.tokens = 1234;
    job.cost_usd = 0.0125;
    job.history = {json::Ordered{{"role", "user"}, {"content", "Rédige la synthèse"}}};
    job.rev = 7;
    return job;
}

}  // namespace brisken::test
