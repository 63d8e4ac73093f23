#include "ModelFixture.h"

#include "CloudAccess/DriveError.h"

using namespace std::chrono_literals;
using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;

namespace {

void run(FakeClock& clock, Task<void> task) {
    bool done = false;
    start(std::move(task), [&](std::exception_ptr) { done = true; });
    clock.settle();
    ASSERT_TRUE(done);
}

}  // namespace

TEST_F(ModelTest, QuotaRefreshGuardOfflineAndSignedOutAnswers) {
    connect(CloudID::google);
    connect(CloudID::dropbox);
    account(CloudID::google).aboutAnswer = [] { return DriveAbout{"other@example.com", 1000, 10}; };
    bool dropboxOut = true;
    account(CloudID::dropbox).aboutAnswer = [&]() -> DriveAbout {
        if (dropboxOut) throw DriveError(DriveError::Kind::signedOut);
        return DriveAbout{"d@example.com", std::nullopt, 5};
    };
    AppModel& m = build();
    entry(CloudID::google)->email.set("kept@example.com");

    m.offline.set(true);
    run(clock, m.refreshQuotas(true));
    EXPECT_EQ(account(CloudID::google).aboutCalls, 0);
    m.offline.set(false);

    run(clock, m.refreshQuotas(false));
    EXPECT_EQ(account(CloudID::google).aboutCalls, 1);
    EXPECT_TRUE(entry(CloudID::dropbox)->signedOut.get());
    EXPECT_EQ(entry(CloudID::google)->email.get(), "kept@example.com");
    EXPECT_EQ(settings->quotas(), (std::vector<DriveAbout>{DriveAbout{std::nullopt, 1000, 10}}));

    clock.advance(30s);
    run(clock, m.refreshQuotas(false));
    EXPECT_EQ(account(CloudID::google).aboutCalls, 1);  // inside the guard
    dropboxOut = false;
    run(clock, m.refreshQuotas(true));
    EXPECT_EQ(account(CloudID::google).aboutCalls, 2);
    EXPECT_FALSE(entry(CloudID::dropbox)->signedOut.get());
    EXPECT_EQ(entry(CloudID::dropbox)->email.get(), "d@example.com");
    EXPECT_EQ(settings->quotas().size(), 2u);
}

TEST_F(ModelTest, QuotaRefreshWithNothingConnectedPublishesAnEmptyList) {
    settings->setQuotas({DriveAbout{std::nullopt, 5, 5}});
    AppModel& m = build();
    run(clock, m.refreshQuotas(true));
    EXPECT_TRUE(settings->quotas().empty());
}

TEST_F(ModelTest, DiskFullBoundary) {
    AppModel& m = build();
    const std::pair<std::optional<int64_t>, bool> cases[] = {
        {199'999'999, true}, {200'000'000, false}, {std::nullopt, false}, {0, true}};
    for (const auto& [free, full] : cases) {
        freeBytes = free;
        run(clock, m.refreshPending());
        EXPECT_EQ(m.macDiskFull.get(), full) << (free ? std::to_string(*free) : "unknown");
    }
}

TEST_F(ModelTest, RefusedChangesCountFromTheFirstRecount) {
    auto store = connect(CloudID::google);
    AppModel& m = build();
    // The file system logs each refusal in the store.
    auto refuse = [&](int n) {
        store->pool().write([&](db::WriteTx& tx) {
            for (int i = 0; i < n; ++i)
                tx.db
                    .cached(
                        "INSERT INTO refusedChanges (kind, name, reason, at) "
                        "VALUES ('file', 'f', 'no room', 0)")
                    .run();
        });
    };
    refuse(3);
    run(clock, m.refreshPending());
    EXPECT_EQ(m.changesRefused->at("google"), 0);
    EXPECT_EQ(m.changesWaiting->at("google"), 0);
    refuse(1);
    run(clock, m.refreshPending());
    EXPECT_EQ(m.changesRefused->at("google"), 1);
    // The store dropped old refusals: below the baseline reads as none, never negative.
    store->pool().write([&](db::WriteTx& tx) { tx.db.cached("DELETE FROM refusedChanges WHERE n > 1").run(); });
    run(clock, m.refreshPending());
    EXPECT_EQ(m.changesRefused->at("google"), 0);
    EXPECT_EQ(published.back().changes, 0);
}

TEST_F(ModelTest, ReadmeIsRetriedOnlyAfterAnHourAndRememberedPerRoot) {
    connect(CloudID::google, "root-1");
    FakeAccount& a = account(CloudID::google);
    a.readmeAnswer = [] { throw std::runtime_error("offline"); };
    AppModel& m = build();
    run(clock, m.readmeJob());
    EXPECT_EQ(a.readmeCalls, 1);
    clock.advance(3600s);
    run(clock, m.readmeJob());
    EXPECT_EQ(a.readmeCalls, 1);  // not more than an hour yet
    clock.advance(1s);
    a.readmeAnswer = [] {};
    run(clock, m.readmeJob());
    EXPECT_EQ(a.readmeCalls, 2);
    EXPECT_TRUE(defaults.boolean("readmeWritten.root-1"));
    clock.advance(7200s);
    run(clock, m.readmeJob());
    EXPECT_EQ(a.readmeCalls, 2);
}

TEST_F(ModelTest, ReadmeAndTrashSkipOfflineAndSignedOutClouds) {
    connect(CloudID::google);
    AppModel& m = build();
    m.offline.set(true);
    run(clock, m.readmeJob());
    run(clock, m.trashPurgeJob());
    m.offline.set(false);
    entry(CloudID::google)->signedOut.set(true);
    run(clock, m.readmeJob());
    EXPECT_EQ(account(CloudID::google).readmeCalls, 0);
    EXPECT_EQ(account(CloudID::google).purgeCalls, 0);
    EXPECT_FALSE(defaults.date("lastTrashPurge").has_value());
}

TEST_F(ModelTest, TrashIsPurgedAtMostOnceADayAndAMissingBootstrapHoldsTheDateBack) {
    connect(CloudID::google);
    connect(CloudID::dropbox);
    AppModel& m = build();
    run(clock, m.trashPurgeJob());
    EXPECT_EQ(account(CloudID::google).purgeCalls, 1);
    ASSERT_TRUE(defaults.date("lastTrashPurge").has_value());
    clock.advance(86'400s);
    run(clock, m.trashPurgeJob());
    EXPECT_EQ(account(CloudID::google).purgeCalls, 1);
    clock.advance(1s);
    account(CloudID::dropbox).bootstrap = false;
    run(clock, m.trashPurgeJob());
    EXPECT_EQ(account(CloudID::google).purgeCalls, 2);
    const auto stamped = defaults.date("lastTrashPurge");
    clock.advance(3600s);
    run(clock, m.trashPurgeJob());
    EXPECT_EQ(account(CloudID::google).purgeCalls,
              3);  // not held back by the date
    EXPECT_EQ(defaults.date("lastTrashPurge"), stamped);
}
