#pragma once
// The handler families installed as at start-up, calls made through the
// executor (so its gates run first), and a stand-in for the desktop opener
// that records what it was asked to open.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/system/programs.h"
#include "tools/services.h"
#include "tools_fixture.h"

namespace brisken::test {

// What a call ends in: "✓ " and the result, or "✗ " and the error.
std::string outcome(const ToolResult& result);

class HandlersTest : public ProjectTest {
protected:
    void SetUp() override;
    void TearDown() override;

    ToolResult call(std::string_view mode, std::string_view tool, const json::Value& arguments) const;
};

// Every target the opener is started with, one line each, in a record file.
class RecordingOpener {
public:
    explicit RecordingOpener(const ScratchDir& scratch);

    std::vector<std::string> opened() const;
    // Waits until `target` was opened; false after `timeout`.
    bool wait_for(std::string_view target, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    std::filesystem::path m_record;
    std::filesystem::path m_program;
    std::optional<sys::ScopedProgramPath> m_scope;
};

}  // namespace brisken::test
