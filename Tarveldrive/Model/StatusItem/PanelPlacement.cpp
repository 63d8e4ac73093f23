/*
 * Computes panel and anchor rectangles from the icon, the mouse and the list of screens, with y
 * growing downward. placePanel first picks a free area through placementArea, then centres the
 * panel on the anchor and clamps it. clickAnchor yields a rectangle that can serve as that anchor.
 */
#include "Tarveldrive/Model/StatusItem/PanelPlacement.h"

#include <algorithm>

namespace tarvel::app {

const Screen* screenAt(ScreenPoint point, const std::vector<Screen>& screens) {
    for (const Screen& screen : screens) {
        if (screen.frame.contains(point.x, point.y)) return &screen;
    }
    return nullptr;
}

ScreenRect placementArea(const std::optional<ScreenRect>& anchor, const std::vector<Screen>& screens) {
    if (anchor) {
        if (const Screen* screen = screenAt({anchor->x, anchor->y}, screens)) return screen->available;
    }
    if (!screens.empty()) return screens.front().available;
    return {};
}

ScreenRect placePanel(const std::optional<ScreenRect>& anchor, double width, double height,
                      const std::vector<Screen>& screens) {
    const ScreenRect area = placementArea(anchor, screens);
    // With no anchor, a free area ending at 1920 and a width of 300, the centre is 1920 - 150 - 12
    // = 1758, so the panel spans 1608 to 1908.
    const double centre = anchor ? anchor->midX() : area.right() - width / 2 - panelRightInset;
    const double x = std::min(area.right() - width - panelSideMargin, std::max(centre - width / 2, area.x + panelSideMargin));
    double y;
    if (!anchor) {
        y = area.y + panelGap;
    } else {
        y = anchor->bottom() + panelGap;
        // An icon low on its screen (a bottom panel): the panel opens above it.
        if (y + height > area.bottom() && anchor->midY() > area.midY()) y = anchor->y - panelGap - height;
    }
    // Never off the free area; a panel taller than it keeps its top visible.
    y = std::max(area.y, std::min(y, area.bottom() - height));
    return {x, y, width, height};
}

std::optional<ScreenRect> clickAnchor(ScreenPoint mouse, const std::optional<ScreenRect>& icon, double thickness,
                                      const std::vector<Screen>& screens) {
    if (icon && icon->enlarged(2).contains(mouse.x, mouse.y)) return icon;
    const Screen* screen = screenAt(mouse, screens);
    if (!screen) return icon;
    const ScreenRect& frame = screen->frame;
    const double left = std::max(mouse.x - thickness / 2, frame.x);
    // The strip is at least `thickness` deep even when the free area starts at the screen's edge:
    // with both at y = 0 and a thickness of 24, top is 24 and clicks down to y = 26 count.
    const double top = std::max(frame.y + thickness, screen->available.y);
    if (mouse.y <= top + 2) return ScreenRect{left, frame.y, thickness, top - frame.y};
    // The same from below: a frame ending at 1080, a free area ending at 1040 and a thickness of
    // 24 give min(1056, 1040) = 1040, so clicks from 1038 down count.
    const double bottom = std::min(frame.bottom() - thickness, screen->available.bottom());
    if (mouse.y >= bottom - 2) return ScreenRect{left, bottom, thickness, frame.bottom() - bottom};
    return icon;
}

std::optional<ScreenRect> placedIcon(const ScreenRect& geometry) {
    if (geometry.width <= 0 || geometry.height <= 0 || (geometry.x == 0 && geometry.y == 0)) return std::nullopt;
    return geometry;
}

}  // namespace tarvel::app
