// Screen rectangles in the desktop's coordinates: y grows downward, a rectangle's
// origin is its top-left corner. Values; thread-safe.
#pragma once

namespace tarvel::app {

struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double right() const { return x + width; }
    double bottom() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    // Left and top edges inside, right and bottom edges outside.
    bool contains(double px, double py) const { return px >= x && px < right() && py >= y && py < bottom(); }
    ScreenRect enlarged(double by) const { return {x - by, y - by, width + 2 * by, height + 2 * by}; }
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct ScreenPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// One monitor: its whole frame and the part panels and docks leave free.
struct Screen {
    ScreenRect frame;
    ScreenRect available;
    friend bool operator==(const Screen&, const Screen&) = default;
};

}  // namespace tarvel::app
