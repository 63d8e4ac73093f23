// Where the palette's panel stands: always 680 × 500; without an anchor centred on
// the primary screen's free area with its top 18 % of that area's height down; with
// an anchor (the tray icon) hung under it like every floating panel (above it when
// the icon sits low), kept 8 points from the free area's sides. Pure; thread-safe.
#pragma once

#include "Tarveldrive/Model/StatusItem/ScreenGeometry.h"

#include <optional>
#include <vector>

namespace tarvel::app {

inline constexpr double kPaletteWidth = 680;
inline constexpr double kPaletteHeight = 500;
// The unanchored palette's top edge, as a share of the free area's height.
inline constexpr double kPaletteTopShare = 0.18;

ScreenRect paletteFrame(const std::optional<ScreenRect>& anchor, const std::vector<Screen>& screens);

}  // namespace tarvel::app
