// The tutorial's pure rules: version order, the cat's clip queue, and where the cat's
// panel goes and how it eases after the pointer.
#include "Tarveldrive/Model/Tutorial/CatPlacement.h"
#include "Tarveldrive/Model/Tutorial/ClipQueue.h"
#include "Tarveldrive/Model/Tutorial/VersionOrder.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;

TEST(VersionOrder, DigitRunsCompareByValue) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.10.0", "1.2.0", 1}, {"1.2.0", "1.2.0", 0}, {"1.2.1", "1.2.0", 1}, {"1.1.9", "1.2.0", -1},
        {"0", "1.2.0", -1},     {"1.2", "1.2.0", -1},  {"01.2", "1.2", 0},    {"1.2.0b", "1.2.0a", 1},
        {"1.2.0", "1.2.0A", -1}, {"99999999999999999999999.1", "99999999999999999999999.01", 0},
        {"100000000000000000000000", "99999999999999999999999", 1},
    };
    for (auto& c : cases) {
        const int got = compareVersions(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
        const int back = compareVersions(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(ClipQueue, APoseLinesUpThreeClipsAndTheSameBeatRestartsNothing) {
    ClipQueue q;
    q.update("idle", "meow", 1, false);
    EXPECT_EQ(q.items(), (std::deque<std::string>{"meow", "idle", "idle"}));
    EXPECT_TRUE(q.playing());
    q.clipEnded();
    EXPECT_EQ(q.items(), (std::deque<std::string>{"idle", "idle", "idle"}));
    // Same beat and loop, another once clip: nothing restarts.
    q.update("idle", "ask", 1, false);
    EXPECT_EQ(q.items(), (std::deque<std::string>{"idle", "idle", "idle"}));
    // A new beat: the playing clip stays, then the once clip and the loop, three in all.
    q.update("point", "meow", 2, false);
    EXPECT_EQ(q.items(), (std::deque<std::string>{"idle", "meow", "point"}));
    // The same beat with another loop clip restarts too.
    q.update("idle", std::nullopt, 2, false);
    EXPECT_EQ(q.items(), (std::deque<std::string>{"idle", "idle", "idle"}));
}

TEST(ClipQueue, StillPausesWithoutTouchingTheQueue) {
    ClipQueue q;
    q.update("idle", std::nullopt, 0, true);
    EXPECT_EQ(q.items().size(), 3u);
    EXPECT_FALSE(q.playing());
    q.update("idle", std::nullopt, 0, false);
    EXPECT_TRUE(q.playing());
    EXPECT_EQ(q.items().size(), 3u);
    q.detach();
    EXPECT_FALSE(q.playing());
    EXPECT_TRUE(q.items().empty());
}

TEST(ClipQueue, MissingClipsAreSkipped) {
    ClipQueue q([](const std::string& name) { return name != "point"; });
    q.update("point", "meow", 1, false);
    EXPECT_EQ(q.items(), (std::deque<std::string>{"meow"}));
    q.clipEnded();
    EXPECT_TRUE(q.items().empty());
    EXPECT_EQ(q.current(), std::nullopt);
}

const std::vector<Screen> kTwoScreens = {
    {{0, 0, 1440, 900}, {0, 30, 1440, 870}},
    {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1040}},
};

TEST(CatOrigin, BesideThePointerFlippedNearTheRightEdgeWithHysteresis) {
    bool onRight = false;
    PanelSize size{360, 140};
    // Plenty of room: right of and below the pointer.
    EXPECT_EQ(catOrigin({500, 400}, size, kTwoScreens, onRight), (ScreenPoint{512, 420}));
    EXPECT_FALSE(onRight);
    // 100 points from the right edge of the first screen: flipped to the left.
    EXPECT_EQ(catOrigin({1340, 400}, size, kTwoScreens, onRight), (ScreenPoint{1340 - 12 - 360, 420}));
    EXPECT_TRUE(onRight);
    // Flips back only with 40 points more room than the flip needed.
    EXPECT_EQ(catOrigin({1440 - 40 - 372 + 1, 400}, size, kTwoScreens, onRight).x, 1440 - 40 - 372 + 1 - 372);
    EXPECT_TRUE(onRight);
    EXPECT_EQ(catOrigin({1440 - 40 - 372, 400}, size, kTwoScreens, onRight).x, 1440 - 40 - 372 + 12);
    EXPECT_FALSE(onRight);
}

TEST(CatOrigin, AboveThePointerNearTheBottomAndInsideTheArea) {
    bool onRight = false;
    PanelSize size{360, 140};
    // 10 points above the bottom of the free area.
    EXPECT_EQ(catOrigin({500, 890}, size, kTwoScreens, onRight), (ScreenPoint{512, 890 - 24 - 140}));
    // On the second screen it stays inside that screen.
    const ScreenPoint p = catOrigin({3350, 5}, size, kTwoScreens, onRight);
    EXPECT_GE(p.x, 1440 + 2);
    EXPECT_LE(p.x + 360, 1440 + 1920 - 2);
    EXPECT_GE(p.y, 2);
    // A panel larger than the area is pinned to its right and top edges.
    EXPECT_EQ(catOrigin({100, 100}, {2000, 1000}, kTwoScreens, onRight), (ScreenPoint{1440 - 2000 - 2, 30 + 2}));
    // No screens: a 1440 × 900 area.
    EXPECT_EQ(catOrigin({100, 100}, size, {}, onRight), (ScreenPoint{112, 120}));
}

TEST(CatFollow, EasesFasterDuringADragAndFadesNearTheTop) {
    const ScreenPoint from{100, 100}, to{200, 300};
    const auto still = followStep(from, 1, to, {400, 400}, false, kTwoScreens);
    EXPECT_EQ(still.origin, (ScreenPoint{120, 140}));
    EXPECT_TRUE(still.moved);
    EXPECT_FALSE(still.alphaChanged);
    const auto dragging = followStep(from, 1, to, {400, 400}, true, kTwoScreens);
    EXPECT_EQ(dragging.origin, (ScreenPoint{135, 170}));
    // A drag within 90 points of the top of the free area fades the cat out.
    const auto nearTop = followStep(from, 1, to, {400, 30 + 89}, true, kTwoScreens);
    EXPECT_NEAR(nearTop.alpha, 0.7, 1e-9);
    EXPECT_TRUE(nearTop.alphaChanged);
    const auto notNear = followStep(from, 1, to, {400, 30 + 91}, true, kTwoScreens);
    EXPECT_EQ(notNear.alpha, 1);
    const auto back = followStep(from, 0.7, to, {400, 400}, false, kTwoScreens);
    EXPECT_NEAR(back.alpha, 0.79, 1e-9);
    // Settled: no window work for a still pointer.
    const auto settled = followStep({200, 300}, 1, {200.5, 300.5}, {400, 400}, false, kTwoScreens);
    EXPECT_FALSE(settled.moved);
    EXPECT_FALSE(settled.alphaChanged);
    EXPECT_EQ(settled.origin, (ScreenPoint{200, 300}));
}

}  // namespace
}  // namespace tarvel::testing
