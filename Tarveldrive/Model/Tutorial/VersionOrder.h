// Application versions compared as people read them: runs of digits by their value,
// other characters one by one (case counts), so "1.10.0" comes after "1.2.0". No
// locale. Pure; thread-safe.
#pragma once

#include <string_view>

namespace tarvel::app {

// Negative when a comes first, 0 when equal, positive when a comes after b.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace tarvel::app
