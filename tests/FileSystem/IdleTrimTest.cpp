// Handing free memory back: only after the drive served requests and then stayed idle
// for a whole period, once per burst, never while requests keep coming.
#include "support/Eventually.h"
#include "tarveldrive_fs/IdleTrim.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tarvel::testing {
namespace {

TEST(IdleTrim, TrimsOnceAfterABurstOnlyWhenIdle) {
    ManualClock clock;
    std::atomic<uint64_t> served{5};
    std::atomic<int> trims{0};
    IdleTrim trim([&] { return served.load(); }, clock, std::chrono::seconds(10), [&] { ++trims; });
    struct Step {
        uint64_t servedBy;  // requests served during the period
        bool trims;
    } steps[] = {
        {0, false},  // idle from the start: nothing to hand back
        {40, false}, // busy
        {3, false},  // still busy
        {0, true},   // a whole idle period after work
        {0, false},  // once per burst
        {1, false},
        {0, true},
    };
    int expected = 0;
    for (const Step& s : steps) {
        served += s.servedBy;
        EXPECT_EQ(trim.check(), s.trims) << "after " << s.servedBy;
        expected += s.trims;
        EXPECT_EQ(trims.load(), expected);
    }
}

TEST(IdleTrim, TheWatcherLooksEveryPeriod) {
    ManualClock clock;
    std::atomic<uint64_t> served{0};
    std::atomic<int> looks{0};
    std::atomic<int> trims{0};
    IdleTrim trim(
        [&] {
            ++looks;
            return served.load();
        },
        clock, std::chrono::seconds(10), [&] { ++trims; });
    served = 9;
    // Each look is counted before the watcher sleeps again, so an advance never races it.
    const auto period = [&](int look) {
        ASSERT_TRUE(eventually([&] { return looks.load() == look && clock.sleepers() == 1; }));
        clock.advance(std::chrono::seconds(10));
    };
    period(1);  // sees the work
    period(2);  // a whole idle period
    EXPECT_TRUE(eventually([&] { return trims.load() == 1; }));
    EXPECT_EQ(looks.load(), 3);
}

}  // namespace
}  // namespace tarvel::testing
