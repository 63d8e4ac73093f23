// The application's typefaces. Text is set in the "Inter Tight" family's stand-in from
// the desktop's fonts (Inter Display, else Inter, else the default family); symbols
// are glyphs of the Material Icons font named by ligature. Sizes are the design's
// points, one point a logical pixel. Missing fonts are not an error: the toolkit's
// fallback draws instead. Main thread (the font database).
#pragma once

#include <QFont>
#include <QString>

#include <filesystem>
#include <string_view>

namespace tarvel::app::views {

// Registers every ".ttf" and ".otf" file at the top level of `folder` for this
// process, in directory order; files that cannot be registered are skipped. Returns
// how many were registered (0 for a missing folder).
int registerFonts(const std::filesystem::path& folder);

QFont textFont(double size, QFont::Weight weight = QFont::Normal, bool italic = false, double letterSpacing = 0);
// The symbol font at `size`; draw `symbolText(name)` with it.
QFont symbolFont(double size, QFont::Weight weight = QFont::DemiBold);
QString symbolText(std::string_view symbol);

}  // namespace tarvel::app::views
