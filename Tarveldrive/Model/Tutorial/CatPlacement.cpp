#include "Tarveldrive/Model/Tutorial/CatPlacement.h"

#include <algorithm>
#include <cmath>

namespace tarvel::app {

namespace {

constexpr ScreenRect kNoScreen{0, 0, 1440, 900};

ScreenRect areaUnder(const std::vector<Screen>& screens, ScreenPoint m) {
    const Screen* s = screenUnder(screens, m);
    return s ? s->available : kNoScreen;
}

}  // namespace

const Screen* screenUnder(const std::vector<Screen>& screens, ScreenPoint pointer) {
    for (const auto& s : screens)
        if (s.frame.contains(pointer.x, pointer.y)) return &s;
    return screens.empty() ? nullptr : &screens.front();
}

ScreenPoint catOrigin(ScreenPoint m, PanelSize size, const std::vector<Screen>& screens, bool& catOnRight) {
    const ScreenRect area = areaUnder(screens, m);
    const double end = m.x + 12 + size.width;
    const double limit = area.right() - (catOnRight ? 40 : 0);
    const bool flipped = end > limit;
    catOnRight = flipped;
    double x = flipped ? m.x - 12 - size.width : m.x + 12;
    // Below the pointer; above it when the bottom of the area is in the way.
    double y = m.y + 20;
    if (y + size.height > area.bottom()) y = m.y - 24 - size.height;
    x = std::max(x, area.x + 2);
    y = std::min(y, area.bottom() - size.height - 2);
    // The right and top edges win for a panel larger than the area.
    x = std::min(x, area.right() - size.width - 2);
    y = std::max(y, area.y + 2);
    return {x, y};
}

FollowFrame followStep(ScreenPoint current, double alpha, ScreenPoint target, ScreenPoint pointer, bool leftDown,
                       const std::vector<Screen>& screens) {
    FollowFrame f;
    f.alpha = alpha;
    const Screen* s = screenUnder(screens, pointer);
    const bool nearTop = s && leftDown && pointer.y < s->available.y + 90;
    const double targetAlpha = nearTop ? 0 : 1;
    if (std::abs(alpha - targetAlpha) > 0.01) {
        f.alpha = alpha + (targetAlpha - alpha) * 0.3;
        f.alphaChanged = true;
    }
    const double k = leftDown ? 0.35 : 0.2;
    const ScreenPoint next{current.x + k * (target.x - current.x), current.y + k * (target.y - current.y)};
    f.moved = std::abs(next.x - current.x) > 0.3 || std::abs(next.y - current.y) > 0.3;
    f.origin = f.moved ? next : current;
    return f;
}

}  // namespace tarvel::app
