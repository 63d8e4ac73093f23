// The uploads and storage panes: initial values from the shared settings, what each
// change writes, one signal per change, and the emptying of every chunk cache.
#include "Tarveldrive/Model/Settings/StoragePaneModel.h"
#include "Tarveldrive/Model/Settings/UploadsPaneModel.h"

#include "../App/ModelFixture.h"
#include "Platform/Notices.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarvel::app {
namespace {

namespace fs = std::filesystem;

class PaneSettingsTest : public ::testing::Test {
protected:
    tarvel::testing::TempDir dir{"td-panes"};
    FakeClock clock;
    MainQueue queue{clock};
    Background background{queue, 0};
    testing::FakeNotices notices;
    Paths paths{dir.path() / "Library"};
    Settings settings{DefaultsSuite(dir.path() / "config", "tarveldrive"), paths};

    int signals(const char* name = Notices::kSignal) const {
        return static_cast<int>(std::count(notices.posts.begin(), notices.posts.end(), name));
    }
};

TEST_F(PaneSettingsTest, UploadsOpenOnWhatIsStored) {
    {
        UploadsPaneModel pane(settings, notices);
        EXPECT_EQ(pane.mode(), UploadsPaneModel::Mode::off);
        EXPECT_EQ(pane.mbps(), 20);
        EXPECT_EQ(pane.parallel(), 4);
        EXPECT_FALSE(pane.pauseMetered());
        EXPECT_FALSE(pane.showsLimit());
    }
    settings.setBandwidthMode(BandwidthMode::fixed(0.5));
    settings.setParallelUploads(7);
    settings.setPauseOnMetered(true);
    UploadsPaneModel pane(settings, notices);
    EXPECT_EQ(pane.mode(), UploadsPaneModel::Mode::fixed);
    EXPECT_EQ(pane.mbps(), 1);
    EXPECT_EQ(pane.limitLabel(), "1 Mbps");
    EXPECT_EQ(pane.parallel(), 7);
    EXPECT_TRUE(pane.pauseMetered());
    EXPECT_EQ(signals(), 0) << "looking writes nothing";
    EXPECT_EQ(settings.bandwidthMode(), BandwidthMode::fixed(0.5));
}

TEST_F(PaneSettingsTest, EveryUploadsChangeWritesAllThreeAndPostsOneSignal) {
    UploadsPaneModel pane(settings, notices);
    pane.setMode(UploadsPaneModel::Mode::fixed);
    EXPECT_EQ(settings.bandwidthMode(), BandwidthMode::fixed(20));
    EXPECT_EQ(pane.bandwidthDetail(), "uploads never go faster than this.");
    EXPECT_EQ(signals(), 1);

    // The metered switch rewrites the others as shown, even ones changed elsewhere.
    settings.setParallelUploads(2);
    settings.setBandwidthMode(BandwidthMode::automatic());
    pane.setPauseMetered(true);
    EXPECT_TRUE(settings.pauseOnMetered());
    EXPECT_EQ(settings.parallelUploads(), 4);
    EXPECT_EQ(settings.bandwidthMode(), BandwidthMode::fixed(20));
    EXPECT_EQ(signals(), 2);

    pane.setMode(UploadsPaneModel::Mode::off);
    EXPECT_EQ(settings.bandwidthMode(), BandwidthMode::off());
    EXPECT_EQ(settings.defaults().number("bandwidthMbps"), 20) << "the last rate stays stored";
    EXPECT_FALSE(pane.showsLimit());
    pane.setMode(UploadsPaneModel::Mode::automatic);
    EXPECT_EQ(pane.bandwidthDetail(), "uploads back off when other apps need the connection.");
    pane.setMode(UploadsPaneModel::Mode::automatic);
    EXPECT_EQ(signals(), 4) << "an unchanged value posts nothing";
}

TEST_F(PaneSettingsTest, TheRateStepsByOneBelowTenAndByFiveFromTen) {
    settings.setBandwidthMode(BandwidthMode::fixed(9));
    UploadsPaneModel pane(settings, notices);
    std::vector<double> seen;
    pane.stepMbpsUp();
    seen.push_back(pane.mbps());
    pane.stepMbpsUp();
    seen.push_back(pane.mbps());
    pane.setMbps(10);
    pane.stepMbpsDown();
    seen.push_back(pane.mbps());
    pane.stepMbpsDown();
    seen.push_back(pane.mbps());
    EXPECT_EQ(seen, (std::vector<double>{10, 15, 5, 4}));
    EXPECT_EQ(settings.bandwidthMode(), BandwidthMode::fixed(4));

    pane.setMbps(1);
    pane.stepMbpsDown();
    EXPECT_EQ(pane.mbps(), 1);
    pane.setMbps(1000);
    pane.stepMbpsUp();
    EXPECT_EQ(pane.mbps(), 1000);
    pane.setParallel(9);
    EXPECT_EQ(pane.parallel(), 8);
    pane.setParallel(0);
    EXPECT_EQ(pane.parallel(), 1);
}

TEST_F(PaneSettingsTest, TheCacheSliderStoresWholeGigabytesAndSignalsEachStep) {
    {
        StoragePaneModel pane(settings, paths, notices, background, nullptr);
        EXPECT_EQ(pane.capGB(), 10);
        EXPECT_EQ(pane.capLabel(), "10 GB");
        pane.setCapGB(11);
        EXPECT_EQ(settings.cacheCapBytes(), 11'000'000'000);
        EXPECT_EQ(signals(), 1);
        pane.setCapGB(0);
        EXPECT_EQ(settings.cacheCapBytes(), 1'000'000'000);
        pane.setCapGB(500);
        EXPECT_EQ(settings.cacheCapBytes(), 200'000'000'000);
        EXPECT_EQ(signals(), 3);
    }
    settings.setCacheCapBytes(1'500'000'000);
    StoragePaneModel pane(settings, paths, notices, background, nullptr);
    EXPECT_EQ(pane.capLabel(), "1 GB");
    EXPECT_EQ(signals(), 3);
    pane.setCapGB(2.4);
    EXPECT_EQ(settings.cacheCapBytes(), 2'000'000'000);
}

TEST_F(PaneSettingsTest, ClearingEmptiesEveryConfiguredCloudsCacheAndPostsEvenWithNone) {
    int loads = 0;
    auto figures = [&loads](std::function<void(DriveStats)> done) {
        ++loads;
        done(DriveStats{100, 3, 42});
    };
    {
        StoragePaneModel pane(settings, paths, notices, background, figures);
        pane.clearCache();
        queue.drain();
        EXPECT_EQ(signals(Notices::kClearCache), 1);
        EXPECT_FALSE(pane.clearing().get());
        EXPECT_EQ(pane.stats().get(), (DriveStats{100, 3, 42}));
        EXPECT_EQ(loads, 1);
    }

    // Two clouds, neither connected: both caches are emptied; ".incoming" stays.
    settings.add(CloudID(CloudProvider::google, "0000abcd"), "work");
    const std::vector<CloudID> clouds = settings.clouds();
    ASSERT_GE(clouds.size(), 2u);
    for (const CloudID& id : clouds) {
        fs::create_directories(paths.chunksDir(id) / ".incoming");
        std::ofstream(paths.chunksDir(id) / "chunk-1") << "data";
        std::ofstream(paths.chunksDir(id) / "chunk-2") << "more";
    }
    StoragePaneModel pane(settings, paths, notices, background, figures);
    std::vector<bool> clearingSeen;
    Subscription s = pane.clearing().observe([&](bool v) { clearingSeen.push_back(v); });
    pane.clearCache();
    EXPECT_EQ(pane.clearTitle(), "clearing…");
    pane.clearCache();  // pressed again while it runs: nothing more
    queue.drain();
    for (const CloudID& id : clouds) {
        EXPECT_FALSE(fs::exists(paths.chunksDir(id) / "chunk-1")) << id.key();
        EXPECT_FALSE(fs::exists(paths.chunksDir(id) / "chunk-2")) << id.key();
        EXPECT_TRUE(fs::exists(paths.chunksDir(id) / ".incoming")) << id.key();
    }
    EXPECT_EQ(signals(Notices::kClearCache), 2);
    EXPECT_EQ(clearingSeen, (std::vector<bool>{true, false}));
    EXPECT_EQ(pane.clearTitle(), "clear cache now");
}

TEST_F(PaneSettingsTest, AFolderThatCannotBeEmptiedStopsNeitherTheOthersNorTheNotice) {
    // A plain file where the first cloud's cache folder belongs.
    fs::create_directories(paths.chunksDir(CloudID::google).parent_path());
    std::ofstream(paths.chunksDir(CloudID::google)) << "not a folder";
    fs::create_directories(paths.chunksDir(CloudID::dropbox));
    std::ofstream(paths.chunksDir(CloudID::dropbox) / "chunk") << "data";
    StoragePaneModel pane(settings, paths, notices, background,
                          [](std::function<void(DriveStats)> done) { done(DriveStats{0, 0, 7}); });
    pane.clearCache();
    queue.drain();
    EXPECT_FALSE(fs::exists(paths.chunksDir(CloudID::dropbox) / "chunk"));
    EXPECT_TRUE(fs::is_regular_file(paths.chunksDir(CloudID::google)));
    EXPECT_EQ(signals(Notices::kClearCache), 1);
    EXPECT_FALSE(pane.clearing().get());
    EXPECT_EQ(pane.stats().get().cache, 7);
}

TEST_F(PaneSettingsTest, AnEmptyingOutlivesThePaneThatStartedIt) {
    Background threads(queue, 1);
    std::filesystem::create_directories(paths.chunksDir(CloudID::google));
    std::ofstream(paths.chunksDir(CloudID::google) / "chunk") << "x";
    {
        StoragePaneModel pane(settings, paths, notices, threads, [](std::function<void(DriveStats)> done) { done({}); });
        pane.clearCache();
    }
    ASSERT_TRUE(tarvel::testing::eventually([&] {
        queue.drain();
        return signals(Notices::kClearCache) == 1;
    }));
    EXPECT_FALSE(fs::exists(paths.chunksDir(CloudID::google) / "chunk"));
}

}  // namespace
}  // namespace tarvel::app
