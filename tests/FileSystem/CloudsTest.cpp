// The registry: which cloud an identifier names, building, reusing, rebuilding and
// dropping cores against the account row, and a slow cloud not blocking the others.
#include "DriveFixture.h"

#include "FileSystem/ItemID.h"
#include "Platform/FileOps.h"
#include "Platform/Log.h"
#include "Store/ListedDrive.h"
#include "Store/StoreStatus.h"

#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <random>

namespace tarvel::testing {
namespace {

class CloudsTest : public DriveFixture {};

TEST_F(CloudsTest, IdentifiersNameTheirCloudOnlyThroughUsableTags) {
    open();
    const uint64_t second = tagOf(kSecond);
    ASSERT_GT(second, 2u);
    struct Case {
        uint64_t id;
        std::optional<CloudID> cloud;
    } cases[] = {
        {ItemID::root, std::nullopt},
        {(uint64_t(1) << 48) - 1, std::nullopt},  // tag 0
        {ItemID::make(1, 2), CloudID::google},
        {ItemID::make(2, 17), CloudID::dropbox},
        {ItemID::make(second, 99), kSecond},
        {ItemID::make(0x7777, 2), std::nullopt},
        {~uint64_t(0), std::nullopt},  // an item the adapter could not read
    };
    for (const auto& c : cases) EXPECT_EQ(clouds->cloudID(c.id), c.cloud) << std::hex << c.id;
}

TEST_F(CloudsTest, ACloudWhoseTagIsTheUnreadableItemsIsNeitherResolvedNorServed) {
    // A listed entry carrying 0xFFFF (a damaged settings file) must not take the
    // identifiers of items nobody could read.
    settings->defaults().setData("googleAccounts", encodeList({ListedDrive{kSecond.slot, "Work", 0xFFFF}}));
    open();
    ASSERT_EQ(settings->tag(kSecond), std::optional<int64_t>(0xFFFF));
    EXPECT_EQ(clouds->cloudID(~uint64_t(0)), std::nullopt);
    EXPECT_EQ(clouds->core(kSecond), std::nullopt);
    auto top = volume->children(ItemID::root);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].id, ItemID::topFolder(1));
}

// What the idle trim counts and lets go: every open store's commits, and the page
// cache of every store's connections.
TEST_F(CloudsTest, StoreCommitsCountEveryStoreAndIdleMemoryIsLetGoInEach) {
    open();
    auto google = clouds->core(CloudID::google);
    auto second = clouds->core(kSecond);
    ASSERT_TRUE(google && second);
    const auto cacheUsed = [](MetadataStore& store) {
        return store.pool().read([](db::ReadTx& tx) {
            int now = 0, highest = 0;
            sqlite3_db_status(tx.db.handle(), SQLITE_DBSTATUS_CACHE_USED, &now, &highest, 0);
            return now;
        });
    };
    const auto fill = [](MetadataStore& store) {
        store.pool().read([](db::ReadTx& tx) { tx.db.scalar("SELECT COUNT(*) FROM sqlite_schema"); });
    };

    const uint64_t before = clouds->storeCommits();
    for (auto* core : {&*google, &*second}) {
        const uint64_t was = clouds->storeCommits();
        core->stack->store().pool().write([](db::WriteTx& tx) { tx.db.exec("CREATE TABLE IF NOT EXISTS scratchpad (v)"); });
        EXPECT_GT(clouds->storeCommits(), was);
    }
    EXPECT_GT(clouds->storeCommits(), before);

    std::vector<int> filled;
    for (auto* core : {&*google, &*second}) {
        fill(core->stack->store());
        filled.push_back(cacheUsed(core->stack->store()));
    }
    clouds->releaseIdleMemory();
    EXPECT_LT(cacheUsed(google->stack->store()), filled[0]);
    EXPECT_LT(cacheUsed(second->stack->store()), filled[1]);
}

TEST_F(CloudsTest, ACoreIsReusedWithinASecondAndRecheckedAfter) {
    ManualClock clock;
    open(clock);
    auto first = clouds->core(CloudID::google);
    ASSERT_TRUE(first);
    auto again = clouds->core(CloudID::google);
    EXPECT_EQ(again->stack, first->stack);
    EXPECT_EQ(builds.load(), 1);
    // A changed root is only noticed at the next check, a second later.
    writeAccount(CloudID::google, cloud(CloudID::google).server->addFolder({.name = "Elsewhere"}));
    EXPECT_EQ(clouds->core(CloudID::google)->stack, first->stack);
    clock.advance(std::chrono::milliseconds(1001));
    auto rebuilt = clouds->core(CloudID::google);
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(rebuilt->stack, first->stack);
    EXPECT_EQ(builds.load(), 2);
}

TEST_F(CloudsTest, ARebuiltCoreRetiresTheOldTagAndStopsTheOldStackBeforeTheNewStarts) {
    ManualClock clock;
    open(clock);
    std::vector<uint64_t> retired;
    clouds->addRetireHandler([&](uint64_t tag) { retired.push_back(tag); });
    ASSERT_TRUE(clouds->core(CloudID::google));
    writeAccount(CloudID::google, cloud(CloudID::google).server->addFolder({.name = "Elsewhere"}));
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(clouds->core(CloudID::google));
    volume.reset();
    clouds.reset();  // waits for the registry's tasks
    EXPECT_EQ(retired, std::vector<uint64_t>{uint64_t(1) << 48});
    EXPECT_EQ(stackLog->all(), (std::vector<std::string>{"activate google", "stop google", "activate google"}));
}

TEST_F(CloudsTest, AGoneAccountRowDropsTheCoreAndStopsItsStack) {
    ManualClock clock;
    open(clock);
    ASSERT_TRUE(clouds->core(CloudID::google));
    writeAccount(CloudID::google, std::nullopt);
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(clouds->core(CloudID::google), std::nullopt);
    EXPECT_EQ(clouds->readyClouds(), std::vector<CloudID>{kSecond});
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(clouds->core(CloudID::google), std::nullopt);  // until a row exists again
    volume.reset();
    clouds.reset();
    EXPECT_EQ(stackLog->all(), (std::vector<std::string>{"activate google", "stop google"}));
}

TEST_F(CloudsTest, ACloudWithoutADatabaseIsNotReadyAndGetsNoCore) {
    open();
    EXPECT_EQ(clouds->readyClouds(), (std::vector<CloudID>{CloudID::google, kSecond}));
    EXPECT_EQ(clouds->core(CloudID::dropbox), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(paths->dbURL(CloudID::dropbox)));  // not made by asking
}

std::mutex fsLinesMutex;
std::vector<std::string> fsLines;

void collectFsLines(LogLevel, const std::string& subsystem, const std::string&, const std::string& text) {
    std::lock_guard l(fsLinesMutex);
    if (subsystem == "com.tarveldrive.app.fs") fsLines.push_back(text);
}

// A damaged store is found when it opens, before anything writes to it: the cloud is
// not served, the log and the status file say why in the database's words, and the
// cloud's unsent edits stay where they are. A sound replacement is served again.
TEST_F(CloudsTest, ADamagedStoreIsRefusedWithItsReasonAndItsPendingWorkKept) {
    {
        // Enough rows for a store of many pages.
        MetadataStore store(paths->dbURL(kSecond));
        std::vector<Item> rows;
        for (int i = 0; i < 400; ++i)
            rows.push_back(Item("f" + std::to_string(i), cloud(kSecond).rootId, std::string(200, 'n') + std::to_string(i),
                                std::nullopt, false, 10, std::nullopt, std::nullopt, 1, std::nullopt, false, false,
                                std::nullopt, std::nullopt));
        store.upsert(rows, false);
    }
    const std::filesystem::path db = paths->dbURL(kSecond);
    const std::filesystem::path status = paths->storeStatusURL(kSecond);
    const std::filesystem::path pending = paths->scratchDir(kSecond) / "00000000-0000-4000-8000-000000000001";
    std::filesystem::create_directories(pending.parent_path());
    std::ofstream(pending) << "unsent edit";
    std::ofstream(pending.string() + ".json") << R"({"parent":"r","name":"a.txt","dirty":true})";
    const auto good = FileOps::readAll(db);
    ASSERT_TRUE(good);
    ASSERT_GT(good->size(), 8u * 4096);

    struct Case {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"random bytes over a page",
         [&] {
             std::string bytes = *good;
             std::mt19937 random(7);
             for (size_t i = 3 * 4096; i < 4 * 4096; ++i) bytes[i] = static_cast<char>(random());
             ASSERT_TRUE(FileOps::atomicWrite(db, bytes));
         }},
        {"a truncated store", [&] { std::filesystem::resize_file(db, good->size() / 2); }},
    };
    Logger::setSinkForTesting(collectFsLines);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(FileOps::atomicWrite(db, *good));
        c.damage();
        fsLines.clear();
        open();
        EXPECT_EQ(clouds->core(kSecond), std::nullopt);
        EXPECT_EQ(clouds->readyClouds(), std::vector<CloudID>{CloudID::google});
        std::optional<StoreStatus> told = StoreStatus::read(status);
        ASSERT_TRUE(told);
        EXPECT_TRUE(told->state == "damaged" || told->state == "unreadable") << told->state;
        EXPECT_FALSE(told->reason.empty());
        {
            std::lock_guard l(fsLinesMutex);
            ASSERT_EQ(fsLines.size(), 1u);  // checked once, not again while unchanged
            EXPECT_NE(fsLines[0].find(told->reason.substr(0, told->reason.find('\n'))), std::string::npos)
                << fsLines[0];
            EXPECT_EQ(fsLines[0].find("<private>"), std::string::npos);
        }
        EXPECT_EQ(*FileOps::readAll(pending), "unsent edit");
        EXPECT_TRUE(std::filesystem::exists(pending.string() + ".json"));
        volume.reset();
        clouds.reset();
    }
    Logger::setSinkForTesting(nullptr);
    // Replaced by a sound store: served again and the status is gone.
    ASSERT_TRUE(FileOps::atomicWrite(db, *good));
    open();
    EXPECT_TRUE(clouds->core(kSecond));
    EXPECT_FALSE(std::filesystem::exists(status));
}

TEST_F(CloudsTest, ACloudBeingBuiltDoesNotHoldUpAnotherCloud) {
    open();
    std::latch entered(1), release(1);
    beforeBuild = [&](const CloudID& id) {
        if (id == CloudID::google) {
            entered.count_down();
            release.wait();
        }
    };
    auto slow = std::async(std::launch::async, [&] { return clouds->core(CloudID::google); });
    entered.wait();
    // While the first cloud is inside its build, the other one builds and answers.
    EXPECT_TRUE(clouds->core(kSecond));
    EXPECT_EQ(clouds->cloudID(ItemID::make(1, 2)), CloudID::google);
    release.count_down();
    EXPECT_TRUE(slow.get());
}

TEST_F(CloudsTest, StartAllWarmsNewStacksOnly) {
    open();
    clouds->startAll();
    clouds->startAll();
    volume.reset();
    clouds.reset();
    auto calls = stackLog->all();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "warm google"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "warm google-0000abcd"), 1);
}

TEST_F(CloudsTest, SignalsReachEveryServedStackAndStartNewClouds) {
    open();
    ASSERT_TRUE(clouds->core(CloudID::google));
    clouds->handleSignal();  // also starts the second cloud, which is configured
    ASSERT_TRUE(clouds->core(kSecond));  // the same core the signal's start built or builds
    clouds->handleClearCache();
    volume.reset();
    clouds.reset();
    auto calls = stackLog->all();
    const auto has = [&](const std::string& c) { return std::count(calls.begin(), calls.end(), c); };
    EXPECT_EQ(has("signal google"), 1);
    EXPECT_EQ(has("clearCache google"), 1);
    EXPECT_EQ(has("activate google-0000abcd"), 1);
    EXPECT_EQ(has("clearCache google-0000abcd"), 1);
}

TEST_F(CloudsTest, SpaceIsMeasuredOncePerTenSecondsAndFallsBackToOneTebibyte) {
    ManualClock clock;
    open(clock);
    auto a = clouds->volumeSpace();
    EXPECT_EQ(a.free, int64_t(500) << 30);
    EXPECT_EQ(a.total, a.free);  // no stored quotas
    diskFree = int64_t(1) << 30;
    clock.advance(std::chrono::seconds(9));
    EXPECT_EQ(clouds->volumeSpace().free, int64_t(500) << 30);
    EXPECT_EQ(diskQueries.load(), 1);
    diskFree.reset();
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(clouds->volumeSpace().free, int64_t(1) << 40);
    EXPECT_EQ(diskQueries.load(), 2);
}

}  // namespace
}  // namespace tarvel::testing
