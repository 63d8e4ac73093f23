#include "Tarveldrive/Model/Palette/PaletteMotion.h"

#include <gtest/gtest.h>

namespace tarvel::app {
namespace {

// The least scroll that shows a row whole, in a list 300 high.
TEST(PaletteMotionTest, ScrollingShowsTheRowWholeByTheLeastMove) {
    struct Case {
        double current, top, bottom, want;
    } cases[] = {
        {0, 40, 80, 0},        // already shown
        {100, 80, 120, 80},    // above: its top comes to the top
        {0, 280, 320, 20},     // below: its bottom comes to the bottom
        {0, 300, 340, 40},     // wholly below
        {50, 50, 350, 50},     // exactly the view's height, already shown
        {0, 100, 500, 100},    // taller than the view: its top
        {200, 100, 500, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scrollToShow(c.current, 300, c.top, c.bottom), c.want) << c.current << " " << c.top << "-" << c.bottom;
}

// A spring of response 0.32 s that comes to rest, or with reduced motion a 0.12 s
// ease-out.
TEST(PaletteMotionTest, TheSpringOrTheShortEaseOutWithReducedMotion) {
    const PaletteMotion spring{false}, reduced{true};
    EXPECT_DOUBLE_EQ(reduced.settleTime(), 0.12);
    EXPECT_DOUBLE_EQ(reduced.progress(0.06), EaseOut{0.12}.progress(0.06));
    EXPECT_DOUBLE_EQ(reduced.progress(0.12), 1);
    EXPECT_DOUBLE_EQ(spring.progress(0.1), (Spring{0.32, 0.8}.progress(0.1)));
    EXPECT_GT(spring.settleTime(), 0.12);
    EXPECT_NEAR(spring.progress(spring.settleTime()), 1, 0.002);
}

}  // namespace
}  // namespace tarvel::app
