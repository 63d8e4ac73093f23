// The looks of the shared controls that depend on their state: which theme colour
// fills a button, whether it casts a shadow or lifts, how much of a progress ring is
// drawn. The views paint what these say. Pure functions; thread-safe.
#pragma once

#include "Tarveldrive/Model/Theme/ThemeColour.h"

#include <algorithm>

namespace tarvel::app {

struct PrimaryButtonLook {
    ThemeColour fill;
    ThemeColour label;
    double shadowOpacity;  // black, radius 3, 2 points down
    double lift;           // points upward
    double horizontalPadding;
    double height;
    double titleSize;   // semibold
    double returnSize;  // the "⏎" sign, semibold, at opacity 0.65
};

constexpr PrimaryButtonLook primaryButtonLook(bool enabled, bool hover, bool small) {
    return {
        !enabled ? colours::wash : (hover ? colours::inkHover : colours::ink),
        enabled ? colours::onInk : colours::muted,
        enabled ? 0.2 : 0.0,
        enabled && hover ? 1.0 : 0.0,
        small ? 12.0 : 16.0,
        small ? 26.0 : 36.0,
        small ? 12.0 : 13.0,
        small ? 10.5 : 11.0,
    };
}

struct PillBodyLook {
    ThemeColour fill;
    ThemeColour label;
    double borderOpacity;  // hairline
};

constexpr PillBodyLook pillBodyLook(bool enabled, bool pressed) {
    return {pressed ? colours::wash : colours::paper, enabled ? colours::bodyText : colours::muted,
            enabled ? 1.0 : 0.6};
}

// One segment of a segmented picker, on the picker's `wash` track: the chosen one
// filled in `ink` with its label in `onInk`, so it stands out in either appearance.
struct SegmentLook {
    ThemeColour fill;
    double fillOpacity;  // 0: the track shows through
    ThemeColour label;
};

constexpr SegmentLook segmentLook(bool chosen) {
    return {colours::ink, chosen ? 1.0 : 0.0, chosen ? colours::onInk : colours::bodyText};
}

struct IconTileLook {
    ThemeColour symbol;
    ThemeColour tile;
    double tileOpacity;
    double symbolSize;  // semibold
    double cornerRadius;
};

constexpr IconTileLook iconTileLook(double size, bool strong) {
    return {strong ? colours::clay : colours::ink, strong ? colours::clay : colours::wash, strong ? 0.14 : 1.0,
            0.46 * size, 0.3 * size};
}

// The fraction of the circle a progress ring draws: never less than a short arc.
constexpr double progressArc(double value) {
    if (!(value >= 0.02)) return 0.02;  // below, or not a number
    return std::min(value, 1.0);
}

}  // namespace tarvel::app
