#include "ModelFixture.h"

#include "Platform/Notices.h"

#include <cerrno>
#include <system_error>

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;

namespace {

Item folder(const std::string& id, std::optional<std::string> parent, const std::string& name) {
    return Item(id, std::move(parent), name, std::nullopt, true, 0, std::nullopt, std::nullopt, std::nullopt,
                std::nullopt, false, false, std::nullopt, std::nullopt);
}

}  // namespace

TEST_F(ModelTest, EveryKnownAccountHasAnEntryAndOnlyStoresWithARowAreConnected) {
    connect(CloudID::dropbox);
    AppModel& m = build();
    ASSERT_GE(m.clouds->size(), 2u);
    EXPECT_EQ(m.clouds->front()->id(), CloudID::google);
    EXPECT_FALSE(entry(CloudID::google)->connected.get());
    EXPECT_TRUE(entry(CloudID::dropbox)->connected.get());
    // Nothing connected to google: the default cloud falls to the first connected
    // one.
    EXPECT_EQ(m.defaultConnectedCloud(), entry(CloudID::dropbox));
}

TEST_F(ModelTest, WithNoAccountConnectedTheDefaultEntryStillAnswers) {
    AppModel& m = build();
    ASSERT_NE(m.defaultConnectedCloud(), nullptr);
    EXPECT_EQ(m.defaultConnectedCloud()->id(), CloudID::google);
    EXPECT_FALSE(m.defaultConnectedCloud()->connected.get());
}

TEST_F(ModelTest, ItemIdsFindTheirCloudByPrefixAndByStore) {
    const CloudID second(CloudProvider::google, "3f09a7c1");
    settings->add(second, "work");
    connect(CloudID::google, "root-a");
    auto secondStore = connect(second, "root-b");
    secondStore->upsert({folder("only-in-b", "root-b", "Docs")}, true);
    connect(CloudID::dropbox);
    AppModel& m = build();

    EXPECT_EQ(m.cloudForItem("only-in-b")->id(), second);
    EXPECT_EQ(m.cloudForItem("root-b")->id(),
              second);  // the account's root counts as held
    EXPECT_EQ(m.cloudForItem("nowhere")->id(), CloudID::google);
    for (const char* id : {"id:abc", "dbx-root:1", "/.td-new-ABC"})
        EXPECT_EQ(m.cloudForItem(id)->id(), CloudID::dropbox) << id;
    // No SFTP server is known: the default connected cloud answers.
    EXPECT_EQ(m.cloudForItem("sftp-root:x"), m.defaultConnectedCloud());
    EXPECT_TRUE(entry(second)->holdsItem("only-in-b"));
    EXPECT_FALSE(entry(CloudID::google)->holdsItem("only-in-b"));
}

TEST_F(ModelTest, ItemPathsWalkToTheRootAndStopAtACycle) {
    auto store = connect(CloudID::google, "root");
    store->upsert({folder("a", "root", "A"), folder("b", "a", "B"), folder("orphan", "gone", "O")}, true);
    // A cycle the tree should never hold: x -> y -> x.
    store->upsert({folder("x", "y", "X"), folder("y", "x", "Y")}, true);
    AppModel& m = build();
    Cloud& c = *entry(CloudID::google);
    EXPECT_EQ(m.itemPath(c, "b"), "A/B");
    EXPECT_EQ(m.itemPath(c, "root"), "");
    EXPECT_EQ(m.itemPath(c, std::nullopt), "");
    EXPECT_EQ(m.itemPath(c, "missing"), "");
    EXPECT_EQ(m.itemPath(c, "orphan"),
              "O");  // its parent is unknown: the walk stops there
    EXPECT_THROW(m.itemPath(c, "x"), std::runtime_error);
    EXPECT_EQ(m.localPath(c, "missing"), m.cloudFolder(c));
    EXPECT_EQ(m.localPath(c, "b"), m.cloudFolder(c) / "A/B");
}

TEST_F(ModelTest, AShownNameOfTwoDotsNeverLeadsOutOfTheCloudFolder) {
    auto store = connect(CloudID::google, "root");
    Item up = folder("up", "root", "x");
    up.shownAs = "..";
    store->upsert({up, folder("below", "up", "inner")}, true);
    AppModel& m = build();
    Cloud& c = *entry(CloudID::google);
    for (const char* id : {"up", "below"}) {
        try {
            m.localPath(c, id);
            ADD_FAILURE() << id << " was answered";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ENOENT);
        }
    }
}

TEST_F(ModelTest, SyncPauseWritesAndSignalsEveryTimeButNotifiesOnlyOnChange) {
    AppModel& m = build();
    int heard = 0;
    Subscription s = m.syncPausedValue.observe([&](const bool&) { ++heard; });
    m.setSyncPaused(true);
    m.setSyncPaused(true);
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(settings->syncPaused());
    EXPECT_EQ(std::count(notify.posts.begin(), notify.posts.end(), std::string(Settings::changedNotification)), 2);
    m.setDefaultCloud(CloudID::dropbox);
    EXPECT_EQ(settings->defaultCloud(), CloudID::dropbox);
}

TEST_F(ModelTest, AModelWithoutItsProgramOrItsDriveIsRefused) {
    for (const bool withProgram : {false, true}) {
        AppModelParts parts = services();
        parts.program = withProgram ? static_cast<ModelProgram*>(this) : nullptr;
        parts.drive = withProgram ? nullptr : static_cast<ModelDrive*>(this);
        EXPECT_THROW({ AppModel refused(std::move(parts)); }, std::invalid_argument) << withProgram;
    }
}

TEST_F(ModelTest, OnboardingCompletesOnce) {
    AppModel& m = build();
    m.setOnboarded(true);
    m.setOnboarded(true);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().first, "onboarding_completed");
    EXPECT_EQ(loginItems, 1) << "the program starts at log-in from then on";
    EXPECT_TRUE(Defaults(dir.path() / "config").boolean("onboarded"));
}

TEST_F(ModelTest, ARefusedLogInItemStillCompletesOnboarding) {
    loginItemAnswer = [] { throw std::runtime_error("autostart folder not writable"); };
    AppModel& m = build();
    m.setOnboarded(true);
    EXPECT_EQ(loginItems, 1);
    EXPECT_TRUE(m.onboarded());
}

TEST_F(ModelTest, ThePopoverShowsOnceForGood) {
    build().showPopoverOnce();
    model->showPopoverOnce();
    EXPECT_EQ(popovers, 1);
    model.reset();
    build().showPopoverOnce();
    EXPECT_EQ(popovers, 1) << "remembered across launches";
}

TEST_F(ModelTest, StartStartsTheUpdaterOnceAndNotesWhetherItRuns) {
    for (const bool fails : {false, true}) {
        model.reset();
        updaterStarts = 0;
        updaterAnswer = [fails] {
            if (fails) throw std::runtime_error("no feed");
        };
        AppModel& m = build();
        m.start();
        clock.settle();
        EXPECT_EQ(updaterStarts, 1) << fails;
        EXPECT_EQ(m.updaterStarted.get(), !fails);
    }
}

TEST_F(ModelTest, StartBeforeOnboardingWatchesEverythingButRunsNoJobsAndMountsAReadyCloud) {
    connect(CloudID::google);
    AppModel& m = build();
    m.start();
    clock.settle();
    EXPECT_FALSE(m.jobsRunning());
    EXPECT_EQ(notify.observers.size(), 3u);
    EXPECT_EQ(mountCalls, 1);
    network.report(NetworkPath{false, false, false});
    clock.settle();
    EXPECT_TRUE(m.offline.get());
    m.startJobs();
    m.startJobs();
    clock.settle();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), std::make_pair(int64_t(0), std::string("quotas"))), 1);
}

TEST_F(ModelTest, StartWithNothingConnectedOrNothingReadyMountsNothing) {
    {
        build().start();
        clock.settle();
        EXPECT_EQ(mountCalls, 0);
    }
    model.reset();
    // Connected, but the choice was made elsewhere and no key file is here yet.
    connect(CloudID::google, "root", true, std::nullopt);
    defaults.set("setupInSettings", true);
    build().start();
    clock.settle();
    EXPECT_EQ(mountCalls, 0);
}

TEST_F(ModelTest, AccountRefreshFallsBackToTheRowAndMarksMissingTokens) {
    connect(CloudID::google);
    connect(CloudID::dropbox);
    account(CloudID::google).mail = "token@example.com";
    account(CloudID::dropbox).signedIn = false;
    AppModel& m = build();
    start(m.refreshAccounts());
    clock.settle();
    EXPECT_EQ(entry(CloudID::google)->email.get(), "token@example.com");
    EXPECT_EQ(entry(CloudID::dropbox)->email.get(), "me@example.com");
    EXPECT_TRUE(entry(CloudID::dropbox)->signedOut.get());
    EXPECT_EQ(m.badge(), BadgeState::error);
}
