// The program's tutorial over a real model in a temporary home (offscreen), with a
// connected Google Drive store: the settings window's help pane lists the lessons that
// make sense and its "start" button starts one, whose cat panel and bar come up at
// its first step; the palette's list is the same.
#include "SettingsWindowHarness.h"
#include "Tarveldrive/App/TutorialHost.h"
#include "Tarveldrive/Screenshot.h"
#include "Store/Paths.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

namespace tarvel::app {
namespace {

class TutorialHostTest : public SettingsWindowHarness {
protected:
    void SetUp() override {
        SettingsWindowHarness::SetUp();
        {
            // A connected Google Drive: its store holds the account's row.
            const Paths paths = Paths::forAppGroup(Paths::bundleAppGroup());
            paths.createDirectories();
            MetadataStore store(paths.dbURL(CloudID::google));
            store.setAccount(Account("me@example.com", "root", std::nullopt, "meta", std::nullopt, false, std::nullopt, true));
        }
        makeSettings();
        side = std::make_unique<Side>(*this);
        tutorial = std::make_unique<TutorialHost>(host->model(), *side, sounds);
        program.tutorial = tutorial.get();
    }
    void beforeSettingsGo() override {
        program.tutorial = nullptr;
        tutorial.reset();
    }

    // The program's side: no onboarding or palette open; the settings window as it is.
    struct Side final : TutorialProgram {
        TutorialHostTest& test;
        explicit Side(TutorialHostTest& t) : test(t) {}
        bool onboardingOpen() override { return false; }
        bool settingsShown() override { return test.settings->visibleOrMinimised(); }
        bool paletteShown() override { return false; }
        Desktop& desktop() override { return test.desktop; }
    };
    std::unique_ptr<Side> side;
    std::unique_ptr<TutorialHost> tutorial;
};

TEST_F(TutorialHostTest, TheHelpPanesStartButtonStartsTheLesson) {
    ASSERT_EQ(tutorial->lessons().size(), 2u) << "no add-from without its keys: basics and accounts";
    EXPECT_EQ(tutorial->lessons()[0], (LessonOffer{"basics", "show me around", "add a file, then find it in your file manager. one minute."}));
    EXPECT_EQ(tutorial->lessons()[1].id, "accounts");

    settings->open("help");
    settle();
    std::vector<QAbstractButton*> starts;
    for (QAbstractButton* b : settings->window()->findChildren<QAbstractButton*>())
        if (b->text() == QStringLiteral("start") && b->isVisible()) starts.push_back(b);
    ASSERT_EQ(starts.size(), 2u);
    testing::saveScreenshot(*settings->window(), "program-settings-help-lessons");

    starts[1]->click();  // "add another account"
    settle();
    ASSERT_NE(tutorial->guide().lesson(), nullptr);
    EXPECT_EQ(tutorial->guide().lesson()->id, "accounts");
    EXPECT_EQ(tutorial->guide().step()->id, "add") << "the settings window is open: its step is passed over";
    // The guide's events reach the program's analytics, its sounds the sound player.
    EXPECT_NE(std::find(program.events.begin(), program.events.end(), "lesson_step"), program.events.end());
    tutorial->guide().playSound("step", "m4a");
    EXPECT_EQ(sounds.played, std::vector<std::string>{"step"});

    starts[0]->click();
    settle();
    ASSERT_NE(tutorial->guide().lesson(), nullptr);
    EXPECT_EQ(tutorial->guide().lesson()->id, "basics");
    EXPECT_EQ(tutorial->guide().step()->id, "drop");
    QWidget* cat = topLevel("tutorial-cat-panel");
    QWidget* bar = topLevel("tutorial-bar");
    ASSERT_NE(cat, nullptr);
    ASSERT_NE(bar, nullptr);
    testing::saveScreenshot(*cat, "program-lesson-basics-drop-cat");
    testing::saveScreenshot(*bar, "program-lesson-basics-drop-bar");
}

}  // namespace
}  // namespace tarvel::app
