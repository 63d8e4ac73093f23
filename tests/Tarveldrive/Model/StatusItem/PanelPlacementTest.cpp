#include "Tarveldrive/Model/StatusItem/PanelPlacement.h"

#include "FakeDesktop.h"

#include <gtest/gtest.h>

using namespace tarvel::app;
using tarvel::testing::bottomPanelScreen;
using tarvel::testing::topPanelScreen;

TEST(PanelPlacementTest, UnderTheIconCentredAndKeptFromTheSides) {
    const std::vector<Screen> screens{topPanelScreen()};
    struct Case {
        std::optional<ScreenRect> anchor;
        double width;
        ScreenRect frame;
    };
    const Case cases[] = {
        {ScreenRect{990, 0, 20, 24}, 290, {855, 30, 290, 200}},    // centred on x = 1000, 6 under the icon
        {ScreenRect{1420, 0, 20, 24}, 290, {1142, 30, 290, 200}},  // right edge: 1440 − 290 − 8
        {ScreenRect{10, 0, 20, 24}, 290, {8, 30, 290, 200}},       // left edge
        {std::nullopt, 320, {1108, 31, 320, 200}},                 // no icon: 12 in from the right, under the panel
    };
    for (const Case& c : cases) EXPECT_EQ(placePanel(c.anchor, c.width, 200, screens), c.frame);
}

TEST(PanelPlacementTest, ABottomIconOpensAboveAndEveryEdgeClamps) {
    const std::vector<Screen> bottom{bottomPanelScreen()};
    // Icon in a bottom panel: the panel stands 6 above it.
    EXPECT_EQ(placePanel(ScreenRect{990, 876, 20, 24}, 290, 200, bottom), (ScreenRect{855, 670, 290, 200}));
    // Taller than the room above: kept on the free area, top visible.
    EXPECT_EQ(placePanel(ScreenRect{990, 876, 20, 24}, 290, 2000, bottom).y, 0);
    const std::vector<Screen> top{topPanelScreen()};
    // Taller than the room below a top icon: lifted to end at the free area's bottom,
    // and never above its top.
    EXPECT_EQ(placePanel(ScreenRect{990, 0, 20, 24}, 290, 872, top).y, 28);
    EXPECT_EQ(placePanel(ScreenRect{990, 0, 20, 24}, 290, 880, top).y, 25);
    // A screen narrower than the panel: the right margin wins.
    const std::vector<Screen> narrow{{{0, 0, 200, 600}, {0, 0, 200, 600}}};
    EXPECT_EQ(placePanel(ScreenRect{90, 0, 20, 20}, 290, 100, narrow).x, 200 - 290 - 8);
    // The second screen's icon places on the second screen.
    const std::vector<Screen> two{topPanelScreen(), {{1440, 0, 1920, 1080}, {1440, 30, 1920, 1050}}};
    const ScreenRect onSecond = placePanel(ScreenRect{3300, 0, 24, 30}, 290, 100, two);
    EXPECT_EQ(onSecond, (ScreenRect{3360 - 290 - 8, 36, 290, 100}));
    // No screens at all: an empty area, never a crash.
    EXPECT_EQ(placePanel(std::nullopt, 100, 50, {}).width, 100);
}

TEST(PanelPlacementTest, AnIconTellsWhereItIsOnceATrayHostHasTakenItIn) {
    EXPECT_EQ(placedIcon({1417, 877, 22, 22}), (ScreenRect{1417, 877, 22, 22}));
    EXPECT_EQ(placedIcon({0, 0, 22, 22}), std::nullopt) << "not docked yet";
    EXPECT_EQ(placedIcon({1417, 877, 0, 0}), std::nullopt);
    EXPECT_EQ(placedIcon({0, 877, 22, 22}), (ScreenRect{0, 877, 22, 22})) << "a panel along the left edge";
}

TEST(PanelPlacementTest, TheThreeClickCases) {
    const std::vector<Screen> screens{topPanelScreen()};
    const ScreenRect icon{990, 0, 20, 24};
    // On the icon (2 points of slack): under the icon.
    EXPECT_EQ(clickAnchor({1011, 12}, icon, 25, screens), icon);
    // In the panel strip elsewhere: a panel-thick rectangle at the mouse, never left of the screen.
    EXPECT_EQ(clickAnchor({500, 10}, icon, 25, screens), (ScreenRect{487.5, 0, 25, 25}));
    EXPECT_EQ(clickAnchor({5, 10}, icon, 25, screens), (ScreenRect{0, 0, 25, 25}));
    // A bottom panel strip counts too.
    EXPECT_EQ(clickAnchor({700, 895}, std::nullopt, 25, {bottomPanelScreen()}), (ScreenRect{687.5, 875, 25, 25}));
    // Below the strip: under the icon, or nowhere without one.
    EXPECT_EQ(clickAnchor({500, 400}, icon, 25, screens), icon);
    EXPECT_EQ(clickAnchor({500, 400}, std::nullopt, 25, screens), std::nullopt);
}
