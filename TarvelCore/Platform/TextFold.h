// Name folding shared by every process that reads or writes a store: Unicode NFC,
// then locale-independent full case folding (ICU). Pure; safe from any thread.
// Invalid UTF-8 input is folded with each bad sequence replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tarvel {

std::string foldName(std::string_view name);

// Canonical composition only (no case folding).
std::string precomposed(std::string_view text);

}  // namespace tarvel
