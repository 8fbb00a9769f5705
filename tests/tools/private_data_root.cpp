// Each process of a tools test binary keeps its data folder in a private
// folder made before any test runs: the data root is chosen once per process,
// and the trash and organize journals must not reach the user's own folder.
// BRISKEN_TOOLS_DATA_BASE, when defined, names the file system it lives on.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string data_base() {
#ifdef BRISKEN_TOOLS_DATA_BASE
    return BRISKEN_TOOLS_DATA_BASE;
#else
    return std::filesystem::temp_directory_path().string();
#endif
}

struct PrivateDataRoot {
    std::string folder;
    PrivateDataRoot() {
        std::string pattern = data_base() + "/brisken-tools-data-XXXXXX";
        if (::mkdtemp(pattern.data())) {
            folder = pattern;
            ::setenv("BRISKEN_DATA_DIR", folder.c_str(), 1);
        }
    }
    ~PrivateDataRoot() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

const PrivateDataRoot private_data_root;

}  // namespace
