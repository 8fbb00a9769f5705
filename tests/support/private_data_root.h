#pragma once
// The data root is chosen once per process: a test binary that runs all its
// tests in one process gets one private folder before any test starts, never
// the user's own data folder. Tests empty what they use in SetUp.
#include <cstdlib>

#include "support/temp_dir.h"

namespace brisken::test {

struct PrivateDataRoot {
    ScratchDir dir;
    PrivateDataRoot() { ::setenv("BRISKEN_DATA_DIR", dir.path().c_str(), 1); }
};

inline const PrivateDataRoot private_data_root;

}  // namespace brisken::test
