#include "ModelFixture.h"
#include "../FakeMountControl.h"

using namespace std::chrono_literals;
using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;

namespace {

class JobLoopTest : public ModelTest {
protected:
    int64_t tick = 0;

    void startLoop() {
        model->startJobs();
        clock.settle();
    }
    void runTo(int64_t target) {
        for (; tick < target; ++tick) clock.advance(AppModel::tickInterval);
    }
    std::vector<std::string> stepsOf(int64_t at) const {
        std::vector<std::string> out;
        for (const auto& [t, s] : steps)
            if (t == at) out.push_back(s);
        return out;
    }
};

using Steps = std::vector<std::string>;

}  // namespace

TEST_F(JobLoopTest, ScheduleOfTheFirstHour) {
    connect(CloudID::google);
    build();
    startLoop();
    const std::map<int64_t, Steps> expected = {
        {0, {"quotas", "readme", "trash", "pending", "damage", "remount check"}},
        {1, {}},
        {5, {"pending", "damage", "remount check"}},
        {29, {}},
        {30, {"pending", "damage", "remount check"}},
        {35, {"pending", "damage"}},
        {60, {"readme", "pending", "damage", "remount check"}},
        {450, {"quotas", "pending", "damage", "remount check"}},
        {1800, {"quotas", "readme", "trash", "pending", "damage", "remount check"}},
    };
    runTo(1801);
    for (const auto& [at, want] : expected) EXPECT_EQ(stepsOf(at), want) << "tick " << at;
    EXPECT_EQ(mountCalls, 0);  // mounted all along
    EXPECT_EQ(dailyActive, 2) << "with the trash purges, at 0 and 1800";
}

TEST_F(JobLoopTest, AFullCloudRefreshesQuotasEveryThirtyTicks) {
    connect(CloudID::google);
    account(CloudID::google).aboutAnswer = [] { return DriveAbout{std::nullopt, 100, 100}; };
    build();
    startLoop();
    runTo(91);
    for (int64_t at : {30, 60, 90}) EXPECT_EQ(stepsOf(at).front(), "quotas") << at;
    EXPECT_EQ(account(CloudID::google).aboutCalls, 4);
}

TEST_F(JobLoopTest, ActiveUploadsRestartTheObservationEachTick) {
    auto store = connect(CloudID::google);
    store->enqueue(upload("u1", UploadState::queued));
    build();
    model->observeUploads();
    ASSERT_TRUE(tarvel::testing::eventually([&] {
        queue.runReady();
        return !entry(CloudID::google)->inFlight->empty();
    }));
    startLoop();
    runTo(3);
    EXPECT_EQ(stepsOf(1), Steps{"observe"});
    EXPECT_EQ(stepsOf(2), Steps{"observe"});
}

TEST_F(JobLoopTest, RemountChecksLogOncePerRunOfFailures) {
    connect(CloudID::google);
    mounted = false;
    bool fail = true;
    mountAnswer = [&] {
        if (fail) throw std::runtime_error("fusermount3 failed (1): not found here");
    };
    LogCapture log;
    build();
    startLoop();
    runTo(61);
    // Checks fall on 0, 5, ..., 25, then 30 and 60.
    EXPECT_EQ(mountCalls, 8);
    EXPECT_EQ(log.count("mount retry failed: "), 1);
    fail = false;
    runTo(91);
    EXPECT_EQ(log.count("volume mounted on retry"), 1);
    fail = true;
    runTo(121);
    EXPECT_EQ(log.count("mount retry failed: "), 2);
}

TEST_F(JobLoopTest, NoRemountWhileInstallingNotReadyOrWithNothingConnected) {
    mounted = false;
    build();
    startLoop();
    runTo(31);
    EXPECT_EQ(mountCalls, 0);  // nothing connected
    model.reset();
    connect(CloudID::google, "root", true, std::nullopt);
    defaults.set("setupInSettings", true);
    steps.clear();
    build();
    startLoop();
    clock.advance(60s);
    EXPECT_EQ(mountCalls, 0);  // not ready to mount
    model.reset();
    std::filesystem::remove_all(paths.supportDir());
    paths.createDirectories();
    defaults.set("setupInSettings", false);
    connect(CloudID::google);
    installing = true;
    build();
    startLoop();
    clock.advance(60s);
    EXPECT_EQ(mountCalls, 0);  // an update is being installed
    installing = false;
    clock.advance(60s);
    EXPECT_EQ(mountCalls, 1) << "mounted again once the install is over";
}

// The drive unmounted from outside stays off: the remount checks leave it until it is
// turned on again. A dead mount is mounted again.
TEST_F(JobLoopTest, ADriveUnmountedFromOutsideIsNotMountedAgain) {
    for (const bool dead : {false, true}) {
        model.reset();
        connect(CloudID::google);
        tarvel::testing::FakeMountControl control;
        control.mounted = 0;
        auto mount = std::make_shared<DriveMount>(control, dir.path() / "fs", [this] { return dir.path() / "mnt"; },
                                                  [](std::function<void()>) {});
        mountCalls = 0;
        mountAnswer = [mount] { mount->mountDrive(); };
        drive = mount;
        build();
        tick = 0;
        startLoop();
        runTo(6);
        ASSERT_EQ(mountCalls, 0) << "mounted already";
        control.mounted.reset();
        control.dead = dead;
        runTo(31);
        EXPECT_EQ(mountCalls, dead ? 1 : 0) << (dead ? "dead" : "outside");
        EXPECT_EQ(mount->leftOff(), !dead);
        model->stopJobs();
        model.reset();
        drive.reset();
    }
}

TEST_F(JobLoopTest, StoppingTheLoopEndsItAndANewLoopStartsAtTickZero) {
    build();
    startLoop();
    runTo(3);
    model->stopJobs();
    clock.advance(10s);
    EXPECT_TRUE(stepsOf(5).empty());
    steps.clear();
    startLoop();
    EXPECT_EQ(stepsOf(0).front(), "quotas");
}

TEST_F(JobLoopTest, WaitingReadsFollowTheStatusFilesAndEqualListsStaySilent) {
    connect(CloudID::google);
    build();
    int heard = 0;
    Subscription s = model->waitingReads.observe([&](const auto&) { ++heard; });
    auto scratch = paths.scratchDir(CloudID::google);
    std::filesystem::create_directories(scratch);
    ReadWaits::Shown shown{clock.wallNow(), {"movie.mp4"}};
    { std::ofstream(scratch / ReadWaits::fileName) << ReadWaits::encode(shown); }
    startLoop();
    EXPECT_EQ(model->waitingReads.get(), std::vector<std::string>{"movie.mp4"});
    clock.advance(AppModel::tickInterval);
    EXPECT_EQ(heard, 1);
}
