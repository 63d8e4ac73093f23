#include "Tarveldrive/Model/StatusItem/TrayClicks.h"

#include <gtest/gtest.h>

namespace tarvel::app {
namespace {

// Only a host that may keep the right click for its own menu gets one; elsewhere a
// right click toggles the palette like a left one.
TEST(TrayClicksTest, ARightClickTogglesThePaletteWhereNoMenuIsNeeded) {
    EXPECT_FALSE(trayMenuWanted(TrayHostKind::xembed));
    EXPECT_FALSE(trayMenuWanted(TrayHostKind::none));
    EXPECT_TRUE(trayMenuWanted(TrayHostKind::statusNotifier));

    struct Case {
        TrayClick click;
        bool hasMenu;
        bool toggles;
    } cases[] = {
        {TrayClick::primary, false, true},      {TrayClick::primary, true, true},
        {TrayClick::doubleClick, false, true},  {TrayClick::doubleClick, true, true},
        {TrayClick::context, false, true},      {TrayClick::context, true, false},
        {TrayClick::middle, false, false},      {TrayClick::middle, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clickTogglesPalette(c.click, c.hasMenu), c.toggles) << int(c.click) << " menu " << c.hasMenu;
}

}  // namespace
}  // namespace tarvel::app
