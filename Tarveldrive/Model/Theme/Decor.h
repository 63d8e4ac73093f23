// The moving parts of the decorative views, as functions of time: where each falling
// petal is, and where a drifting cloud rests and glides to. With reduced motion
// nothing moves (the views draw no petals and keep clouds at rest). Pure; thread-safe.
#pragma once

#include <cstddef>
#include <vector>

namespace tarvel::app {

struct PetalPose {
    double x = 0;        // centre, points from the left
    double y = 0;        // centre, points from the top
    double angle = 0;    // radians, clockwise
    double scale = 1;    // 0.7 … 1.3 of a 10 × 6.4 ellipse
    double opacity = 0;  // fades over the last quarter of the fall
};

// Petal `index` at `seconds` (any epoch; the design's is 1 January 2001) on a canvas
// `width` × `height`; each falls once every 7 to 13 s.
PetalPose petalPose(size_t index, double seconds, double width, double height);

struct CloudDrift {
    double dx = 0;         // the far end of the glide, points
    double dy = 0;
    double seconds = 0;    // one way; the glide then returns, for ever
};

// The two drift variants: `b` glides left and down over 17 s, the other right and
// down over 14 s.
constexpr CloudDrift cloudDrift(bool b) { return b ? CloudDrift{-30, 6, 17} : CloudDrift{26, 4, 14}; }

}  // namespace tarvel::app
