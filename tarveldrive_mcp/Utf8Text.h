// UTF-8 checks and the text comparisons the tools share: validation, repair of
// invalid sequences, the blank-line test of the stdio loop, and the NFC and
// case-folded forms that list sorting and search use.
// Pure functions: safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarvel::mcp {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool isValidUtf8(std::string_view text);

// U+FFFD, which stands in for bytes that aren't UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// `text` with every invalid sequence replaced by U+FFFD, so that any file name
// or platform message can be written into a reply.
std::string toValidUtf8(std::string_view text);

// Whether `line` holds nothing but tabs and Unicode space separators. Line
// breaks are not blanks.
bool isBlank(std::string_view line);

// The canonical composed (NFC) form, for comparing names by code point.
std::string nfc(std::string_view text);

// Whether `name` contains `query`, ignoring case (Unicode case folding).
bool containsIgnoringCase(std::string_view name, std::string_view query);

// A query folded once, for testing many names as containsIgnoringCase does.
class FoldedQuery {
public:
    explicit FoldedQuery(std::string_view query);
    bool foundIn(std::string_view name) const;

private:
    std::string folded_;
};

}  // namespace tarvel::mcp
