// The symbols the views name: the names the application's texts use (dotted, as
// "folder.fill") mapped to the glyph names of the symbol font the desktop ships.
// A name the table lacks is taken as a glyph name with its dots as underscores, so a
// view may also name a glyph directly. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarvel::app {

std::string symbolGlyphName(std::string_view symbol);

}  // namespace tarvel::app
