#include "Tarveldrive/Model/Palette/PalettePlacement.h"

#include <gtest/gtest.h>

using namespace tarvel::app;

TEST(PalettePlacementTest, UnanchoredStandsCentredWithItsTop18PercentDown) {
    // A free area 1440 wide and 875 high below a 25-point top panel.
    const std::vector<Screen> screens{{{0, 0, 1440, 900}, {0, 25, 1440, 875}}};
    EXPECT_EQ(paletteFrame(std::nullopt, screens), (ScreenRect{380, 25 + 157.5, 680, 500}));
    // The primary screen decides, also when it stands right of another.
    const std::vector<Screen> two{{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}}, {{0, 0, 1440, 900}, {0, 0, 1440, 900}}};
    EXPECT_EQ(paletteFrame(std::nullopt, two), (ScreenRect{1440 + 960 - 340, 0.18 * 1080, 680, 500}));
    // No screens at all: placed from an empty area, still 680 × 500.
    EXPECT_EQ(paletteFrame(std::nullopt, {}), (ScreenRect{-340, 0, 680, 500}));
}

TEST(PalettePlacementTest, AnchoredHangsUnderTheIconKeptFromTheSides) {
    const std::vector<Screen> screens{{{0, 0, 1440, 900}, {0, 25, 1440, 875}}};
    struct Case {
        double midX;
        double x;
    };
    for (const Case& c : {Case{20, 8}, Case{1430, 1440 - 688}, Case{700, 360}}) {
        const ScreenRect frame = paletteFrame(ScreenRect{c.midX - 10, 0, 20, 24}, screens);
        EXPECT_EQ(frame.x, c.x) << c.midX;
        EXPECT_EQ(frame.y, 24 + 6) << "the top edge 6 points under the icon";
        EXPECT_EQ(frame.width, 680);
        EXPECT_EQ(frame.height, 500);
    }
    // An icon in a bottom panel: the palette opens above it, on the free area.
    const std::vector<Screen> bottom{{{0, 0, 1440, 900}, {0, 0, 1440, 876}}};
    EXPECT_EQ(paletteFrame(ScreenRect{700, 876, 20, 24}, bottom).y, 876 - 6 - 500);
}
