// The installation's secrets folder, where keychains and token sessions made by the
// tests keep their file fallback, as the programs do. Read from the environment at
// each call (a TempHome test has its own).
#pragma once

#include "Store/Paths.h"

#include <filesystem>

namespace tarvel::testing {

inline std::filesystem::path secretsDir() { return Paths::forAppGroup(Paths::bundleAppGroup()).secretsDir(); }

}  // namespace tarvel::testing
