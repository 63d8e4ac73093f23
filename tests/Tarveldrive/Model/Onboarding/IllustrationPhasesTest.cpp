// The onboarding illustrations' numbers: the drop scene through one cycle, the still
// frame under reduce motion, the reveal, the cards' delays and the connect dots.
#include "Tarveldrive/Model/Onboarding/IllustrationPhases.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;

TEST(DropScene, ReduceMotionStandsAtTheUploadWithFortyTwoPercent) {
    const double t = dropPhase(std::nullopt, true, 123.4, 5);
    EXPECT_EQ(t, 0.72);
    const DropFrame f = dropFrame(t);
    EXPECT_FALSE(f.dragging);
    EXPECT_FALSE(f.bubbleShown());
    EXPECT_EQ(f.draggedOpacity(), 0);
    EXPECT_EQ(f.sourceOpacity(), 0.25);
    EXPECT_FALSE(f.plateFilled());
    EXPECT_EQ(f.markScale(), 1);
    EXPECT_TRUE(f.cardShown());
    EXPECT_EQ(f.cardTitle(), "uploading trip.mov");
    EXPECT_EQ(f.percentText(), "42%");
    EXPECT_NEAR(f.barFill(70), 30, 1e-9) << "3/7 of the bar";
}

TEST(DropScene, PhaseTable) {
    struct Case {
        double t;
        bool dragging, hover, card, done;
        double sourceOpacity;
        std::string percent;
    } cases[] = {
        {0.0, false, false, false, false, 1, "0%"},   {0.11, false, false, false, false, 1, "0%"},
        {0.12, true, false, false, false, 0.25, "0%"}, {0.45, true, true, false, false, 0.25, "0%"},
        {0.57, true, false, false, false, 0.25, "0%"}, {0.59, false, false, false, false, 1, "0%"},
        {0.61, false, false, true, false, 0.25, "3%"}, {0.8799, false, false, true, false, 0.25, "99%"},
        {0.88, false, false, true, true, 0.25, "100%"},
    };
    for (auto& c : cases) {
        const DropFrame f = dropFrame(c.t);
        EXPECT_EQ(f.dragging, c.dragging) << c.t;
        EXPECT_EQ(f.hover, c.hover) << c.t;
        EXPECT_EQ(f.cardShown(), c.card) << c.t;
        EXPECT_EQ(f.done, c.done) << c.t;
        EXPECT_EQ(f.sourceOpacity(), c.sourceOpacity) << c.t;
        if (!c.done && c.card) {
            EXPECT_EQ(f.percentText(), c.percent) << c.t;
        }
    }
    EXPECT_EQ(dropFrame(0.88).cardTitle(), "trip.mov is in your drive");
    // Just after the card appears its bar is 4 points wide.
    EXPECT_EQ(dropFrame(0.6001).barFill(200), 4);
    // The release: plate filled, mark enlarged, the copy shrinking and fading.
    const DropFrame release = dropFrame(0.55);
    EXPECT_TRUE(release.plateFilled());
    EXPECT_EQ(release.markScale(), 1.12);
    EXPECT_LT(release.draggedOpacity(), 1);
    EXPECT_GT(release.draggedOpacity(), 0);
}

TEST(DropScene, StillStretchesLookAlikeAndEveryMoveDiffers) {
    struct Case {
        double a, b;
        bool alike;
    } cases[] = {
        {0.0, 0.1199, true},    // before the drag
        {0.43, 0.51, true},     // the copy held over the tarvel
        {0.585, 0.5999, true},  // dropped, the upload not started
        {0.88, 0.999, true},    // landed
        {0.1199, 0.12, false},  {0.2, 0.21, false},    {0.4, 0.3999, false}, {0.53, 0.54, false},
        {0.58, 0.5799, false},  {0.7, 0.7001, false},  {0.8799, 0.88, false}, {0.999, 0.0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dropFrame(c.a).looksLike(dropFrame(c.b)), c.alike) << c.a << " and " << c.b;
        EXPECT_EQ(dropFrame(c.b).looksLike(dropFrame(c.a)), c.alike) << c.b << " and " << c.a;
    }
}

TEST(DropScene, ThePathRunsFromAboveTheFileToUnderTheMark) {
    const ScreenPoint source{112, 168}, tarvel{467, 17};
    EXPECT_EQ(dropFrame(0.12).draggedCentre(source, tarvel), (ScreenPoint{112, 148}));
    EXPECT_EQ(dropFrame(0.42).draggedCentre(source, tarvel), (ScreenPoint{467, 25}));
    const ScreenPoint mid = dropFrame(0.27).draggedCentre(source, tarvel);
    EXPECT_NEAR(mid.x, 0.25 * 112 + 0.5 * 329.5 + 0.25 * 467, 1e-9);
    EXPECT_NEAR(mid.y, 0.25 * 148 + 0.5 * 18 + 0.25 * 25, 1e-9);
}

TEST(DropScene, TheClockDrivesThePhaseUnlessOneIsGiven) {
    EXPECT_NEAR(dropPhase(std::nullopt, false, 12.5, 5), 0.5, 1e-12);
    EXPECT_EQ(dropPhase(0.3, true, 12.5, 5), 0.3);
    EXPECT_EQ(dropPhase(0.95, false, 12.5, 5), 0.95);
}

TEST(Illustrations, RevealAndCardDelays) {
    EXPECT_EQ(infoPanelReveal(false, false), (Reveal{0.9, 0}));
    EXPECT_EQ(infoPanelReveal(false, true), (Reveal{1, 1}));
    EXPECT_EQ(infoPanelReveal(true, false), (Reveal{1, 1}));
    const double expected[] = {0.25, 0.33, 0.41, 0.49, 0.57};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(featureCardDelay(i), expected[i], 1e-12);
}

TEST(Illustrations, ConnectDots) {
    EXPECT_EQ(litDots(0.1), (std::vector<bool>{true, true, false, false, false}));
    EXPECT_EQ(litDots(0.5), (std::vector<bool>{false, false, true, false, false}));
    EXPECT_EQ(litDots(0.98), (std::vector<bool>{false, false, false, false, true}));
    EXPECT_EQ(litDots(connectPhase(99.9, true)), (std::vector<bool>{true, false, false, false, false}));
    EXPECT_NEAR(connectPhase(2.1, false), 0.5, 1e-12);
}

TEST(Illustrations, ScenesFollowOneReferenceClock) {
    // 1 January 2001 00:00:00 UTC begins every loop; 7.5 s later a 5 s loop is half way.
    EXPECT_DOUBLE_EQ(sceneSeconds(978'307'200'000), 0);
    EXPECT_DOUBLE_EQ(dropPhase(std::nullopt, false, sceneSeconds(978'307'207'500), 5), 0.5);
    EXPECT_DOUBLE_EQ(sceneSeconds(978'307'200'250), 0.25);
}

}  // namespace
}  // namespace tarvel::testing
