/*
 * Installs the tool handler families as at start-up before every HandlersTest case, sends each
 * call through execute_tool with a mode name, and clears the process-wide handlers and image hook
 * afterwards. RecordingOpener writes a shell script that appends its first argument to a record
 * file, and points the "xdg-open" program lookup at that script for as long as the opener lives.
 * Tests then read or poll that file.
 */
#include "handlers_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "tools/deliverable_tools.h"
#include "tools/executor.h"
#include "tools/handler_families.h"

namespace brisken::test {

// The "✓ " or "✗ " prefix lets one string comparison check both success and text.
std::string outcome(const ToolResult& result) { return result ? "✓ " + *result : "✗ " + result.error(); }

void HandlersTest::SetUp() { install_tool_handlers(); }

// Families and the image hook are global, so leaving them set would carry one case's handlers into
// the next.
void HandlersTest::TearDown() {
    set_tool_handlers(ToolFamily::Deliverables, nullptr);
    set_tool_handlers(ToolFamily::Commands, nullptr);
    deliverable_tools::set_page_image_check(nullptr);
}

ToolResult HandlersTest::call(std::string_view mode, std::string_view tool, const json::Value& arguments) const {
    return execute_tool(project, mode, tool, arguments);
}

RecordingOpener::RecordingOpener(const ScratchDir& scratch)
    : m_record(scratch / "ouverts.txt"), m_program(scratch / "xdg-open") {
    // Each launch appends "$1" and a newline, so opened() sees one line per call.
    scratch.write("xdg-open", fmt::format("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{}'\n", m_record.string()));
    ::chmod(m_program.c_str(), 0755);
    // While m_scope exists, looking up "xdg-open" yields the script instead of the desktop opener.
    m_scope.emplace("xdg-open", m_program);
}

std::vector<std::string> RecordingOpener::opened() const {
    std::vector<std::string> lines;
    // No record file means nothing has been opened yet, which gives an empty list.
    if (!std::filesystem::exists(m_record)) return lines;
    std::istringstream in(ScratchDir::read_path(m_record));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The opener may run after the call returns, so this re-reads the record every 20 ms until a line
// equals target exactly or the deadline passes.
bool RecordingOpener::wait_for(std::string_view target, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto lines = opened();
        if (std::ranges::find(lines, target) != lines.end()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace brisken::test
