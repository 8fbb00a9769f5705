#pragma once
// A project folder in a private scratch folder, and readers of the answers
// of the file operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_dir.h"
#include "tools/file_journal.h"

namespace brisken::test {

class ProjectTest : public ::testing::Test {
protected:
    ScratchDir scratch;
    // Canonical, so that the paths in the records can be compared with it.
    std::filesystem::path project = make_project();

    std::filesystem::path write(std::string_view relative, std::string_view content = "x") const;
    std::string read(std::string_view relative) const;
    bool exists(std::string_view relative) const;  // links not followed
    std::filesystem::path at(std::string_view relative) const { return project / relative; }

private:
    std::filesystem::path make_project() const;
};

// The record of an answer's marker line, which must be its first line.
Entry answer_entry(std::string_view answer);
// What follows the first line.
std::string answer_sentence(std::string_view answer);

}  // namespace brisken::test
