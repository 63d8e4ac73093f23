// The readiness guide over a scripted probe and a fake clock: its rows and texts, the
// event when shown, the mount retry once every check passes (at most five mounts a
// second apart, none once mounted), and closing once the drive is on.
#include "Tarveldrive/Model/Onboarding/FuseGuide.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;
using namespace std::chrono_literals;

FuseCheckResult ok(FuseCheck c) {
    return {c, true, {}, {}};
}
FuseCheckResult bad(FuseCheck c, std::string problem, std::string command) {
    return {c, false, std::move(problem), std::move(command)};
}

FuseReadiness readiness(bool deviceOk, bool mountPointOk = true) {
    FuseReadiness r;
    r.checks = {ok(FuseCheck::kernelModule),
                deviceOk ? ok(FuseCheck::deviceAccess)
                         : bad(FuseCheck::deviceAccess, "you may not read and write /dev/fuse", "sudo chmod 0666 /dev/fuse"),
                ok(FuseCheck::fusermount),
                mountPointOk ? ok(FuseCheck::mountPoint)
                             : bad(FuseCheck::mountPoint, "/m is a dead mount", "fusermount3 -u -z '/m'")};
    return r;
}

struct ScriptedProbe : FuseProbe {
    FuseReadiness next;
    int calls = 0;
    bool lastAllowOther = false;
    FuseReadiness probe(const std::filesystem::path&, bool allowOther) override {
        ++calls;
        lastAllowOther = allowOther;
        return next;
    }
};

struct GuideRig : FuseGuide::Program {
    FakeClock clock;
    MainQueue queue{clock};
    Background background{queue, 0};
    ScriptedProbe probe;
    bool mounted = false;
    bool mayMountNow = true;
    // Whether a mount call succeeds.
    bool mountWorks = false;
    std::vector<Duration> mountTimes;
    std::vector<std::string> events;
    std::unique_ptr<FuseGuide> guide;

    GuideRig() {
        FuseGuide::Parts p;
        p.queue = &queue;
        p.background = &background;
        p.probe = &probe;
        p.program = this;
        guide = std::make_unique<FuseGuide>(p);
    }
    std::filesystem::path mountPoint() override { return "/m"; }
    bool wantsAllowOther() override { return true; }
    bool isMounted() override { return mounted; }
    void mountDrive() override {
        mountTimes.push_back(clock.now());
        if (!mountWorks) throw std::runtime_error("fusermount3: failed to open /dev/fuse");
        mounted = true;
    }
    bool mayMount() override { return mayMountNow; }
    void track(const std::string& e, const nlohmann::json& props) override {
        EXPECT_TRUE(props.empty());
        events.push_back(e);
    }
};

TEST(FuseGuide, RowsComeFromTheProbeWithTheFirstFailureActive) {
    const auto rows = FuseGuide::stepsOf(readiness(false, false));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (FuseGuide::Step{1, FuseCheck::kernelModule, "load the kernel's fuse module", "", "", true, false}));
    EXPECT_EQ(rows[1], (FuseGuide::Step{2, FuseCheck::deviceAccess, "let your account use /dev/fuse",
                                        "you may not read and write /dev/fuse", "sudo chmod 0666 /dev/fuse", false,
                                        true}));
    EXPECT_TRUE(rows[2].done);
    EXPECT_EQ(rows[3], (FuseGuide::Step{4, FuseCheck::mountPoint, "free the drive's folder", "/m is a dead mount",
                                        "fusermount3 -u -z '/m'", false, false}));
}

TEST(FuseGuide, ShowingSendsItsEventOnceAndProbesWithTheSetting) {
    GuideRig rig;
    rig.probe.next = readiness(false);
    rig.guide->show();
    rig.guide->show();
    rig.clock.settle();
    EXPECT_TRUE(rig.guide->open.get());
    EXPECT_EQ(rig.events, std::vector<std::string>{"settings_guide_shown"});
    EXPECT_EQ(rig.probe.calls, 1);
    EXPECT_TRUE(rig.probe.lastAllowOther);
    EXPECT_EQ(rig.guide->title(), "turn on the drive");
    EXPECT_EQ(rig.guide->subtitle(), "last step");
    rig.clock.advance(3s);
    EXPECT_EQ(rig.probe.calls, 4) << "probed every second while open";
    EXPECT_TRUE(rig.mountTimes.empty()) << "no retry while a check fails";
    rig.guide->close();
    rig.clock.advance(5s);
    EXPECT_EQ(rig.probe.calls, 4);
    EXPECT_FALSE(rig.guide->open.get());
}

TEST(FuseGuide, TheRetryMountsAtMostFiveTimesASecondApart) {
    GuideRig rig;
    rig.probe.next = readiness(false);
    rig.guide->show();
    rig.clock.settle();
    rig.probe.next = readiness(true);  // the user ran the command
    const Duration fixedAt = rig.clock.now() + 1s;
    rig.clock.advance(20s);
    ASSERT_EQ(rig.mountTimes.size(), 5u);
    EXPECT_EQ(rig.mountTimes[0], fixedAt);
    for (size_t i = 1; i < rig.mountTimes.size(); ++i) EXPECT_EQ(rig.mountTimes[i] - rig.mountTimes[i - 1], 1s);
    EXPECT_FALSE(rig.guide->retrying());
    EXPECT_TRUE(rig.guide->open.get()) << "still not mounted: the guide stays";
}

TEST(FuseGuide, NoMountOnceMountedAndTheGuideClosesAfterShowingSuccess) {
    GuideRig rig;
    rig.probe.next = readiness(false);
    rig.guide->show();
    rig.clock.settle();
    rig.probe.next = readiness(true);
    rig.mountWorks = true;
    rig.clock.advance(1s);
    EXPECT_EQ(rig.mountTimes.size(), 1u);
    rig.clock.advance(1s);
    EXPECT_TRUE(rig.guide->on.get());
    EXPECT_TRUE(rig.guide->open.get());
    EXPECT_EQ(rig.guide->title(), "the drive is on");
    EXPECT_EQ(rig.guide->subtitle(), "you can close this guide");
    rig.clock.advance(10s);
    EXPECT_EQ(rig.mountTimes.size(), 1u);
    EXPECT_FALSE(rig.guide->open.get());
}

TEST(FuseGuide, NoRetryWhileTheModelMayNotMount) {
    GuideRig rig;
    rig.mayMountNow = false;  // no connected cloud, an update installing, or not ready
    rig.probe.next = readiness(false);
    rig.guide->show();
    rig.clock.settle();
    rig.probe.next = readiness(true);
    rig.clock.advance(10s);
    EXPECT_TRUE(rig.mountTimes.empty());
}

TEST(FuseGuide, AStillReadySystemDoesNotRetryAgainAfterTheRetryEnds) {
    GuideRig rig;
    rig.probe.next = readiness(true);
    rig.guide->show();
    rig.clock.advance(30s);
    EXPECT_EQ(rig.mountTimes.size(), 5u) << "one retry for the one change to ready";
    rig.probe.next = readiness(false);
    rig.clock.advance(2s);
    rig.probe.next = readiness(true);
    rig.clock.advance(30s);
    EXPECT_EQ(rig.mountTimes.size(), 10u) << "a new change to ready retries again";
}

TEST(FuseGuide, DestroyedDuringARetryRunsNothingLater) {
    GuideRig rig;
    rig.probe.next = readiness(true);
    rig.guide->show();
    rig.clock.settle();
    EXPECT_EQ(rig.mountTimes.size(), 1u);
    rig.guide.reset();
    rig.clock.advance(10s);
    EXPECT_EQ(rig.mountTimes.size(), 1u);
}

}  // namespace
}  // namespace tarvel::testing
