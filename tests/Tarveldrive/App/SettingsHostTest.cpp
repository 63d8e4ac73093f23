// The program's settings window over a real model in a temporary home (offscreen): one
// window, made at the pane asked for, reused after closing and switched to the pane a
// later open asks for (an unknown pane shows general); its context reaches the model's
// settings and this computer (the chunk cache's size, the log-in item's entry) and the
// program's side (the readiness guide); its clouds watch sees every field the rows
// show; a file count still reading on background outlives the host. Every pane it
// reaches is written to the screenshot folder.
#include "SettingsWindowHarness.h"
#include "Tarveldrive/Screenshot.h"

#include "support/Eventually.h"

#include <QLabel>
#include <gtest/gtest.h>


#include <fstream>

namespace tarvel::app {
namespace {

namespace fs = std::filesystem;

class SettingsHostTest : public SettingsWindowHarness {
protected:
    void SetUp() override {
        SettingsWindowHarness::SetUp();
        makeSettings();
    }
    std::string shown() const {
        return SettingsPanes::shownPane(settings->window()->panes().pane().get());
    }
};

TEST_F(SettingsHostTest, OneWindowShowsThePaneAskedForAndIsReusedAfterClosing) {
    EXPECT_FALSE(settings->visibleOrMinimised());
    settings->open("storage");
    views::SettingsWindow* window = settings->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(shown(), "storage");
    EXPECT_TRUE(settings->visibleOrMinimised());
    EXPECT_EQ(window->size(), QSize(views::SettingsWindow::contentWidth, views::SettingsWindow::contentHeight));

    window->close();
    EXPECT_FALSE(settings->visibleOrMinimised()) << "closing hides the one window";
    settings->open(std::nullopt);
    EXPECT_EQ(settings->window(), window) << "the same window comes back";
    EXPECT_EQ(shown(), "storage") << "no pane asked: as it was";
    EXPECT_TRUE(window->isVisible());

    struct Case {
        std::string asked, shows;
    } cases[] = {{"general", "general"}, {"uploads", "uploads"}, {"ai", "ai"},
                 {"about", "about"},     {"help", "help"},       {"no-such-pane", "general"}};
    for (const Case& c : cases) {
        settings->open(c.asked);
        settle();
        EXPECT_EQ(settings->window(), window);
        EXPECT_EQ(shown(), c.shows) << c.asked;
        window->finishSwitch();
        testing::saveScreenshot(*window, "program-settings-" + c.asked);
    }
}

TEST_F(SettingsHostTest, ShownWithoutFocusOnceAndOpenedLater) {
    settings->showWithoutFocus();
    views::SettingsWindow* window = settings->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(shown(), "general");
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    settings->showWithoutFocus();
    EXPECT_EQ(settings->window(), window) << "made once";
    settings->open("about");
    EXPECT_EQ(settings->window(), window);
    EXPECT_EQ(shown(), "about");
}

// "noFocus": the window made now comes up without taking the focus; shown again, it
// takes it. Without the setting the first showing takes it too.
TEST_F(SettingsHostTest, NoFocusKeepsANewWindowFromTakingTheFocus) {
    host->model().writableDefaults().set("noFocus", true);
    settings->open("storage");
    views::SettingsWindow* window = settings->window();
    ASSERT_NE(window, nullptr);
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(shown(), "storage");
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    settings->open(std::nullopt);
    EXPECT_FALSE(window->testAttribute(Qt::WA_ShowWithoutActivating)) << "shown again, it takes the focus";
}

TEST_F(SettingsHostTest, WithoutNoFocusTheNewWindowTakesTheFocus) {
    settings->open("general");
    ASSERT_NE(settings->window(), nullptr);
    EXPECT_FALSE(settings->window()->testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST_F(SettingsHostTest, ContextReachesTheModelAndThisComputer) {
    SettingsContext& c = settings->context();
    // Every known account has a row: the default Google Drive and Dropbox ones.
    const CloudsState clouds = c.clouds.clouds();
    EXPECT_EQ(clouds.connectedCount(), 0);
    EXPECT_GE(clouds.clouds.size(), 2u);

    // The drive card's failed turn-on opens the program's readiness guide.
    EXPECT_EQ(&c.program, static_cast<SettingsProgram*>(&program));
    EXPECT_EQ(&c.connects, &recordedConnects);
    ASSERT_TRUE(c.drive);
    EXPECT_FALSE(c.drive->updaterInstalling());
    c.drive->showGuide();
    EXPECT_EQ(program.calls, std::vector<std::string>{"showGuide"});
    EXPECT_EQ(c.drive->toolPath(), host->drive()->control.program().string());

    // The storage figures: the chunk caches of every cloud count; other files of the
    // library do not.
    auto figures = [&] {
        std::optional<DriveStats> got;
        c.services.loadStats([&](DriveStats stats) { got = stats; });
        EXPECT_TRUE(tarvel::testing::eventually([&] {
            settle();
            return got.has_value();
        }));
        return got.value_or(DriveStats{-1, -1, -1});
    };
    const DriveStats before = figures();
    const fs::path chunks = host->model().paths().chunksDir(CloudID::google);
    fs::create_directories(chunks / "a");
    std::ofstream(chunks / "a" / "c1") << std::string(1000, 'x');
    fs::create_directories(host->model().paths().chunksDir(CloudID::dropbox));
    std::ofstream(host->model().paths().chunksDir(CloudID::dropbox) / "c2") << std::string(24, 'y');
    std::ofstream(host->model().paths().chunksRoot().parent_path() / "other") << std::string(500, 'z');
    EXPECT_EQ(figures().cache, before.cache + 1024);

    EXPECT_FALSE(c.loginItem->enabled());
    c.loginItem->setEnabled(true);
    EXPECT_TRUE(fs::exists(home() / "autostart" / "tarveldrive.desktop"));
    EXPECT_FALSE(c.drive->mountedNow());
    EXPECT_FALSE(c.clouds.checklistDone());
    // Set up through the onboarding counts as done, unless sent to set up here since.
    Defaults& defaults = host->model().writableDefaults();
    defaults.set("onboarded", true);
    EXPECT_TRUE(c.clouds.checklistDone());
    defaults.set("setupInSettings", true);
    EXPECT_FALSE(c.clouds.checklistDone());
    c.clouds.markChecklistDone();
    EXPECT_TRUE(c.clouds.checklistDone());
    EXPECT_EQ(c.updates, nullptr) << "updates come from the package manager";
}

// The rows follow every field of a cloud they show: a change of any one tells the
// panes to draw again, and the watch stops when dropped.
TEST_F(SettingsHostTest, TheCloudsWatchSeesEachFieldTheRowsShow) {
    std::shared_ptr<Cloud> cloud = host->model().clouds.get().at(0);
    int changes = 0;
    Subscription watch = settings->context().clouds.watchClouds([&] { ++changes; });
    struct Case {
        const char* field;
        std::function<void()> change;
    } cases[] = {
        {"name", [&] { cloud->name.set("renamed"); }},
        {"email", [&] { cloud->email.set(std::string("new@example.com")); }},
        {"connected", [&] { cloud->connected.set(!cloud->connected.get()); }},
        {"signed out", [&] { cloud->signedOut.set(!cloud->signedOut.get()); }},
        {"key change", [&] { cloud->keyChange.set(KeyChange{"ssh-ed25519 AAAA", "ssh-ed25519 BBBB"}); }},
        {"store damage", [&] { cloud->storeDamage.set(StoreStatus{"damaged", "database disk image is malformed"}); }},
    };
    for (const Case& c : cases) {
        const int before = changes;
        c.change();
        settle();
        EXPECT_GT(changes, before) << c.field << " changed unseen";
    }
    watch.cancel();
    const int before = changes;
    cloud->name.set("again");
    settle();
    EXPECT_EQ(changes, before) << "a dropped watch still calls";
}

// A settings file the drive can't read lists no cloud: the general pane says so first,
// naming the file, the copy kept aside and what to do, as soon as the damage is seen.
TEST_F(SettingsHostTest, ADamagedSettingsFileIsSaidFirstInTheGeneralPane) {
    AppModel& model = host->model();
    SettingsClouds& clouds = settings->context().clouds;
    EXPECT_FALSE(clouds.clouds().settingsDamage);
    int changes = 0;
    Subscription watch = clouds.watchClouds([&changes] { ++changes; });
    const fs::path file = model.settings().defaults().file();
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{\"clouds\": [";
    bool read = false;
    start(model.refreshDamage(), [&read](std::exception_ptr) { read = true; });
    ASSERT_TRUE(tarvel::testing::eventually([&] {
        settle();
        return read;
    }));
    ASSERT_TRUE(model.settingsDamage.get());
    ASSERT_TRUE(model.settingsDamage.get()->keptAs);
    EXPECT_GT(changes, 0) << "the window hears of it";
    const std::optional<SettingsFileDamage> damage = clouds.clouds().settingsDamage;
    ASSERT_TRUE(damage);
    EXPECT_EQ(damage->title, "the settings file is damaged");
    for (const std::string& part : {file.string(), model.settingsDamage.get()->keptAs->string(),
                                    std::string("sign in to your clouds again")})
        EXPECT_NE(damage->text.find(part), std::string::npos) << part << " in " << damage->text;

    settings->open("general");
    settle();
    views::SettingsWindow* window = settings->window();
    ASSERT_NE(window, nullptr);
    window->finishSwitch();
    QWidget* card = window->paneWidget()->findChild<QWidget*>("settings-damage");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisibleTo(window));
    QStringList shown;
    for (QLabel* l : card->findChildren<QLabel*>()) shown << l->text();
    EXPECT_TRUE(shown.join(" ").contains(QString::fromStdString(model.settingsDamage.get()->keptAs->string())))
        << shown.join(" | ").toStdString();
    testing::saveScreenshot(*window, "program-settings-damaged-settings");

    // Mended: the card goes.
    std::ofstream(file, std::ios::trunc) << "{}";
    read = false;
    start(model.refreshDamage(), [&read](std::exception_ptr) { read = true; });
    ASSERT_TRUE(tarvel::testing::eventually([&] {
        settle();
        return read && !window->paneWidget()->findChild<QWidget*>("settings-damage");
    }));
    EXPECT_FALSE(clouds.clouds().settingsDamage);
}

TEST_F(SettingsHostTest, AFileCountStillReadingOnBackgroundOutlivesTheHost) {
    settings->open("general");
    // The general pane hands a copy of the reader to a background task, which may run
    // after the window's host is gone (at the quit).
    const std::function<FileCounts()> counts = settings->context().clouds.fileCounter();
    settings.reset();
    const FileCounts read = counts();
    EXPECT_EQ(read.total, 0);
}

}  // namespace
}  // namespace tarvel::app
