/*
 * Implements the test folder and environment helpers. ScratchDir makes a unique folder under the
 * system temporary directory when built and removes it, with all its content, when destroyed;
 * write and read take paths relative to it. ScopedEnv notes whether a variable was set, and its
 * old value, before changing it, so its destructor can restore the earlier state, including
 * absence.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brisken::test {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brisken-test-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX inside the buffer, so pattern becomes the path of the
    // created folder; on failure it throws rather than leave m_path empty.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

ScratchDir::~ScratchDir() {
    // Every filesystem call below takes this error code, so the destructor never throws, even when
    // the folder is already gone.
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path ScratchDir::write(std::string_view relative, std::string_view content) const {
    auto path = m_path / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

std::string ScratchDir::read(std::string_view relative) const { return read_path(m_path / relative); }

std::string ScratchDir::read_path(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
    // The old value is copied at once, since the pointer from getenv may not stay valid after
    // setenv.
    if (const char* old = std::getenv(name)) {
        m_had = true;
        m_old = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

}  // namespace brisken::test
