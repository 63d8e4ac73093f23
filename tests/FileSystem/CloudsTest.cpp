// The registry: which cloud an identifier names, building, reusing, rebuilding and
// dropping cores against the account row, and a slow cloud not blocking the others.
#include "DriveFixture.h"

#include "FileSystem/ItemID.h"
#include "Store/ListedDrive.h"

#include <future>
#include <latch>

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
