// Stores `count` distinct secrets in the vault of BRISKEN_DATA_DIR, one set per
// key, as another process of the system would. Used by the vault tests to show
// that concurrent writers lose nothing.
#include <cstdio>
#include <fmt/format.h>
#include <string>

#include "safety/vault.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string prefix = argv[1];
    const int count = std::stoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        const std::string account = fmt::format("{}-{}", prefix, i);
        if (auto stored = brisken::vault_set("hammer", account, "secret of " + account); !stored) {
            std::fprintf(stderr, "%s\n", stored.error().c_str());
            return 1;
        }
    }
    return 0;
}
