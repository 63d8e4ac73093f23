// The parts of the writing tools that are worth testing on their own.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace tarvel::mcp {

// Permission text → bits: an optional sign, then octal digits, within 0...0777
// ("755", "0755", "+600" and "-0" pass; "", "8", "-1", "1000" and "7a" don't).
// Throws ToolError "mode must be octal, like 755 or 600".
mode_t parseMode(std::string_view text);

}  // namespace tarvel::mcp
