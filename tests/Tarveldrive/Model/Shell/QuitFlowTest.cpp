#include "Tarveldrive/Model/Shell/QuitFlow.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvel::app {
namespace {
using namespace std::chrono_literals;
using Reply = QuitFlow::Reply;

struct QuitFlowTest : ::testing::Test {
    bool launched = true, mounted = true, pending = false, statusItem = true, keepUnmounted = false;
    std::vector<std::string> calls;
    std::function<void()> unmountDone;       // held until the test finishes the unmount
    std::function<void()> limitReached;      // the 10 s timer
    Duration limit{};
    int terminations = 0;
    QuitFlow flow{{
        [this] { return launched; },
        [this] { return mounted; },
        [this] {
            calls.push_back("recount");
            return pending;
        },
        [this] { return statusItem; },
        [this] { calls.push_back("askQuit"); },
        [this] { calls.push_back("quitStarted"); },
        [this](bool v) { keepUnmounted = v; },
        [this] { calls.push_back("closePalette"); },
        [this] { calls.push_back("showQuitting"); },
        [this](std::function<void()> done) {
            calls.push_back("unmount");
            unmountDone = std::move(done);
        },
        [this](Duration d, std::function<void()> f) {
            limit = d;
            limitReached = std::move(f);
        },
        [this] { ++terminations; },
    }};
};

TEST_F(QuitFlowTest, BeforeStartUpQuitsAtOnceTouchingNothing) {
    launched = false;
    EXPECT_EQ(flow.shouldTerminate(false), Reply::now);
    EXPECT_TRUE(calls.empty());
}

TEST_F(QuitFlowTest, UnmountedDriveQuitsNow) {
    mounted = false;
    pending = true;
    EXPECT_EQ(flow.shouldTerminate(false), Reply::now);
    EXPECT_EQ(calls, std::vector<std::string>{"quitStarted"});
    EXPECT_FALSE(flow.quitting());
}

TEST_F(QuitFlowTest, PendingWorkAsksInThePalette) {
    pending = true;
    EXPECT_EQ(flow.shouldTerminate(false), Reply::cancel);
    EXPECT_EQ(calls, (std::vector<std::string>{"recount", "askQuit"}));
    EXPECT_FALSE(flow.quitting());
    EXPECT_FALSE(keepUnmounted);
}

TEST_F(QuitFlowTest, ConfirmedQuitGoesAheadAndEndsWithTheUnmount) {
    pending = true;
    ASSERT_EQ(flow.shouldTerminate(false), Reply::cancel);
    calls.clear();
    flow.setQuitConfirmed(true);
    EXPECT_EQ(flow.shouldTerminate(false), Reply::later);
    EXPECT_EQ(calls, (std::vector<std::string>{"quitStarted", "closePalette", "showQuitting", "unmount"}));
    EXPECT_TRUE(flow.quitting());
    EXPECT_TRUE(keepUnmounted);
    EXPECT_EQ(limit, 10s);
    EXPECT_EQ(terminations, 0);
    unmountDone();
    EXPECT_EQ(terminations, 1);
    limitReached();
    EXPECT_EQ(terminations, 1) << "the later limit finds the answer given";
}

TEST_F(QuitFlowTest, HungUnmountEndsAtTheLimit) {
    EXPECT_EQ(flow.shouldTerminate(false), Reply::later);
    limitReached();
    EXPECT_EQ(terminations, 1);
    unmountDone();
    EXPECT_EQ(terminations, 1) << "the unmount's late answer is ignored";
}

TEST_F(QuitFlowTest, SecondQuitGetsTheSameSingleAnswer) {
    EXPECT_EQ(flow.shouldTerminate(false), Reply::later);
    calls.clear();
    EXPECT_EQ(flow.shouldTerminate(false), Reply::later);
    EXPECT_TRUE(calls.empty()) << "nothing new happens";
    unmountDone();
    limitReached();
    EXPECT_EQ(terminations, 1);
}

TEST_F(QuitFlowTest, NoQuestionForSessionEnd) {
    pending = true;
    EXPECT_EQ(flow.shouldTerminate(true), Reply::later) << "log-out or shut-down";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "askQuit"), 0);
    EXPECT_TRUE(flow.quitting());
}

TEST_F(QuitFlowTest, NoQuestionAfterARefusedStartUp) {
    pending = true;
    statusItem = false;
    EXPECT_EQ(flow.shouldTerminate(false), Reply::later);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "askQuit"), 0);
}

}  // namespace
}  // namespace tarvel::app
