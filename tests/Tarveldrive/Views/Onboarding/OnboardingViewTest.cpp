// The onboarding window's pages, offscreen at 1440 × 900: every page in both
// appearances, the arrow keys through the flow (a fifth right arrow is passed on),
// Escape closing, and page 5's two forms.
#include "Tarveldrive/Views/Onboarding/OnboardingView.h"

#include "Tarveldrive/Views/Decor/DriftingCloud.h"
#include "Tarveldrive/Views/Decor/Petals.h"

#include "../Gallery.h"
#include "../../Model/Onboarding/FlowFakes.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QLabel>
#include <gtest/gtest.h>

#include <vector>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;
using namespace tarvel::app::views;
using Step = OnboardingFlow::Step;

struct ViewRig : onboarding::FakeFlowSide {
    OnboardingFlow flow;
    explicit ViewRig(Step first = Step::drive, bool replay = false) : flow(*this, *this, first, false) {
        isOnboarded = replay;
        connected = {{"Work", "me@work.example"}, {"nas", std::nullopt}};
    }
};

// Reduce motion switched on (or off) for as long as it lives.
struct ReduceMotionPrefs : A11yPrefs {
    bool on;
    explicit ReduceMotionPrefs(bool reduce) : on(reduce) { Theme::shared().setA11yPrefs(this); }
    ~ReduceMotionPrefs() override { Theme::shared().setA11yPrefs(nullptr); }
    bool reduceMotion() const override { return on; }
};

bool press(QWidget& w, int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    event.ignore();
    QCoreApplication::sendEvent(&w, &event);
    return event.isAccepted();
}

bool hasButton(QWidget& w, const QString& text) {
    for (auto* b : w.findChildren<QAbstractButton*>())
        if (b->text() == text) return true;
    return false;
}

TEST(OnboardingView, EveryPageInBothAppearances) {
    // Each page is drawn in its appearance's paper, and no two pages look alike.
    std::vector<QImage> light;
    auto check = [&](const QImage& image, Appearance appearance) {
        const bool dark = image.pixelColor(2, 2).lightness() < 128;
        EXPECT_EQ(dark, appearance == Appearance::night);
        if (appearance == Appearance::light) light.push_back(image);
    };
    for (int page = 0; page < 5; ++page) {
        ViewRig rig(*OnboardingFlow::stepOf(page));
        renderBothAppearances("onboarding-page-" + std::to_string(page + 1), [&] {
            auto* v = new OnboardingView(rig.flow);
            v->setReveal(false);
            v->setFixedSize(1440, 900);
            return v;
        }, check);
    }
    ViewRig replay(Step::signIn, true);
    renderBothAppearances("onboarding-page-5-replay", [&] {
        auto* v = new OnboardingView(replay.flow);
        v->setReveal(false);
        v->setFixedSize(1440, 900);
        return v;
    }, check);
    ASSERT_EQ(light.size(), 6u);
    for (size_t i = 0; i < light.size(); ++i)
        for (size_t j = 0; j < i; ++j) EXPECT_NE(light[i], light[j]) << "pages " << j << " and " << i;
}

TEST(OnboardingView, EveryPagesTextsShowWhole) {
    for (int page = 0; page < 5; ++page) {
        SCOPED_TRACE(page + 1);
        ViewRig rig(*OnboardingFlow::stepOf(page));
        OnboardingView view(rig.flow);
        view.setReveal(false);
        view.setFixedSize(1440, 900);
        view.show();
        QApplication::processEvents();
        for (QLabel* label : view.findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty() || !label->wordWrap()) continue;
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "every line of it shows";
        }
    }
}

TEST(OnboardingView, ANewPageFadesInRisingAndOnlyFadesUnderReduceMotion) {
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce);
        ReduceMotionPrefs prefs(reduce);
        ViewRig rig;
        OnboardingView view(rig.flow);
        view.setFixedSize(1440, 900);
        view.show();
        QApplication::processEvents();
        EXPECT_EQ(view.entrance(), nullptr) << "the first page is there at once";
        press(view, Qt::Key_Right);
        QApplication::processEvents();
        QPropertyAnimation* entrance = view.entrance();
        ASSERT_NE(entrance, nullptr);
        EXPECT_EQ(entrance->duration(), reduce ? 120 : 320);
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(view.card()->graphicsEffect());
        ASSERT_NE(fade, nullptr);
        EXPECT_LT(fade->opacity(), 0.5);
        QWidget* card = view.card();
        const int start = card->y();
        // Both animations run to their end together.
        for (auto* a : card->findChildren<QPropertyAnimation*>()) a->setCurrentTime(a->duration());
        QApplication::processEvents();
        EXPECT_EQ(view.entrance(), nullptr);
        EXPECT_EQ(card->graphicsEffect(), nullptr) << "once in, it draws without the effect";
        EXPECT_EQ(start - card->y(), reduce ? 0 : OnboardingView::kRise) << "it rises into place";
    }
}

TEST(OnboardingView, TheBackdropHasItsCloudsAndPetalsBehindThePage) {
    ViewRig rig;
    OnboardingView view(rig.flow);
    view.setFixedSize(1440, 900);
    view.show();
    QApplication::processEvents();
    // The decor classes carry no meta-object of their own: found by their C++ type.
    std::vector<DriftingCloud*> clouds;
    std::vector<Petals*> petals;
    for (QObject* child : view.children()) {
        if (auto* c = dynamic_cast<DriftingCloud*>(child)) clouds.push_back(c);
        if (auto* p = dynamic_cast<Petals*>(child)) petals.push_back(p);
    }
    ASSERT_EQ(clouds.size(), 2u);
    EXPECT_LT(clouds[0]->x(), 0) << "the first cloud leans off the left edge";
    EXPECT_GT(clouds[1]->geometry().right(), 1440 - 20);
    ASSERT_EQ(petals.size(), 1u);
    EXPECT_EQ(petals[0]->geometry(), view.rect());
    EXPECT_TRUE(petals[0]->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Everything of the page stands in front of the decor.
    const QObjectList& children = view.children();
    EXPECT_LT(children.indexOf(petals[0]), children.indexOf(view.card()));
    for (auto* c : clouds) EXPECT_LT(children.indexOf(c), children.indexOf(view.card()));
}

TEST(OnboardingView, ArrowsMoveThroughTheFlowAndEscapeCloses) {
    ViewRig rig;
    OnboardingView view(rig.flow);
    EXPECT_FALSE(press(view, Qt::Key_Left)) << "nothing before page 1: passed on";
    EXPECT_FALSE(hasButton(view, "back"));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(press(view, Qt::Key_Right));
    EXPECT_FALSE(press(view, Qt::Key_Right));
    EXPECT_EQ(rig.flow.step(), Step::signIn);
    QCoreApplication::processEvents();
    EXPECT_FALSE(hasButton(view, "next"));
    EXPECT_TRUE(hasButton(view, "set up in settings"));
    EXPECT_EQ(rig.events.size(), 4u);
    EXPECT_TRUE(press(view, Qt::Key_Escape));
    EXPECT_EQ(rig.closes, 1);
}

TEST(OnboardingView, AReplayWithConnectedCloudsOffersDone) {
    ViewRig rig(Step::signIn, true);
    OnboardingView view(rig.flow);
    EXPECT_TRUE(hasButton(view, "done"));
    bool listed = false;
    for (auto* l : view.findChildren<QLabel*>()) listed |= l->text() == "connected: me@work.example, nas";
    EXPECT_TRUE(listed);
}

// The theme button flips the appearance as it is when clicked, also after the
// settings window switched it, and its sun and moon follow.
TEST(OnboardingView, TheThemeButtonFlipsTheAppearanceAsItIsNowAfterASettingsChange) {
    Theme::shared().apply(AppearanceChoice::light);
    ViewRig rig;
    // The program's theme setting applies what it stores.
    struct Applying : onboarding::FakeFlowSide {
        void setTheme(const std::string& value) override {
            FakeFlowSide::setTheme(value);
            Theme::shared().apply(ThemeSetting::choiceFor(value));
        }
    } side;
    const std::vector<std::string>& stored = side.themesStored;
    OnboardingFlow flow(side, side, Step::drive, false);
    OnboardingView view(flow);
    auto themeButton = [&]() -> QAbstractButton* {
        QCoreApplication::processEvents();
        for (auto* b : view.findChildren<QAbstractButton*>())
            if (b->isVisibleTo(&view))
                if (b->toolTip() == "dark mode" || b->toolTip() == "light mode") return b;
        return nullptr;
    };
    ASSERT_TRUE(themeButton());
    EXPECT_EQ(themeButton()->toolTip(), "dark mode");

    // The settings window switches to night: the button now offers light.
    Theme::shared().apply(AppearanceChoice::night);
    ASSERT_TRUE(themeButton());
    EXPECT_EQ(themeButton()->toolTip(), "light mode");
    themeButton()->click();
    EXPECT_EQ(stored, std::vector<std::string>{"light"});
    EXPECT_EQ(Theme::shared().appearance(), Appearance::light);
    themeButton()->click();
    EXPECT_EQ(stored, (std::vector<std::string>{"light", "night"}));
    EXPECT_EQ(Theme::shared().appearance(), Appearance::night);
    Theme::shared().apply(AppearanceChoice::light);
}

}  // namespace
}  // namespace tarvel::testing
