// Prints the data root this process chooses, so tests can pick the
// environment of a fresh process (the root is chosen once per process).
// With "espace" it also prints default_workspace_dir() from two calls.
#include <cstdio>
#include <string_view>

#include "store/data_root.h"

namespace {

void print_line(const std::filesystem::path& path) {
    std::fwrite(path.native().data(), 1, path.native().size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
    print_line(brisken::data_root());
    if (argc > 1 && std::string_view(argv[1]) == "espace") {
        print_line(brisken::default_workspace_dir());
        print_line(brisken::default_workspace_dir());
    }
    return 0;
}
