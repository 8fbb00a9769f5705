// The program's own entry with the chat service's built-in base pointed at a
// test server: "openrouter_entry <base> <brisken arguments...>". Lets tests run
// the modes that always use the built-in base as real processes, without any
// variable a release build would read.
#include <cstdio>

#include "app/modes.h"
#include "chat/curl_request.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: openrouter_entry <base> [arguments...]\n", stderr);
        return 2;
    }
    brisken::testing::ScopedBuiltinBaseUrl seam(argv[1]);
    argv[1] = argv[0];
    return brisken::run_main(argc - 1, argv + 1);
}
