// Small text helpers shared by the core. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

// The pieces of `text` between `separator`s, empty pieces dropped (so runs of
// separators count as one, and leading or trailing ones are ignored).
std::vector<std::string> splitNonEmpty(std::string_view text, char separator);

}  // namespace tarvel
