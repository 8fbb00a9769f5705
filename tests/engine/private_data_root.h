#pragma once
// The data root is chosen once per process: a binary that runs all its tests
// in one process gets one private folder before any test starts, never the
// user's own data folder. Tests empty what they use in SetUp.
#include <cstdlib>

#include "support/temp_dir.h"

namespace brisken::test {

struct OwnDataRoot {
    ScratchDir dir;
    OwnDataRoot() { ::setenv("BRISKEN_DATA_DIR", dir.path().c_str(), 1); }
};

inline const OwnDataRoot own_data_root;

}  // namespace brisken::test
