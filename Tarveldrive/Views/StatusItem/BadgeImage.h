// The tray icon's picture: the mark in one colour (dark for light panels, light for
// dark ones), 18 × 18, and for a state with a symbol a 22 × 18 picture whose lower
// right carries the symbol inside a transparent ring punched out of the mark. The
// symbols are drawn here, so the icon needs no font. An unknown symbol gives the
// bare mark. Main thread only (painting).
#pragma once

#include "Tarveldrive/Model/Theme/ThemeColour.h"

#include <QImage>

#include <optional>
#include <string_view>

namespace tarvel::app::views {

inline constexpr int badgeWidth = 22;
inline constexpr int badgeHeight = 18;
inline constexpr int markSide = 18;

// `scale` renders for high-density panels (device pixels per point).
QImage badgeImage(std::optional<std::string_view> symbol, Appearance panel, double scale = 1);

// Whether a symbol is one the badge can draw.
bool badgeHasSymbol(std::string_view symbol);

}  // namespace tarvel::app::views
