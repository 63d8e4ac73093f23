// How the palette moves: its one animation (the window motion of Motion.h), the
// least scroll that shows the selected row whole, the opening's fade (0.14 s in,
// 0.1 s out) and the scale the content grows from as it opens. Pure; thread-safe.
#pragma once

#include "Tarveldrive/Model/Theme/Motion.h"

namespace tarvel::app {

inline constexpr double kPaletteFadeIn = 0.14;
inline constexpr double kPaletteFadeOut = 0.1;
// The content opens from this scale to 1 with the palette's motion (never with
// reduced motion).
inline constexpr double kPaletteOpeningScale = 0.98;

using PaletteMotion = WindowMotion;

// The scroll position of a list `viewHeight` high, now at `current`, that shows the
// span [top, bottom) whole by moving the least: `current` when it already shows it;
// a span taller than the view shows its top.
double scrollToShow(double current, double viewHeight, double top, double bottom);

}  // namespace tarvel::app
