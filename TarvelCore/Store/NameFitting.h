// Pure name arithmetic shared by the store and the drive volume: where a suffix goes
// in a file name, and how a name with a suffix is cut to the 255-byte limit of a
// file name.
//
// The extension is the text after the last "." of the name and the stem the text
// before it. Lengths are UTF-8 bytes; cutting removes whole user-perceived
// characters (grapheme clusters), so a cut never splits a letter from its accent.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarvel::NameFitting {

// The longest file name, in UTF-8 bytes.
inline constexpr size_t kMaxNameBytes = 255;

// The text after the last "." of `name`; empty when there is none.
std::string_view pathExtension(std::string_view name);

// `name` with `suffix` before its extension ("a.txt" -> "a<suffix>.txt"), or at its
// end when the name has no extension or nothing before it (".profile", "Makefile",
// "name."). An empty suffix gives the name unchanged.
std::string insertingSuffix(std::string_view suffix, std::string_view name);

// As insertingSuffix, but the result stays within kMaxNameBytes: the stem is
// shortened, keeping the suffix and the extension whole where they fit.
// REQUIRES: suffix far shorter than kMaxNameBytes.
std::string fit(std::string_view name, std::string_view suffix);

}  // namespace tarvel::NameFitting
