// The tutorial's floating panels over a real guide: the cat panel and the bar during
// a lesson and the offer's panel, offscreen in both appearances; and in a real X
// session, panels that come up without taking the focus from the active window.
#include "Tarveldrive/Views/Tutorial/GuidePanelsQt.h"

#include "../Gallery.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;
using namespace tarvel::app::views;

struct StillPointer : GlobalPointer {
    ScreenPoint at{200, 200};
    ScreenPoint location() const override { return at; }
    bool leftButtonDown() const override { return false; }
    int64_t dragCounter() const override { return 0; }
    std::optional<int64_t> dragFiles() const override { return std::nullopt; }
    std::unique_ptr<Watch> watchLeftPresses(std::function<void()>) override { return nullptr; }
    std::unique_ptr<Watch> watchMotion(std::function<void()>) override { return nullptr; }
};

struct QtScreens : WindowSystem {
    std::vector<Screen> screens() const override {
        std::vector<Screen> out;
        for (const QScreen* s : QGuiApplication::screens()) {
            const QRect f = s->geometry(), a = s->availableGeometry();
            out.push_back({{double(f.x()), double(f.y()), double(f.width()), double(f.height())},
                           {double(a.x()), double(a.y()), double(a.width()), double(a.height())}});
        }
        return out;
    }
};

struct PanelsRig {
    TempDir dir{"td-panels"};
    FakeClock clock;
    MainQueue queue{clock};
    Defaults defaults{dir.path()};
    GuidePanelsQt panels;
    StillPointer pointer;
    QtScreens screens;
    std::unique_ptr<CatGuide> guide;
    PanelsRig() {
        CatGuide::Parts p;
        p.queue = &queue;
        p.defaults = &defaults;
        p.panels = &panels;
        p.pointer = &pointer;
        p.windows = &screens;
        p.world.connectedProviders = [] { return std::vector<CloudProvider>{CloudProvider::google}; };
        guide = std::make_unique<CatGuide>(p);
        panels.setGuide(guide.get());
    }
    ~PanelsRig() {
        guide.reset();
        clock.settle();
    }
};

QWidget* topLevelNamed(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
}

TEST(GuidePanels, ALessonsCatPanelAndBarAndAnOffer) {
    for (auto choice : {AppearanceChoice::light, AppearanceChoice::night}) {
        Theme::shared().apply(choice);
        const std::string suffix = choice == AppearanceChoice::night ? "-night" : "-light";
        PanelsRig rig;
        rig.guide->start(lessonTable()[2]);
        rig.clock.settle();
        QApplication::processEvents();
        QWidget* cat = topLevelNamed("tutorial-cat-panel");
        QWidget* bar = topLevelNamed("tutorial-bar");
        ASSERT_NE(cat, nullptr);
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(cat->windowFlags() & Qt::WindowTransparentForInput);
        EXPECT_TRUE(cat->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        EXPECT_TRUE(bar->windowFlags() & Qt::WindowStaysOnTopHint);
        saveScreenshot(cat->grab().toImage(), "tutorial-cat-panel-open-settings" + suffix);
        saveScreenshot(bar->grab().toImage(), "tutorial-bar-accounts" + suffix);
        rig.guide->close("closed");
        rig.guide->offer(lessonTable()[1]);
        QApplication::processEvents();
        QWidget* offer = topLevelNamed("tutorial-cat-panel");
        ASSERT_NE(offer, nullptr);
        EXPECT_FALSE(offer->windowFlags() & Qt::WindowTransparentForInput) << "an offer's buttons take clicks";
        EXPECT_EQ(topLevelNamed("tutorial-bar"), nullptr);
        saveScreenshot(offer->grab().toImage(), "tutorial-offer-add-from" + suffix);
    }
    Theme::shared().apply(AppearanceChoice::light);
}

TEST(GuidePanels, WithoutACompositorBothPanelsAreShapedNotTranslucent) {
    PanelsRig rig;
    rig.panels.setComposited(false);
    rig.guide->start(lessonTable()[2]);
    rig.clock.settle();
    QApplication::processEvents();
    for (const char* name : {"tutorial-cat-panel", "tutorial-bar"}) {
        SCOPED_TRACE(name);
        QWidget* panel = topLevelNamed(name);
        ASSERT_NE(panel, nullptr);
        EXPECT_FALSE(panel->testAttribute(Qt::WA_TranslucentBackground));
        const QRegion mask = panel->mask();
        EXPECT_EQ(mask.boundingRect(), panel->rect());
        EXPECT_FALSE(mask.contains(QPoint(0, 0)));
        EXPECT_TRUE(mask.contains(panel->rect().center()));
    }
}

TEST(GuidePanels, EveryStepsTextsFitTheirPanels) {
    PanelsRig rig;
    for (const Lesson& lesson : lessonTable()) {
        rig.guide->start(lesson);
        for (size_t i = 0; i < lesson.steps.size(); ++i) {
            SCOPED_TRACE(lesson.id + " step " + std::to_string(i));
            rig.guide->goToStep(lesson.steps[i].id);
            rig.clock.settle();
            QApplication::processEvents();
            for (const char* name : {"tutorial-cat-panel", "tutorial-bar"}) {
                QWidget* panel = topLevelNamed(name);
                ASSERT_NE(panel, nullptr) << name;
                for (QLabel* label : panel->findChildren<QLabel*>()) {
                    if (!label->isVisible() || label->text().isEmpty()) continue;
                    SCOPED_TRACE(label->text().toStdString());
                    if (label->wordWrap()) EXPECT_GE(label->height(), label->heightForWidth(label->width()));
                    else EXPECT_GE(label->width(), label->sizeHint().width());
                    EXPECT_TRUE(panel->rect().contains(label->geometry().translated(label->parentWidget()->mapTo(panel, QPoint())))) << name;
                }
            }
        }
        rig.guide->close("closed");
        rig.clock.settle();
    }
}

TEST(GuideDesktopTest, PanelsTakeNoFocus) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs the X session";
    QWidget target;
    target.setGeometry(100, 100, 700, 500);
    target.show();
    target.activateWindow();
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return target.isActiveWindow();
    }));
    PanelsRig rig;
    rig.pointer.at = {300, 300};
    rig.guide->start(lessonTable()[2]);
    rig.clock.settle();
    QWidget* cat = nullptr;
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        cat = topLevelNamed("tutorial-cat-panel");
        return cat && cat->isVisible() && topLevelNamed("tutorial-bar");
    }));
    // Still the target's focus.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(target.isActiveWindow());
    // The panels came up beside the pointer and the bar at the top, in front.
    EXPECT_TRUE(cat->geometry().contains(QPoint(320 + 20, 320 + 20)));
    EXPECT_LE(topLevelNamed("tutorial-bar")->geometry().top(), 40);
}

}  // namespace
}  // namespace tarvel::testing
