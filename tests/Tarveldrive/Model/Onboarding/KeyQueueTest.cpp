// The key queue: operations run one at a time in submission order across their own
// suspensions, a failure reaches only its caller and never blocks the next, and a
// caller that stops waiting does not stop the work.
#include "Tarveldrive/Model/Onboarding/KeyQueue.h"
#include "Tarveldrive/Model/Runtime/Sleep.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;
using namespace std::chrono_literals;

struct QueueRig {
    FakeClock clock;
    MainQueue queue{clock};
    KeyQueue keys{queue};
    std::vector<std::string> log;

    // An operation that suspends for `d` between its start and its end.
    std::function<Task<int>()> op(std::string name, Duration d, bool fails = false) {
        return [this, name, d, fails]() -> Task<int> {
            log.push_back(name + " starts");
            co_await sleepFor(queue, d);
            log.push_back(name + " ends");
            if (fails) throw std::runtime_error(name + " failed");
            co_return static_cast<int>(name.size());
        };
    }
};

TEST(KeyQueue, RunsInOrderWithoutOverlapAndAFailureStaysWithItsCaller) {
    QueueRig rig;
    std::vector<std::string> outcomes;
    auto collect = [&](std::string who, Task<int> t) {
        start([](Task<int> t, std::vector<std::string>& out, std::string who) -> Task<void> {
            try {
                out.push_back(who + "=" + std::to_string(co_await t));
            } catch (const std::exception& e) {
                out.push_back(who + ":" + e.what());
            }
        }(std::move(t), outcomes, who));
    };
    collect("a", rig.keys.submit<int>(rig.op("first", 3s)));
    collect("b", rig.keys.submit<int>(rig.op("second", 1s, true)));
    collect("c", rig.keys.submit<int>(rig.op("third-op", 2s)));
    EXPECT_TRUE(rig.keys.busy());
    rig.clock.advance(10s);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"first starts", "first ends", "second starts", "second ends",
                                                 "third-op starts", "third-op ends"}));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"a=5", "b:second failed", "c=8"}));
    EXPECT_FALSE(rig.keys.busy());
}

TEST(KeyQueue, ACancelledWaiterDoesNotCancelTheWork) {
    QueueRig rig;
    std::stop_source stop;
    std::string outcome;
    start([](Task<int> t, std::string& out) -> Task<void> {
        try {
            out = std::to_string(co_await t);
        } catch (const Cancelled&) {
            out = "cancelled";
        }
    }(rig.keys.submit<int>(rig.op("long", 5s), stop.get_token()), outcome));
    bool nextRan = false;
    start([](Task<int> t, bool& ran) -> Task<void> { ran = (co_await t) == 4; }(
        rig.keys.submit<int>(rig.op("next", 1s)), nextRan));
    rig.clock.advance(1s);
    stop.request_stop();
    rig.clock.settle();
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_EQ(rig.log, (std::vector<std::string>{"long starts"})) << "the work goes on";
    rig.clock.advance(4s);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"long starts", "long ends", "next starts"}))
        << "the next operation waited for the work, not for the caller";
    rig.clock.advance(1s);
    EXPECT_TRUE(nextRan);
    EXPECT_EQ(outcome, "cancelled");
}

TEST(KeyQueue, AFinishedTailLetsTheNextStartAtOnce) {
    QueueRig rig;
    int value = 0;
    start([](Task<int> t, int& v) -> Task<void> { v = co_await t; }(rig.keys.submit<int>(rig.op("ab", 0s)), value));
    rig.clock.settle();
    EXPECT_EQ(value, 2);
    rig.log.clear();
    auto t = rig.keys.submit<int>(rig.op("now", 1s));
    EXPECT_EQ(rig.log, (std::vector<std::string>{"now starts"})) << "started on submission";
    rig.clock.advance(1s);
}

}  // namespace
}  // namespace tarvel::testing
