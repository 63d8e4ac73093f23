// The statistics tickets' geometry, compact (under the palette's search field) or
// full size, the three tickets' labels, and how a ticket counts toward a new number.
// Constants and pure functions; thread-safe.
#pragma once

#include "Tarveldrive/Model/Theme/Motion.h"

#include <algorithm>
#include <string_view>

namespace tarvel::app {

struct TicketLook {
    double spacing;        // between label and number
    double labelSize;      // medium
    double numberSize;     // medium
    double numberTracking;
    double padX;
    double padY;
    double height;
    double corner;
    double notch;
    double rowSpacing;     // between tickets
};

constexpr TicketLook ticketLook(bool compact) {
    return compact ? TicketLook{2, 10, 19, -0.6, 12, 9, 58, 16, 6, 8}
                   : TicketLook{6, 10.5, 30, -1.2, 14, 12, 108, 22, 8, 12};
}

inline constexpr std::string_view savedLabel = "space saved";
inline constexpr std::string_view filesLabel = "files in drive";
inline constexpr std::string_view cacheLabel = "cache used";

// A fast start that settles gently, 1.4 s.
inline constexpr TimingCurve ticketCounting{0.16, 1, 0.3, 1, 1.4};

// The notch's centre, as a fraction of the ticket's height from its top.
inline constexpr double ticketNotchAt = 0.55;
// The corner radius used for a ticket `height` high.
constexpr double ticketRadius(double corner, double height) { return std::min(corner, height / 2); }

}  // namespace tarvel::app
