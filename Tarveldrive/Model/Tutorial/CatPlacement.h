// Where the guide cat's panel goes: beside the pointer on the screen under it, flipped
// to the pointer's left near the right edge (with 40 points of hysteresis so it does
// not flicker), above the pointer near the bottom, always inside the screen's free
// area; and how it eases after the pointer each frame, faster during a drag, fading
// out while something is dragged up to the top of the screen.
// Desktop coordinates, y down. Pure functions; thread-safe.
#pragma once

#include "Tarveldrive/Model/StatusItem/ScreenGeometry.h"

#include <vector>

namespace tarvel::app {

struct PanelSize {
    double width = 360;
    double height = 140;
    friend bool operator==(const PanelSize&, const PanelSize&) = default;
};

// The free area of the screen under `pointer`: the first screen whose frame holds it,
// else the first (primary) screen; none without screens.
const Screen* screenUnder(const std::vector<Screen>& screens, ScreenPoint pointer);

// The cat panel's top-left corner for a pointer at `m`. `catOnRight` is true while
// the panel sits left of the pointer; it is updated.
ScreenPoint catOrigin(ScreenPoint m, PanelSize size, const std::vector<Screen>& screens, bool& catOnRight);

// One frame of the follow: the panel's new origin and opacity.
struct FollowFrame {
    ScreenPoint origin;
    double alpha = 1;
    bool moved = false;        // the origin moved by more than 0.3 points
    bool alphaChanged = false;
};
FollowFrame followStep(ScreenPoint current, double alpha, ScreenPoint target, ScreenPoint pointer, bool leftDown,
                       const std::vector<Screen>& screens);

}  // namespace tarvel::app
