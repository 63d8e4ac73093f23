#include "Tarveldrive/Model/StatusItem/DragWatch.h"

#include "FakeDesktop.h"

#include <gtest/gtest.h>

using namespace tarvel::app;
using namespace std::chrono_literals;
using tarvel::testing::FakePointer;
using tarvel::testing::FakeScreens;

class DragWatchTest : public ::testing::Test, private DragWatch::Panel {
protected:
    FakeClock clock;
    MainQueue queue{clock};
    FakePointer pointer;
    FakeScreens screens;
    std::optional<ScreenRect> icon = ScreenRect{990, 0, 20, 24};
    bool connected = true;
    bool visible = false;
    int shows = 0;
    int hides = 0;
    // What the panel was told, in order: files, over the icon.
    std::vector<std::pair<int64_t, bool>> told;
    std::unique_ptr<DragWatch> watch;

    void SetUp() override {
        screens.list = {tarvel::testing::topPanelScreen()};
        watch = std::make_unique<DragWatch>(queue, pointer, screens, static_cast<DragWatch::Panel&>(*this));
        watch->start();
    }

    // DragWatch::Panel
    std::optional<ScreenRect> iconRect() const override { return icon; }
    bool anyCloudConnected() const override { return connected; }
    bool panelVisible() const override { return visible; }
    void showPanel(int64_t files, bool onIcon) override {
        told.emplace_back(files, onIcon);
        if (visible) return;
        ++shows;
        visible = true;
        watch->panelShown();
    }
    void hidePanel() override {
        ++hides;
        visible = false;
        watch->panelHidden();
    }

    // A press somewhere, then a drag (or only a held button) carried to `to`.
    void dragTo(ScreenPoint to, bool startsDrag = true) {
        pointer.down = true;
        pointer.at = {700, 500};
        pointer.pressed();
        if (startsDrag) ++pointer.counter;
        clock.advance(100ms);
        pointer.at = to;
        clock.advance(100ms);
    }
};

TEST_F(DragWatchTest, TheZoneIsTheStripNearTheIcon) {
    struct Case {
        ScreenPoint at;
        bool opens;
    };
    const Case cases[] = {
        {{1000 + 220, 40}, true},   // 220 from the icon's middle, inside the strip
        {{1000 - 220, 84}, true},   // 60 under the panel
        {{1000 + 300, 40}, false},  // 300 away
        {{1000, 90}, false},        // below the strip
    };
    for (const Case& c : cases) {
        shows = 0;
        visible = false;
        dragTo(c.at);
        EXPECT_EQ(shows, c.opens ? 1 : 0) << c.at.x << "," << c.at.y;
        EXPECT_FALSE(watch->polling() && c.opens);
        pointer.down = false;
        clock.advance(1s);
    }
}

TEST_F(DragWatchTest, WithoutAnIconTheRightThirdOfTheScreenCounts) {
    icon.reset();
    dragTo({900, 10});
    EXPECT_EQ(shows, 0);
    pointer.down = false;
    clock.advance(1s);
    dragTo({961, 10});
    EXPECT_EQ(shows, 1);
    // Either edge's strip: a bottom panel holds the tray just as well.
    pointer.down = false;
    clock.advance(1s);
    visible = false;
    dragTo({1400, 880});
    EXPECT_EQ(shows, 2);
}

TEST_F(DragWatchTest, AHeldButtonWithoutADragOrWithoutACloudOpensNothing) {
    dragTo({1000, 10}, /*startsDrag=*/false);
    EXPECT_EQ(shows, 0);
    EXPECT_TRUE(watch->polling());
    pointer.down = false;
    clock.advance(100ms);
    EXPECT_FALSE(watch->polling());
    connected = false;
    dragTo({1000, 10});
    EXPECT_EQ(shows, 0);
}

TEST_F(DragWatchTest, ReleasingHidesWithinAQuarterSecondUnlessADropIsOnItsWay) {
    dragTo({1000, 10});
    ASSERT_EQ(shows, 1);
    clock.advance(1s);
    EXPECT_EQ(hides, 0);  // the button is still held
    pointer.down = false;
    clock.advance(250ms);
    EXPECT_EQ(hides, 1);

    // A drag inside the panel at the release: the panel waits for the drop...
    dragTo({1000, 10});
    ASSERT_EQ(shows, 2);
    watch->dragInsidePanel(true);
    pointer.down = false;
    clock.advance(750ms);
    EXPECT_EQ(hides, 1);
    // ...but not for ever: a second at most.
    clock.advance(500ms);
    EXPECT_EQ(hides, 2);

    // The drag leaving the panel ends the wait.
    dragTo({1000, 10});
    watch->dragInsidePanel(true);
    pointer.down = false;
    clock.advance(250ms);
    EXPECT_EQ(hides, 2);
    watch->dragInsidePanel(false);
    clock.advance(250ms);
    EXPECT_EQ(hides, 3);
}

TEST_F(DragWatchTest, AnOpenPanelIsNotOpenedAgain) {
    visible = true;
    dragTo({1000, 10});
    EXPECT_EQ(shows, 0);
}

// No drop target on the icon itself: the watch follows the drag over it, and the
// panel shows the icon targeted with the files the drag carries once its program
// has said, and untargeted again once the drag moves off.
TEST_F(DragWatchTest, TheDragOverTheIconTargetsItWithTheFilesItCarries) {
    dragTo({1100, 40});
    ASSERT_EQ(shows, 1);
    EXPECT_EQ(told, (std::vector<std::pair<int64_t, bool>>{{0, false}})) << "opened near the icon: nothing known yet";
    clock.advance(250ms);
    EXPECT_EQ(told.size(), 1u) << "nothing changed: the panel is not told again";

    pointer.files = 3;
    clock.advance(250ms);
    pointer.at = {1000, 12};  // over the icon (990..1010 × 0..24)
    clock.advance(250ms);
    EXPECT_EQ(told.back(), (std::pair<int64_t, bool>{3, true}));
    const size_t onIcon = told.size();
    clock.advance(1s);
    EXPECT_EQ(told.size(), onIcon) << "still over the icon";

    pointer.at = {1000, 30};  // off it, still in the zone
    clock.advance(250ms);
    EXPECT_EQ(told.back(), (std::pair<int64_t, bool>{3, false}));
    EXPECT_EQ(shows, 1) << "refreshed, never opened twice";

    // Released: hidden; the next drag starts from nothing.
    pointer.down = false;
    clock.advance(250ms);
    EXPECT_EQ(hides, 1);
    told.clear();
    pointer.files.reset();
    pointer.down = true;
    pointer.at = {700, 500};
    pointer.pressed();
    ++pointer.counter;
    pointer.at = {1000, 12};
    clock.advance(100ms);
    EXPECT_EQ(told, (std::vector<std::pair<int64_t, bool>>{{0, true}})) << "opened right on the icon";
}
