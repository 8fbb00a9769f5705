#pragma once
// The data root is chosen once per process: the router's test binary gets one
// private folder before any test starts, never the user's own data folder.
// Tests that touch the model files start from an empty data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "router/registry.h"
#include "support/temp_dir.h"

namespace brisken::test {

struct RouterDataRoot {
    ScratchDir dir;
    RouterDataRoot() { ::setenv("BRISKEN_DATA_DIR", dir.path().c_str(), 1); }
};

inline const RouterDataRoot router_data_root;

class ModelFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(model_registry_path().parent_path());
        ASSERT_TRUE(fs::create_dirs(model_registry_path().parent_path()));
    }

    static void write_registry(std::string_view text) { ASSERT_TRUE(fs::write_file(model_registry_path(), text)); }
    static void write_metrics(std::string_view text) { ASSERT_TRUE(fs::write_file(model_metrics_path(), text)); }
    static std::string read_path(const std::filesystem::path& path) {
        auto text = fs::read_file(path);
        return text ? *text : std::string();
    }
};

}  // namespace brisken::test
