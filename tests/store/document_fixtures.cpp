/*
 * Builds the shared document folder once per process by running the fixture script into a scratch
 * folder, writes executable test scripts, and runs helper programs that must exit with status 0.
 */
#include "document_fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include "platform/proc.h"
#include "support/temp_dir.h"

namespace brisken::test {

const std::filesystem::path& document_fixtures() {
    // The static local runs the lambda only on the first call and keeps the folder alive until
    // exit, so every test shares the same files.
    static const std::unique_ptr<ScratchDir> folder = [] {
        auto made = std::make_unique<ScratchDir>();
        run_or_fail("/usr/bin/python3",
                    {std::string(BRISKEN_TEST_DATA) + "/documents/make_fixtures.py", made->path().string()});
        return made;
    }();
    return folder->path();
}

std::filesystem::path write_program(const std::filesystem::path& path, std::string_view script) {
    std::filesystem::create_directories(path.parent_path());
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        EXPECT_NE(out, nullptr) << path;
        // The path is returned even when opening fails, after the expectation records the error.
        if (!out) return path;
        std::fwrite(script.data(), 1, script.size(), out);
        std::fclose(out);
    }
    ::chmod(path.c_str(), 0755);
    return path;
}

void run_or_fail(const std::filesystem::path& program, std::initializer_list<std::string_view> args) {
    proc::Command command;
    command.program = program.string();
    for (std::string_view arg : args) command.args.emplace_back(arg);
    auto run = proc::run(command);
    ASSERT_TRUE(run.has_value()) << program << ": " << run.error();
    // A program killed by a signal fails WIFEXITED, so only a normal exit with status 0 passes;
    // its stderr is shown otherwise.
    ASSERT_TRUE(WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0) << program << ": " << run->err;
}

}  // namespace brisken::test
