/*
 * Implements the project fixture: a canonical "projet" folder inside the scratch folder, file
 * writing and reading relative to it, an existence check that does not follow links, and the split
 * of a file operation's answer into its marker record and the sentence after it.
 */
#include "tools_fixture.h"

#include <sys/stat.h>

namespace brisken::test {

std::filesystem::path ProjectTest::make_project() const {
    const std::filesystem::path folder = scratch.path() / "projet";
    std::filesystem::create_directories(folder);
    // canonical needs an existing path, so the folder is created first; it resolves any links in
    // the scratch path so that the paths written in records compare equal.
    return std::filesystem::canonical(folder);
}

std::filesystem::path ProjectTest::write(std::string_view relative, std::string_view content) const {
    const std::filesystem::path path = project / relative;
    // Parent folders are created so that a nested path such as "compta/2024/f2.pdf" is written in
    // one call.
    std::filesystem::create_directories(path.parent_path());
    // "wb" truncates, so writing an existing file replaces its whole content, with no newline
    // translation; a failed open throws.
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path.string());
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    return path;
}

std::string ProjectTest::read(std::string_view relative) const { return ScratchDir::read_path(project / relative); }

bool ProjectTest::exists(std::string_view relative) const {
    struct stat info {};
    // lstat, so a dangling link or a FIFO still counts as existing.
    return ::lstat((project / relative).c_str(), &info) == 0;
}

Entry answer_entry(std::string_view answer) {
    // With no newline, find gives npos and substr keeps the whole answer as the first line. On a
    // bad marker both EXPECTs fail the test and a default Entry is returned.
    const std::string_view first = answer.substr(0, answer.find('\n'));
    EXPECT_TRUE(first.starts_with(entry_marker_prefix)) << answer;
    auto entry = entry_of_line(first);
    EXPECT_TRUE(entry.has_value()) << answer;
    return entry.value_or(Entry{});
}

std::string answer_sentence(std::string_view answer) {
    const std::size_t end = answer.find('\n');
    // No newline gives an empty sentence, and so does an answer ending right after its first
    // newline.
    return end == std::string_view::npos ? std::string() : std::string(answer.substr(end + 1));
}

}  // namespace brisken::test
