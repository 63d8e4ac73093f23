#include "Tarveldrive/Model/Palette/PaletteMotion.h"

namespace tarvel::app {

double scrollToShow(double current, double viewHeight, double top, double bottom) {
    if (top < current || bottom - top > viewHeight) return top;
    if (bottom > current + viewHeight) return bottom - viewHeight;
    return current;
}

}  // namespace tarvel::app
