#include "Tarveldrive/Model/Palette/PaletteMotion.h"

namespace tarvel::app {

namespace {
constexpr Spring kSpring{0.32, 0.8};
constexpr EaseOut kReduced{0.12};
}  // namespace

double PaletteMotion::progress(double seconds) const {
    return reduce ? kReduced.progress(seconds) : kSpring.progress(seconds);
}

double PaletteMotion::settleTime() const { return reduce ? kReduced.duration : kSpring.settleTime(); }

double scrollToShow(double current, double viewHeight, double top, double bottom) {
    if (top < current || bottom - top > viewHeight) return top;
    if (bottom > current + viewHeight) return bottom - viewHeight;
    return current;
}

}  // namespace tarvel::app
