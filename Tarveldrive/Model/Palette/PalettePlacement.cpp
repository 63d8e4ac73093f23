#include "Tarveldrive/Model/Palette/PalettePlacement.h"

#include "Tarveldrive/Model/StatusItem/PanelPlacement.h"

namespace tarvel::app {

ScreenRect paletteFrame(const std::optional<ScreenRect>& anchor, const std::vector<Screen>& screens) {
    if (anchor) return placePanel(anchor, kPaletteWidth, kPaletteHeight, screens);
    // No screen known: an empty area at the origin, and the palette still opens.
    const ScreenRect area = screens.empty() ? ScreenRect{} : screens.front().available;
    return {area.midX() - kPaletteWidth / 2, area.y + kPaletteTopShare * area.height, kPaletteWidth, kPaletteHeight};
}

}  // namespace tarvel::app
