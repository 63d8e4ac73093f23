#include "Tarveldrive/Model/Theme/Decor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarvel::app;

TEST(DecorTest, PetalsFallFromAboveToBelowAndFadeAtTheEnd) {
    // Petal 0: seed 0, speed 3, so it falls once every 10 s, starting at phase 0.
    const PetalPose start = petalPose(0, 0, 300, 200);
    EXPECT_NEAR(start.y, -20, 1e-9);
    EXPECT_NEAR(start.x, 0, 1e-9);
    EXPECT_NEAR(start.scale, 0.7, 1e-9);
    EXPECT_NEAR(start.opacity, 0.85, 1e-9);
    const PetalPose half = petalPose(0, 5, 300, 200);
    EXPECT_NEAR(half.y, 240 * 0.5 - 20, 1e-9);
    EXPECT_NEAR(half.angle, 4.5, 1e-9);
    const PetalPose late = petalPose(0, 9, 300, 200);  // phase 0.9: in the last quarter
    EXPECT_NEAR(late.opacity, 0.4 * 0.85, 1e-9);
    // A full fall later it is back at the top.
    EXPECT_NEAR(petalPose(0, 10, 300, 200).y, -20, 1e-9);
    // Even petals drift right as they fall, odd ones left: compared one sway apart
    // (the sway is back where it was) within one fall (the petal is lower).
    const double sway = 2 * M_PI / 0.8;
    for (size_t i = 0; i < 4; ++i) {
        int compared = 0;
        for (double t = 0; t < 60; t += 0.5) {
            const PetalPose before = petalPose(i, t, 300, 200);
            const PetalPose after = petalPose(i, t + sway, 300, 200);
            if (after.y <= before.y) continue;  // it started a new fall meanwhile
            ++compared;
            if (i % 2 == 0) EXPECT_GT(after.x, before.x) << "petal " << i << " at " << t;
            else EXPECT_LT(after.x, before.x) << "petal " << i << " at " << t;
        }
        EXPECT_GT(compared, 10) << "petal " << i;
    }
    for (size_t i = 0; i < 20; ++i) {
        const PetalPose p = petalPose(i, 1234.5, 300, 200);
        EXPECT_GE(p.scale, 0.7);
        EXPECT_LE(p.scale, 1.3);
        EXPECT_GE(p.y, -20);
        EXPECT_LE(p.y, 220);
    }
}

TEST(DecorTest, CloudsDriftInOppositeDirections) {
    EXPECT_EQ(cloudDrift(true).dx, -30);
    EXPECT_EQ(cloudDrift(true).dy, 6);
    EXPECT_EQ(cloudDrift(true).seconds, 17);
    EXPECT_EQ(cloudDrift(false).dx, 26);
    EXPECT_EQ(cloudDrift(false).dy, 4);
    EXPECT_EQ(cloudDrift(false).seconds, 14);
}
