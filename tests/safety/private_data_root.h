#pragma once
// The data root is fixed at its first use in a process, so a binary that runs
// all its tests in one process must choose it before any test starts: a private
// folder, never the user's own data folder.
#include <cstdlib>

#include "support/temp_dir.h"

namespace brisken::test {

struct PrivateDataRoot {
    ScratchDir dir;
    PrivateDataRoot() { ::setenv("BRISKEN_DATA_DIR", dir.path().c_str(), 1); }
};

inline const PrivateDataRoot private_data_root;

}  // namespace brisken::test
