// Unicode text helpers for names people type: trimming, lower-casing and cutting to a
// byte limit on character boundaries. Locale-independent (ICU root rules). Pure; safe
// from any thread. Invalid UTF-8 is never made worse: bad bytes are kept as they are
// by trimWhitespace and prefixFitting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvel {

// `text` without white space and line breaks at either end (tab, LF, VT, FF, CR,
// U+0085 and the Unicode space, line and paragraph separators).
std::string trimWhitespace(std::string_view text);

// `text` without tabs and Unicode space separators at either end (line breaks stay).
std::string trimBlanks(std::string_view text);

// Full Unicode lower-casing without a locale.
std::string lowercased(std::string_view text);

// The bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes);
bool isValidUTF8(std::string_view bytes);

// How many user-perceived characters (grapheme clusters) `text` holds: an emoji or a
// letter with a combining accent counts as one.
size_t characterCount(std::string_view text);

// The longest prefix of `text` made of whole characters (grapheme clusters, so an
// accent is never cut from its letter) that is at most `maxBytes` bytes of UTF-8.
std::string prefixFitting(std::string_view text, size_t maxBytes);

}  // namespace tarvel
