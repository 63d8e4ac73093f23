// The tutorial's floating panels over a real guide: the cat panel and the bar during
// a lesson and the offer's panel, offscreen in both appearances; and in a real X
// session, panels that come up without taking the focus from the active window.
#include "Tarveldrive/Views/Tutorial/GuidePanelsQt.h"
#include "Tarveldrive/Views/Tutorial/CatView.h"

#include "Tarveldrive/Views/Controls/ErrorText.h"
#include "Tarveldrive/Views/StatusItem/AppHiding.h"

#include "../Gallery.h"
#include "../../Model/Tutorial/GuideFakes.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <QGuiApplication>
#include <QAbstractButton>
#include <QLabel>
#include <QScreen>
#include <gtest/gtest.h>

#include <set>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;
using namespace tarvel::app::views;

struct StillPointer : GlobalPointer {
    struct Standing : Watch {};
    ScreenPoint at{200, 200};
    // Whether moves are reported (a watch stands), so the cat's follow may rest.
    bool watchable = false;
    mutable int reads = 0;
    ScreenPoint location() const override {
        ++reads;
        return at;
    }
    bool leftButtonDown() const override { return false; }
    int64_t dragCounter() const override { return 0; }
    std::optional<int64_t> dragFiles() const override { return std::nullopt; }
    std::unique_ptr<Watch> watchLeftPresses(std::function<void()>) override { return nullptr; }
    std::unique_ptr<Watch> watchMotion(std::function<void()>) override {
        return watchable ? std::make_unique<Standing>() : nullptr;
    }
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
    guide::FakeWorld world;
    guide::NoSample sample;
    std::unique_ptr<CatGuide> guide;
    PanelsRig() {
        CatGuide::Parts p;
        p.queue = &queue;
        p.defaults = &defaults;
        p.panels = &panels;
        p.pointer = &pointer;
        p.windows = &screens;
        p.world = &world;
        p.sample = &sample;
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

// Hidden by the user, a lesson's panels keep away while the guide goes on placing
// them; a tooltip does not end the hiding, a window of the program shown again does,
// and the panels come back with it.
TEST(GuidePanels, AHiddenProgramKeepsTheGuidesPanelsAwayUntilAWindowShows) {
    PanelsRig rig;
    rig.guide->start(lessonTable()[2]);
    rig.clock.settle();
    QApplication::processEvents();
    ASSERT_NE(topLevelNamed("tutorial-cat-panel"), nullptr);
    ASSERT_NE(topLevelNamed("tutorial-bar"), nullptr);
    AppHiding::hideAll();
    EXPECT_TRUE(AppHiding::hidden());
    auto placed = [&](ScreenPoint pointer) {
        // The pointer moves: the cat follows, and the guide's ticks place the bar.
        rig.pointer.at = pointer;
        rig.clock.advance(std::chrono::seconds(2));
        QApplication::processEvents();
    };
    placed({420, 320});
    EXPECT_EQ(topLevelNamed("tutorial-cat-panel"), nullptr) << "the cat came back while hidden";
    EXPECT_EQ(topLevelNamed("tutorial-bar"), nullptr) << "the bar came back while hidden";

    QWidget tip(nullptr, Qt::ToolTip);
    tip.setAttribute(Qt::WA_DontShowOnScreen);
    tip.show();
    EXPECT_TRUE(AppHiding::hidden()) << "a tooltip is not a window brought back";
    tip.hide();

    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    EXPECT_FALSE(AppHiding::hidden());
    placed({200, 200});
    EXPECT_NE(topLevelNamed("tutorial-cat-panel"), nullptr);
    EXPECT_NE(topLevelNamed("tutorial-bar"), nullptr);
}

template <class W>
W* childNamed(QWidget* panel, const char* name) {
    return panel ? panel->findChild<W*>(QString::fromUtf8(name)) : nullptr;
}

bool showsText(QWidget* panel, const QString& text) {
    for (QLabel* label : panel->findChildren<QLabel*>())
        if (label->isVisible() && label->text() == text) return true;
    for (QAbstractButton* b : panel->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text() == text) return true;
    return false;
}

// With the pointer still, what wakes the program during a lesson is the cat's frames
// (six a second) and the guide's ticks (two a second, each reading the pointer): every
// tick comes due with a frame, so the program wakes six times a second, not eight.
TEST(GuidePanels, WithThePointerStillTheGuidesTicksComeDueWithTheCatsFrames) {
    PanelsRig rig;
    rig.pointer.watchable = true;
    // A lesson starts at any moment, not on a beat.
    rig.clock.advance(std::chrono::milliseconds(70));
    rig.guide->start(lessonTable()[0]);
    rig.clock.settle();
    QApplication::processEvents();
    QWidget* cat = topLevelNamed("tutorial-cat-panel");
    ASSERT_NE(cat, nullptr);
    bool playing = false;
    for (QWidget* w : cat->findChildren<QWidget*>())
        if (auto* view = dynamic_cast<CatView*>(w)) playing = view->animating();
    ASSERT_TRUE(playing);
    // The follow settles beside the still pointer and rests.
    rig.clock.advance(std::chrono::seconds(1));
    const int reads = rig.pointer.reads;
    std::set<Duration> wakes;
    const Duration end = rig.clock.now() + std::chrono::seconds(3);
    while (const auto next = rig.queue.nextDeadline()) {
        if (*next > end) break;
        wakes.insert(*next);
        rig.clock.advance(*next - rig.clock.now());
    }
    EXPECT_EQ(rig.pointer.reads - reads, 6) << "two ticks a second";
    EXPECT_EQ(wakes.size(), 18u) << "six wake-ups a second";
}

TEST(GuidePanels, TheErrorTheUploadTheDotsTheCounterAndTheNextLessonAreDrawn) {
    for (auto choice : {AppearanceChoice::light, AppearanceChoice::night}) {
        Theme::shared().apply(choice);
        const std::string suffix = choice == AppearanceChoice::night ? "-night" : "-light";
        PanelsRig rig;
        const Lesson& basics = lessonTable()[0];
        rig.guide->start(basics);
        rig.guide->goToStep("look");
        rig.guide->sending.set(Sending{Sending::Kind::sending, 0.35});
        rig.guide->error.set("that upload didn't finish, so not all of it went to your cloud. drag the video again.");
        rig.clock.settle();
        QApplication::processEvents();
        QWidget* cat = topLevelNamed("tutorial-cat-panel");
        QWidget* bar = topLevelNamed("tutorial-bar");
        ASSERT_NE(cat, nullptr);
        ASSERT_NE(bar, nullptr);
        auto* error = childNamed<ErrorText>(cat, "tutorial-error");
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->text().toStdString(), *rig.guide->error.get());
        EXPECT_GE(error->height(), error->heightForWidth(error->width())) << "the whole error line shows";
        QWidget* upload = childNamed<QWidget>(cat, "tutorial-upload");
        ASSERT_NE(upload, nullptr);
        EXPECT_TRUE(upload->isVisible());
        EXPECT_TRUE(childNamed<QWidget>(cat, "tutorial-dots")->isVisible());
        const int look = rig.guide->index.get();
        EXPECT_TRUE(showsText(bar, QString::fromStdString(basics.title) + QStringLiteral(" \u00B7 step %1 of %2")
                                                                              .arg(look + 1)
                                                                              .arg(basics.steps.size())));
        EXPECT_TRUE(showsText(bar, QStringLiteral("skip this step")));
        saveScreenshot(cat->grab().toImage(), "tutorial-cat-panel-upload-error" + suffix);
        saveScreenshot(bar->grab().toImage(), "tutorial-bar-basics" + suffix);

        rig.guide->error.set(std::nullopt);
        rig.guide->sending.set(Sending{});
        rig.clock.settle();
        QApplication::processEvents();
        EXPECT_FALSE(error->isVisible());
        EXPECT_FALSE(upload->isVisible());

        // The last step: "next: " names the next lesson that can be done (no cloud
        // offers add-from here: the accounts lesson), then "done".
        rig.guide->go(static_cast<int>(basics.steps.size()) - 1);
        rig.clock.settle();
        QApplication::processEvents();
        EXPECT_FALSE(showsText(bar, QStringLiteral("skip this step")));
        EXPECT_TRUE(showsText(bar, QStringLiteral("done")));
        EXPECT_TRUE(showsText(bar, QStringLiteral("next: ") + QString::fromStdString(lessonTable()[2].title)));
        saveScreenshot(bar->grab().toImage(), "tutorial-bar-last-step" + suffix);
        childNamed<QAbstractButton>(bar, "tutorial-next")->click();
        rig.clock.settle();
        ASSERT_NE(rig.guide->lesson(), nullptr);
        EXPECT_EQ(rig.guide->lesson()->id, lessonTable()[2].id);

        rig.guide->close("closed");
        rig.guide->offer(lessonTable()[2]);
        rig.clock.settle();
        QApplication::processEvents();
        QWidget* offer = topLevelNamed("tutorial-cat-panel");
        ASSERT_NE(offer, nullptr);
        EXPECT_TRUE(showsText(offer, QStringLiteral("new: ") + QString::fromStdString(lessonTable()[2].title)));
        EXPECT_FALSE(childNamed<QWidget>(offer, "tutorial-dots")->isVisible());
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
