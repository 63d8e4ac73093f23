// Where the floating panels go: under the tray icon (or above it when the icon sits
// low on its screen, as with a bottom panel), centred on it, kept 8 points from the
// sides and always on the screen's free area. Also which rectangle a click on the
// icon opens the palette under. Pure functions; thread-safe.
#pragma once

#include "Tarveldrive/Model/StatusItem/ScreenGeometry.h"

#include <optional>
#include <vector>

namespace tarvel::app {

inline constexpr double panelSideMargin = 8;
inline constexpr double panelGap = 6;
// Without an anchor the panel's right edge stands this far in from the free area's.
inline constexpr double panelRightInset = 12;

// The free area of the screen holding the anchor's origin, else of the first screen;
// an empty rectangle when there are no screens.
// The tray icon's rectangle as the toolkit reports it, when it tells where the icon
// is: not empty, and not at the screen's origin, where the icon's window stands until
// a tray host has taken it in.
std::optional<ScreenRect> placedIcon(const ScreenRect& geometry);

ScreenRect placementArea(const std::optional<ScreenRect>& anchor, const std::vector<Screen>& screens);

// The frame of a panel `width` wide and `height` high.
ScreenRect placePanel(const std::optional<ScreenRect>& anchor, double width, double height,
                      const std::vector<Screen>& screens);

// The rectangle a click opens the palette under. `mouse` is where the click was,
// `icon` the icon's rectangle when the tray host gives one, `thickness` the panel's
// thickness. A click on the icon (2 points of slack) opens under the icon; a click in
// a screen's top or bottom panel strip elsewhere opens under a `thickness`-wide
// rectangle at the mouse, never left of that screen; otherwise under the icon (or
// nowhere, when there is none).
std::optional<ScreenRect> clickAnchor(ScreenPoint mouse, const std::optional<ScreenRect>& icon, double thickness,
                                      const std::vector<Screen>& screens);

// The first screen whose frame holds the point.
const Screen* screenAt(ScreenPoint point, const std::vector<Screen>& screens);

}  // namespace tarvel::app
