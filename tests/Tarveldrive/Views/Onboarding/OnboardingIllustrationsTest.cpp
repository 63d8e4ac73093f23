// The onboarding pages' pictures, painted offscreen on a magenta backdrop (so "nothing
// drawn here" reads plainly): the drop scene at the phases that change its layers,
// the file-manager picture before and after its reveal, the connect dots at three
// phases, the feature grid and the add-from menu, each in both appearances; their
// entrances standing still under reduce motion; and each page holding its picture.
#include "Tarveldrive/Model/Onboarding/IllustrationPhases.h"
#include "Tarveldrive/Views/Onboarding/AddFromMock.h"
#include "Tarveldrive/Views/Onboarding/ConnectArt.h"
#include "Tarveldrive/Views/Onboarding/DropMock.h"
#include "Tarveldrive/Views/Onboarding/FeatureGrid.h"
#include "Tarveldrive/Views/Onboarding/FinderMock.h"
#include "Tarveldrive/Views/Onboarding/OnboardingView.h"

#include "../Gallery.h"
#include "../../Model/Onboarding/FlowFakes.h"

#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;
using namespace tarvel::app::views;

const QColor kBackdrop(255, 0, 255);

// `picture` on a magenta backdrop of its own size.
QWidget* onBackdrop(QWidget* picture) {
    auto* holder = new QWidget;
    QPalette palette = holder->palette();
    palette.setColor(QPalette::Window, kBackdrop);
    holder->setPalette(palette);
    holder->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(picture);
    return holder;
}

bool backdrop(const QImage& image, int x, int y) {
    return near(image.pixelColor(x, y), kBackdrop, 10);
}

struct ReducedMotion : A11yPrefs {
    bool reduceMotion() const override { return true; }
};

TEST(OnboardingIllustrations, DropSceneLayersFollowThePhase) {
    struct Case {
        double t;
        bool copy, bubble, card;
    } cases[] = {
        {0.05, false, false, false}, {0.3, true, false, false},  {0.45, true, true, false},
        {0.59, false, false, false}, {0.72, false, false, true}, {0.95, false, false, true},
    };
    const DropMock::Layout layout;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        const ScreenPoint copy = dropFrame(c.t).draggedCentre(layout.source, layout.tarvel);
        renderBothAppearances(
            "onboarding-drop-" + std::to_string(int(std::lround(c.t * 100))),
            [&] {
                auto* scene = new DropMock(layout);
                scene->setPhase(c.t);
                return onBackdrop(scene);
            },
            [&](const QImage& image, Appearance) {
                if (c.copy) EXPECT_FALSE(backdrop(image, int(copy.x), int(copy.y) + 15)) << "the dragged copy";
                else EXPECT_TRUE(backdrop(image, 467, 40)) << "no copy left at the drop point";
                EXPECT_EQ(near(image.pixelColor(410, 115), themed(colours::ink)), c.bubble) << "the drop bubble";
                EXPECT_EQ(!backdrop(image, 320, 100), c.card) << "the upload card";
            });
    }
}

TEST(OnboardingIllustrations, UploadBarFillsWithTheProgress) {
    // The bar's track runs from x 342 over 148 points at y 85 to 90; at t = 0.72 the
    // upload is 3/7 done: ink up to about x 405, track after it.
    auto* scene = new DropMock;
    scene->setPhase(0.72);
    std::unique_ptr<QWidget> w(onBackdrop(scene));
    w->setAttribute(Qt::WA_DontShowOnScreen);
    w->show();
    QImage image = w->grab().toImage();
    EXPECT_TRUE(near(image.pixelColor(360, 87), themed(colours::ink), 20));
    EXPECT_TRUE(near(image.pixelColor(440, 87), themed(colours::hairline), 20));
    scene->setPhase(0.61);
    image = w->grab().toImage();
    EXPECT_TRUE(near(image.pixelColor(360, 87), themed(colours::hairline), 20)) << "just started: a stub only";
}

// Counts the paints a widget gets.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST(OnboardingIllustrations, TheRunningDropSceneRepaintsOnlyWhenItsPictureChanges) {
    // The scene's clock at the start of a loop, plus a phase's share of its 5 s.
    const int64_t loopStart = 978'307'200'000;
    int64_t now = loopStart + 100;  // 0.02: before the drag
    auto* scene = new DropMock({}, nullptr, [&] { return now; });
    std::unique_ptr<QWidget> w(onBackdrop(scene));
    w->setAttribute(Qt::WA_DontShowOnScreen);
    w->show();
    QApplication::processEvents();
    PaintCounter counter;
    scene->installEventFilter(&counter);
    const auto frameAt = [&](double phase) {
        now = loopStart + int64_t(std::lround(phase * 5000));
        scene->advance();
        QApplication::processEvents();
        return std::exchange(counter.paints, 0);
    };
    EXPECT_EQ(frameAt(0.1), 0) << "still before the drag";
    EXPECT_EQ(frameAt(0.3), 1) << "the copy moves";
    EXPECT_EQ(frameAt(0.3), 0) << "the same moment again";
    EXPECT_EQ(frameAt(0.31), 1);
    EXPECT_EQ(frameAt(0.9), 1) << "landed";
    EXPECT_EQ(frameAt(0.99), 0) << "still landed";
    EXPECT_NEAR(scene->phase(), 0.99, 1e-6);
}

TEST(OnboardingIllustrations, GetInfoPanelAppearsWithItsReveal) {
    for (bool shown : {false, true}) {
        renderBothAppearances(
            std::string("onboarding-finder-") + (shown ? "info" : "plain"),
            [&] {
                auto* finder = new FinderMock;
                finder->setInfoShown(shown);
                return onBackdrop(finder);
            },
            [&](const QImage& image, Appearance) {
                EXPECT_FALSE(backdrop(image, 100, 100)) << "the window";
                EXPECT_EQ(backdrop(image, 560, 240), !shown) << "the panel over the window's corner";
            });
    }
}

TEST(OnboardingIllustrations, ConnectDotsCarryThePulse) {
    struct Case {
        double p;
        std::vector<bool> lit;
    } cases[] = {{0.1, {true, true, false, false, false}},
                 {0.5, {false, false, true, false, false}},
                 {0.98, {false, false, false, false, true}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        renderBothAppearances(
            "onboarding-connect-" + std::to_string(int(std::lround(c.p * 100))),
            [&] {
                auto* art = new ConnectArt;
                art->setPhase(c.p);
                return onBackdrop(art);
            },
            [&](const QImage& image, Appearance) {
                for (int i = 0; i < 5; ++i) {
                    const QColor px = image.pixelColor(133 + i * 13, 60);
                    const double away = std::hypot(px.red() - 255, px.green(), px.blue() - 255);
                    EXPECT_EQ(away > 150, c.lit[size_t(i)]) << "dot " << i << " at distance " << away;
                }
            });
    }
}

TEST(OnboardingIllustrations, FeatureGridAndAddFromMenuAtRest) {
    renderBothAppearances("onboarding-features", [] {
        auto* grid = new FeatureGrid(OnboardingFlow::features());
        grid->finish();
        return onBackdrop(grid);
    }, [](const QImage& image, Appearance) {
        // Two columns of two cards each.
        for (int x : {150, 450})
            for (int y : {80, 170}) EXPECT_FALSE(backdrop(image, x, y)) << x << "," << y;
    });
    renderBothAppearances("onboarding-add-from", [] {
        auto* menu = new AddFromMock;
        menu->finish();
        return onBackdrop(menu);
    });
}

TEST(OnboardingIllustrations, EntrancesWaitForThePageAndStandStillUnderReduceMotion) {
    {
        FinderMock finder;
        FeatureGrid grid(OnboardingFlow::features());
        AddFromMock menu;
        EXPECT_EQ(finder.infoOpacity(), 0);
        EXPECT_DOUBLE_EQ(finder.infoScale(), 0.9);
        EXPECT_EQ(grid.entrance(0), 0);
        EXPECT_EQ(menu.picked(), 0);
    }
    ReducedMotion prefs;
    Theme::shared().setA11yPrefs(&prefs);
    FinderMock finder;
    FeatureGrid grid(OnboardingFlow::features());
    AddFromMock menu;
    DropMock drop;
    ConnectArt art;
    EXPECT_EQ(finder.infoOpacity(), 1);
    EXPECT_EQ(grid.entrance(3), 1);
    EXPECT_EQ(menu.picked(), 1);
    EXPECT_DOUBLE_EQ(drop.phase(), 0.72);
    EXPECT_EQ(art.lit(), (std::vector<bool>{true, false, false, false, false}));
    Theme::shared().setA11yPrefs(nullptr);
}

TEST(OnboardingIllustrations, EveryPageHoldsItsPicture) {
    onboarding::FakeFlowSide side;
    OnboardingFlow flow(side, side, OnboardingFlow::Step::drive, true);
    OnboardingView view(flow);
    EXPECT_NE(dynamic_cast<FinderMock*>(view.illustration()), nullptr);
    flow.move(1);
    view.refresh();
    EXPECT_NE(dynamic_cast<DropMock*>(view.illustration()), nullptr);
    flow.move(1);
    view.refresh();
    EXPECT_NE(dynamic_cast<FeatureGrid*>(view.illustration()), nullptr);
    flow.move(1);
    view.refresh();
    EXPECT_NE(dynamic_cast<AddFromMock*>(view.illustration()), nullptr);
    flow.move(1);
    view.refresh();
    EXPECT_NE(dynamic_cast<ConnectArt*>(view.illustration()), nullptr);
}

}  // namespace
}  // namespace tarvel::testing
