// The settings window offscreen: its size, its panes with 0, 1 and 3 clouds in both
// appearances (each written to the screenshot folder), panes rebuilt on every visit,
// and the controls' effects on the settings.
#include "SettingsFixture.h"

#include "Platform/Notices.h"
#include "Tarveldrive/Screenshot.h"
#include "Tarveldrive/Views/Settings/CatDemoSheet.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

namespace tarvel::app {
namespace {

using testing::SettingsFixture;
using views::SettingsWindow;

QStringList texts(QWidget* root) {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root)) out << l->text();
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(root)) out << b->text();
    return out;
}

bool shows(QWidget* root, const QString& text) {
    for (const QString& t : texts(root))
        if (t.contains(text)) return true;
    return false;
}

TEST(SettingsWindowTest, EveryPaneInBothAppearancesWithNoneOneAndThreeClouds) {
    for (int n : {0, 1, 3}) {
        SettingsFixture f(n);
        for (auto choice : {AppearanceChoice::light, AppearanceChoice::night}) {
            views::Theme::shared().apply(choice);
            SettingsWindow window(f.context, "general");
            window.setAttribute(Qt::WA_DontShowOnScreen);
            window.show();
            for (const SettingsPaneEntry& entry : SettingsPanes::table()) {
                window.panes().select(entry.id);
                f.settle();
                EXPECT_EQ(window.size(), QSize(720, 500));
                const std::string name = "settings-" + entry.id + "-" + std::to_string(n) + "clouds-" +
                                         (choice == AppearanceChoice::night ? "night" : "light");
                EXPECT_FALSE(tarvel::testing::saveScreenshot(window, name).empty()) << name;
            }
        }
        views::Theme::shared().apply(AppearanceChoice::light);
    }
}

TEST(SettingsWindowTest, TheGeneralPaneFollowsSetUp) {
    {
        SettingsFixture f(0);
        SettingsWindow window(f.context, "general");
        f.settle();
        QWidget* pane = window.paneWidget();
        EXPECT_NE(pane->findChild<QWidget*>("setup-checklist"), nullptr);
        EXPECT_EQ(pane->findChild<QWidget*>("drive-card"), nullptr);
        EXPECT_EQ(pane->findChild<QWidget*>("encryption-card"), nullptr);
        EXPECT_TRUE(shows(pane, "0 of 3 done"));
        EXPECT_TRUE(shows(pane, "any server you can reach with ssh"));
    }
    SettingsFixture f(3);
    SettingsWindow window(f.context, "general");
    f.settle();
    QWidget* pane = window.paneWidget();
    EXPECT_EQ(pane->findChild<QWidget*>("setup-checklist"), nullptr);
    EXPECT_NE(pane->findChild<QWidget*>("drive-card"), nullptr);
    EXPECT_NE(pane->findChild<QWidget*>("encryption-card"), nullptr);
    EXPECT_TRUE(shows(pane, "all 12 files locked."));
    EXPECT_TRUE(shows(pane, "ann@example.com · default for drops"));
    EXPECT_TRUE(shows(pane, "off · this computer needs your ok once."));
}

TEST(SettingsWindowTest, PanesStartAfreshOnEveryVisitAndUnknownIdsShowGeneral) {
    SettingsFixture f(1);
    SettingsWindow window(f.context, "nowhere");
    f.settle();
    EXPECT_EQ(window.paneWidget()->objectName(), "pane-view-general");

    window.panes().select("ai");
    f.settle();
    auto* copy = window.paneWidget()->findChild<QAbstractButton*>("copy-codex");
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(copy->text(), "copied");
    EXPECT_EQ(f.copied, std::vector<std::string>{"codex mcp add tarveldrive -- '/usr/lib/tarveldrive/tarveldrive-mcp'"});
    auto* claude = window.paneWidget()->findChild<QAbstractButton*>("mcp-claude desktop");
    ASSERT_NE(claude, nullptr);
    EXPECT_EQ(claude->text(), "connected");
    EXPECT_FALSE(claude->isEnabled());

    window.panes().select("help");
    window.panes().select("ai");
    f.settle();
    copy = window.paneWidget()->findChild<QAbstractButton*>("copy-codex");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), "copy") << "the copied mark goes with the old pane";

    // A request from outside switches the window and is cleared.
    SettingsNav::shared().requested.set("storage");
    f.settle();
    EXPECT_EQ(window.paneWidget()->objectName(), "pane-view-storage");
    EXPECT_EQ(SettingsNav::shared().requested.get(), std::nullopt);
}

TEST(SettingsWindowTest, TheStoragePaneWritesTheLimitAndClearsTheCaches) {
    SettingsFixture f(1);
    SettingsWindow window(f.context, "storage");
    f.settle();
    auto* slider = window.paneWidget()->findChild<QSlider*>("cache-slider");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->value(), 10);
    slider->setValue(11);
    EXPECT_EQ(f.settings.cacheCapBytes(), 11'000'000'000);
    EXPECT_EQ(f.notices.posts, std::vector<std::string>{Notices::kSignal});
    EXPECT_TRUE(shows(window.paneWidget(), "1.23 GB in use"));
    auto* clear = window.paneWidget()->findChild<QAbstractButton*>("clear-cache");
    ASSERT_NE(clear, nullptr);
    clear->click();
    f.settle();
    EXPECT_EQ(f.notices.posts.back(), Notices::kClearCache);
}

TEST(SettingsWindowTest, TheAgentsInstallButtonsWriteTheirConfigurationOrSayWhyNot) {
    SettingsFixture f(1);
    const std::filesystem::path home = f.dir.path() / "home";
    std::filesystem::create_directories(home / ".config/Claude");  // Cursor was never opened
    f.side.agentsHome = home;
    SettingsWindow window(f.context, "ai");
    f.settle();
    auto* claude = window.paneWidget()->findChild<QAbstractButton*>("mcp-claude desktop");
    auto* cursor = window.paneWidget()->findChild<QAbstractButton*>("mcp-cursor");
    ASSERT_TRUE(claude && cursor);
    EXPECT_EQ(claude->text(), "connect");
    claude->click();
    EXPECT_EQ(claude->text(), "connected");
    EXPECT_FALSE(claude->isEnabled());
    EXPECT_TRUE(MCPInstaller::isInstalled(MCPInstaller::Target::claudeDesktop, home));

    cursor->click();
    EXPECT_EQ(cursor->text(), "connect");
    EXPECT_TRUE(cursor->isEnabled());
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(f.alerts[0], "couldn't connect cursor: " + (home / ".cursor").string() +
                               " doesn't exist; open Claude or Cursor once, then try again.");

    // The next visit reads the configurations again.
    window.panes().select("help");
    window.panes().select("ai");
    f.settle();
    claude = window.paneWidget()->findChild<QAbstractButton*>("mcp-claude desktop");
    EXPECT_EQ(claude->text(), "connected");
}

TEST(SettingsWindowTest, TheCatDemoSheetsKeys) {
    SettingsFixture f(1);
    SettingsWindow window(f.context, "general");
    window.show();
    for (const bool escape : {true, false}) {
        std::vector<std::string> log;
        views::CatDemoSheet sheet(testing::recordingDemoHooks(log), &window);
        EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
        sheet.show();
        sheet.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        tarvel::testing::saveScreenshot(sheet, "settings-cat-demo");
        QTest::keyClick(&sheet, escape ? Qt::Key_Escape : Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(log, escape ? testing::kSkipped : testing::kToured);
        EXPECT_FALSE(sheet.isVisible());
    }
}

}  // namespace
}  // namespace tarvel::app

namespace tarvel::app {
namespace {

QAbstractButton* buttonNamed(QWidget* root, const QString& text) {
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->text() == text && b->isVisibleTo(root)) return b;
    return nullptr;
}

// The one button of the row whose title starts with `title`.
QAbstractButton* rowButton(QWidget* root, const QString& title) {
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (!l->text().startsWith(title)) continue;
        for (QWidget* row = l->parentWidget(); row && row != root; row = row->parentWidget())
            if (auto buttons = row->findChildren<QAbstractButton*>(); buttons.size() == 1) return buttons.front();
    }
    return nullptr;
}

// What only the program can do is asked of it: the tour, a lesson, the theme and the
// search key, each from its control.
TEST(SettingsWindowTest, TheControlsReachTheProgram) {
    SettingsFixture f(1);
    SettingsWindow window(f.context, "help");
    f.settle();
    QAbstractButton* replay = buttonNamed(window.paneWidget(), "replay");
    ASSERT_NE(replay, nullptr);
    replay->click();
    QAbstractButton* start = buttonNamed(window.paneWidget(), "start");
    ASSERT_NE(start, nullptr);
    start->click();

    window.panes().select("general");
    f.settle();
    auto* night = window.paneWidget()->findChild<QAbstractButton*>("theme-night");
    ASSERT_NE(night, nullptr);
    EXPECT_FALSE(night->isChecked());
    night->click();
    QAbstractButton* searchKey = rowButton(window.paneWidget(), "also open with");
    ASSERT_NE(searchKey, nullptr);
    searchKey->click();
    searchKey->click();
    EXPECT_EQ(f.program.calls, (std::vector<std::string>{"replayTour", "lesson basics", "theme night",
                                                        "searchHotkey on", "searchHotkey off"}));
    EXPECT_EQ(f.events.front().first, "feature_used");

    window.panes().select("help");
    window.panes().select("general");
    f.settle();
    night = window.paneWidget()->findChild<QAbstractButton*>("theme-night");
    ASSERT_NE(night, nullptr);
    EXPECT_TRUE(night->isChecked()) << "the picker reads the theme from the program";
}

}  // namespace
}  // namespace tarvel::app
