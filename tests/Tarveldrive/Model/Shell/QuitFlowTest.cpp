#include "Tarveldrive/Model/Shell/QuitFlow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <coroutine>
#include <optional>

namespace tarvel::app {
namespace {
using namespace std::chrono_literals;
using Reply = QuitFlow::Reply;

// Holds the unsaved-edit rescan until the test lets it end, when asked to.
struct Gate {
    bool hold = false;
    std::coroutine_handle<> waiting;
    bool await_ready() const noexcept { return !hold; }
    void await_suspend(std::coroutine_handle<> h) noexcept { waiting = h; }
    void await_resume() const noexcept {}
    void open() {
        hold = false;
        if (auto h = std::exchange(waiting, {})) h.resume();
    }
};

struct FakeProgram final : QuitFlow::Program {
    bool isLaunched = true, mounted = true, statusItem = true, keepUnmounted = false;
    // What the rescan finds, and what is left to finish once it has.
    bool unsavedOnDisk = false, unsavedSeen = false, uploadsToFinish = false;
    Gate rescan;
    std::vector<std::string> calls;
    std::function<void()> unmountDone;  // held until the test finishes the unmount
    std::function<void()> limitReached; // the 10 s timer
    Duration limit{};
    int terminations = 0;

    bool launched() override { return isLaunched; }
    bool isMounted() override { return mounted; }
    bool statusItemMade() override { return statusItem; }
    Task<void> refreshUnsavedEdits() override {
        calls.push_back("recount");
        co_await rescan;
        unsavedSeen = unsavedOnDisk;
    }
    bool workToFinish() override { return unsavedSeen || uploadsToFinish; }
    void askQuit() override { calls.push_back("askQuit"); }
    void storeQuitStarted() override { calls.push_back("quitStarted"); }
    void setKeepUnmounted(bool keep) override { keepUnmounted = keep; }
    void closePalette() override { calls.push_back("closePalette"); }
    void showQuitting() override { calls.push_back("showQuitting"); }
    void unmountForced(std::function<void()> done) override {
        calls.push_back("unmount");
        unmountDone = std::move(done);
    }
    void after(Duration d, std::function<void()> f) override {
        limit = d;
        limitReached = std::move(f);
    }
    void terminate() override { ++terminations; }
};

struct QuitFlowTest : ::testing::Test {
    FakeProgram program;
    QuitFlow flow{program};

    // The reply, once the request has been answered.
    std::optional<Reply> request(bool systemQuit, std::shared_ptr<std::optional<Reply>> into = nullptr) {
        if (!into) into = std::make_shared<std::optional<Reply>>();
        start(collect(flow.shouldTerminate(systemQuit), into));
        return *into;
    }
    static Task<void> collect(Task<Reply> reply, std::shared_ptr<std::optional<Reply>> into) {
        *into = co_await std::move(reply);
    }
};

TEST_F(QuitFlowTest, BeforeStartUpQuitsAtOnceTouchingNothing) {
    program.isLaunched = false;
    EXPECT_EQ(request(false), Reply::now);
    EXPECT_TRUE(program.calls.empty());
}

TEST_F(QuitFlowTest, UnmountedDriveQuitsNow) {
    program.mounted = false;
    program.uploadsToFinish = true;
    EXPECT_EQ(request(false), Reply::now);
    EXPECT_EQ(program.calls, std::vector<std::string>{"quitStarted"});
    EXPECT_FALSE(flow.quitting());
}

// Whether a quit asks first: only unsaved edits as found by the rescan at the
// moment of asking, and uploads still to finish. A paused, failed or stuck upload
// is not among those: the quit goes ahead.
TEST_F(QuitFlowTest, AsksOnlyForWorkAQuitWouldStop) {
    struct Case {
        const char* what;
        bool unsavedOnDisk, unsavedSeenBefore, uploadsToFinish;
        Reply expected;
    };
    const Case cases[] = {
        {"nothing to finish (paused or failed uploads only)", false, false, false, Reply::later},
        {"a file still being saved, found by the rescan", true, false, false, Reply::cancel},
        {"an edit saved since the last count", false, true, false, Reply::later},
        {"an upload queued, uploading or committing", false, false, true, Reply::cancel},
    };
    for (const Case& k : cases) {
        FakeProgram p;
        p.unsavedOnDisk = k.unsavedOnDisk;
        p.unsavedSeen = k.unsavedSeenBefore;
        p.uploadsToFinish = k.uploadsToFinish;
        QuitFlow f{p};
        auto into = std::make_shared<std::optional<Reply>>();
        start(collect(f.shouldTerminate(false), into));
        EXPECT_EQ(*into, k.expected) << k.what;
        ASSERT_FALSE(p.calls.empty()) << k.what;
        EXPECT_EQ(p.calls.front(), "recount") << k.what << ": the count is refreshed before the answer";
        const bool asked = std::count(p.calls.begin(), p.calls.end(), "askQuit") == 1;
        EXPECT_EQ(asked, k.expected == Reply::cancel) << k.what;
        EXPECT_EQ(f.quitting(), k.expected == Reply::later) << k.what;
        EXPECT_EQ(p.keepUnmounted, k.expected == Reply::later) << k.what;
    }
}

TEST_F(QuitFlowTest, ConfirmedQuitGoesAheadAndEndsWithTheUnmount) {
    program.uploadsToFinish = true;
    ASSERT_EQ(request(false), Reply::cancel);
    program.calls.clear();
    flow.setQuitConfirmed(true);
    EXPECT_EQ(request(false), Reply::later);
    EXPECT_EQ(program.calls, (std::vector<std::string>{"quitStarted", "closePalette", "showQuitting", "unmount"}));
    EXPECT_TRUE(flow.quitting());
    EXPECT_TRUE(program.keepUnmounted);
    EXPECT_EQ(program.limit, 10s);
    EXPECT_EQ(program.terminations, 0);
    program.unmountDone();
    EXPECT_EQ(program.terminations, 1);
    program.limitReached();
    EXPECT_EQ(program.terminations, 1) << "the later limit finds the answer given";
}

TEST_F(QuitFlowTest, HungUnmountEndsAtTheLimit) {
    EXPECT_EQ(request(false), Reply::later);
    program.limitReached();
    EXPECT_EQ(program.terminations, 1);
    program.unmountDone();
    EXPECT_EQ(program.terminations, 1) << "the unmount's late answer is ignored";
}

TEST_F(QuitFlowTest, SecondQuitGetsTheSameSingleAnswer) {
    EXPECT_EQ(request(false), Reply::later);
    program.calls.clear();
    EXPECT_EQ(request(false), Reply::later);
    EXPECT_TRUE(program.calls.empty()) << "nothing new happens";
    program.unmountDone();
    program.limitReached();
    EXPECT_EQ(program.terminations, 1);
}

// A session end while the rescan of a user's quit still runs: the session's quit
// goes ahead, and the user's request, once its rescan ends, neither asks nor starts
// a second unmount.
TEST_F(QuitFlowTest, RequestDuringTheRescanIsSettledByTheQuitUnderWay) {
    program.uploadsToFinish = true;
    program.rescan.hold = true;
    auto first = std::make_shared<std::optional<Reply>>();
    EXPECT_EQ(request(false, first), std::nullopt) << "waiting for the rescan";
    EXPECT_EQ(request(true), Reply::later);
    program.rescan.open();
    EXPECT_EQ(*first, Reply::later);
    EXPECT_EQ(std::count(program.calls.begin(), program.calls.end(), "askQuit"), 0);
    EXPECT_EQ(std::count(program.calls.begin(), program.calls.end(), "unmount"), 1);
}

TEST_F(QuitFlowTest, NoQuestionForSessionEnd) {
    program.uploadsToFinish = true;
    EXPECT_EQ(request(true), Reply::later) << "log-out or shut-down";
    EXPECT_EQ(std::count(program.calls.begin(), program.calls.end(), "askQuit"), 0);
    EXPECT_TRUE(flow.quitting());
}

TEST_F(QuitFlowTest, NoQuestionAfterARefusedStartUp) {
    program.uploadsToFinish = true;
    program.statusItem = false;
    EXPECT_EQ(request(false), Reply::later);
    EXPECT_EQ(std::count(program.calls.begin(), program.calls.end(), "askQuit"), 0);
}

}  // namespace
}  // namespace tarvel::app
