// The program's tutorial over a real model in a temporary home (offscreen), with a
// connected Google Drive store: the settings window's help pane lists the lessons that
// make sense and its "start" button starts one, whose cat panel and bar come up at
// its first step; the palette's list is the same.
#include "Tarveldrive/App/AppActions.h"
#include "Tarveldrive/App/ModelHost.h"
#include "Tarveldrive/App/QtPrompts.h"
#include "Tarveldrive/App/SettingsHost.h"
#include "Tarveldrive/App/TutorialHost.h"
#include "Tarveldrive/Desktop/Autostart/XdgAutostart.h"
#include "Tarveldrive/Desktop/Qt/QtDesktop.h"
#include "Tarveldrive/Screenshot.h"
#include "Store/Paths.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>

#include <cstdlib>

namespace tarvel::app {
namespace {

class TutorialHostTest : public testing::TempHome {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        TempHome::SetUp();
        {
            // A connected Google Drive: its store holds the account's row.
            const Paths paths = Paths::forAppGroup(Paths::bundleAppGroup());
            paths.createDirectories();
            MetadataStore store(paths.dbURL(CloudID::google));
            store.setAccount(Account("me@example.com", "root", std::nullopt, "meta", std::nullopt, false, std::nullopt, true));
        }
        qt = std::make_unique<QApplication>(argc, argv);
        actions = std::make_unique<AppActions>();
        host = std::make_unique<ModelHost>(ModelHost::Hooks{});
        loginItem = std::make_unique<XdgAutostart>("/usr/bin/tarveldrive", home() / "autostart");
        prompts = std::make_unique<QtPrompts>(*actions, QtPrompts::Hooks{});
        settings = std::make_unique<SettingsHost>(SettingsHost::Parts{
            host.get(), actions.get(), loginItem.get(), &desktop, prompts.get(), [] { return false; }});
        tutorial = std::make_unique<TutorialHost>(
            TutorialHost::Hooks{&host->model(), [] { return false; }, [this] { return settings->visibleOrMinimised(); }});
        tutorial->wireSettings(settings->context());
    }
    void TearDown() override {
        tutorial.reset();
        settings.reset();
        host.reset();
        prompts.reset();
        actions.reset();
        qt.reset();
        TempHome::TearDown();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            host->queue().drain();
            QApplication::processEvents();
        }
    }
    QWidget* topLevel(const char* name) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
        return nullptr;
    }

    int argc = 1;
    char name[5] = "test";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> qt;
    std::unique_ptr<AppActions> actions;
    QtDesktop desktop{QStringLiteral("true")};
    std::unique_ptr<ModelHost> host;
    std::unique_ptr<XdgAutostart> loginItem;
    std::unique_ptr<QtPrompts> prompts;
    std::unique_ptr<SettingsHost> settings;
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
