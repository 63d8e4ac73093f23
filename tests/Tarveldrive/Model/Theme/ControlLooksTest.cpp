/*
 * Pins the numbers and colours that controls are drawn with, and the shape of the animation
 * curves. Everything under test is a plain function of its arguments, so the cases share no state
 * and can run in any order.
 */
#include "Tarveldrive/Model/Theme/ControlLooks.h"
#include "Tarveldrive/Model/Theme/Motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarvel::app;

TEST(ControlLooksTest, ProgressRingKeepsAShortArcAndNeverOverfills) {
    struct Case {
        double value;
        double arc;
    };
    // Below 0.02 the arc is raised to 0.02, above 1 it is cut to 1. NaN must land on 0.02 too,
    // which a clamp built on comparisons gives only if they are ordered for it, as each comparison
    // with NaN is false.
    const Case cases[] = {{-1, 0.02}, {0, 0.02}, {0.01, 0.02}, {0.02, 0.02}, {0.5, 0.5},
                          {1, 1},     {7, 1},    {std::numeric_limits<double>::quiet_NaN(), 0.02}};
    for (const Case& c : cases) EXPECT_EQ(progressArc(c.value), c.arc) << c.value;
}

TEST(ControlLooksTest, PrimaryButtonStates) {
    // Disabled and hovered: wash fill, muted label, no shadow, no lift.
    const PrimaryButtonLook disabled = primaryButtonLook(false, true, false);
    EXPECT_EQ(disabled.fill, colours::wash);
    EXPECT_EQ(disabled.label, colours::muted);
    EXPECT_EQ(disabled.shadowOpacity, 0);
    EXPECT_EQ(disabled.lift, 0);
    const PrimaryButtonLook hovered = primaryButtonLook(true, true, false);
    EXPECT_EQ(hovered.fill, colours::inkHover);
    EXPECT_EQ(hovered.label, colours::onInk);
    EXPECT_EQ(hovered.lift, 1);
    EXPECT_EQ(hovered.height, 36);
    // The third argument selects the small size: height 26 where the hovered look above has 36.
    const PrimaryButtonLook small = primaryButtonLook(true, false, true);
    EXPECT_EQ(small.fill, colours::ink);
    EXPECT_EQ(small.lift, 0);
    EXPECT_EQ(small.shadowOpacity, 0.2);
    EXPECT_EQ(small.height, 26);
    EXPECT_EQ(small.horizontalPadding, 12);
}

TEST(ControlLooksTest, PillAndTileLooks) {
    EXPECT_EQ(pillBodyLook(true, true).fill, colours::wash);
    EXPECT_EQ(pillBodyLook(true, false).fill, colours::paper);
    EXPECT_EQ(pillBodyLook(false, false).label, colours::muted);
    EXPECT_EQ(pillBodyLook(false, false).borderOpacity, 0.6);
    const IconTileLook strong = iconTileLook(34, true);
    EXPECT_EQ(strong.symbol, colours::clay);
    EXPECT_EQ(strong.tileOpacity, 0.14);
    // 10.2 is 0.3 of the tile size 34; the tolerance absorbs floating-point rounding in such a
    // product.
    EXPECT_NEAR(strong.cornerRadius, 10.2, 1e-9);
    EXPECT_EQ(iconTileLook(24, false).tile, colours::wash);
}

TEST(ControlLooksTest, CurvesStartAtRestAndSettleOnTheirTarget) {
    const Spring spring{0.5, 0.9, 0.1};
    // Exactly zero at 0.05, so the spring has not begun to move by then.
    EXPECT_EQ(spring.progress(0.05), 0);
    // The spring only comes within a thousandth of its target at its settle time, whereas the two
    // curves below must hit 1 exactly at their duration.
    EXPECT_NEAR(spring.progress(spring.settleTime()), 1, 1e-3);
    const EaseOut ease{0.15};
    EXPECT_EQ(ease.progress(0.15), 1);
    // The right side is linear progress, one third; an ease-out has to be ahead of it.
    EXPECT_GT(ease.progress(0.05), 0.05 / 0.15);  // fast start
    // A fast start that settles gently: most of the way by a quarter of the time.
    const TimingCurve counting{0.16, 1, 0.3, 1, 1.4};
    EXPECT_GT(counting.progress(0.35), 0.8);
    EXPECT_EQ(counting.progress(1.4), 1);
    EXPECT_EQ(counting.progress(0), 0);
}
