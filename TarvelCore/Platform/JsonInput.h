// JSON text that comes from outside the process: cloud answers, files on disk, values
// stored by another process or an earlier version.
//
// Parsing bounds the nesting of arrays and objects to kMaxDepth levels. The parser
// itself keeps its own stack, but copying, comparing and printing a value recurse
// once per level, so a hostile answer of ten thousand brackets would otherwise end
// the process on the first of them. Nothing the system reads nests anywhere near the
// limit. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace tarvel::JsonInput {

inline constexpr int kMaxDepth = 64;

// The value of `text`. Throws nlohmann::json::parse_error when it is not JSON, holds
// a number beyond what a double holds, or nests deeper than `maxDepth` (a format that nests by design, such as a chain of
// stack frames, may allow a little more than kMaxDepth).
nlohmann::json parse(std::string_view text, int maxDepth = kMaxDepth);
// The same, or a discarded value (is_discarded()) in place of the error.
nlohmann::json parseOrDiscarded(std::string_view text, int maxDepth = kMaxDepth);

}  // namespace tarvel::JsonInput
