#include "Tarveldrive/Model/Shell/HandOver.h"

#include <gtest/gtest.h>

#include <deque>

namespace tarvel::app {
namespace {
using Answer = InstanceChannel::Answer;
using Verb = InstanceRequest::Verb;

// A channel whose lock and answers follow a script, one entry per attempt.
struct ScriptedChannel : InstanceChannel {
    std::deque<bool> claims;
    std::deque<Answer> answers;
    std::vector<InstanceRequest> sent;
    bool claim() override {
        bool c = claims.empty() ? false : claims.front();
        if (!claims.empty()) claims.pop_front();
        return c;
    }
    Answer send(const InstanceRequest& r) override {
        sent.push_back(r);
        Answer a = answers.empty() ? Answer::unreachable : answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    }
    void listen(std::function<void(InstanceRequest)>) override {}
    void setQuitting() override {}
};

struct HandOverTest : ::testing::Test, HandOver::Program {
    ScriptedChannel channel;
    std::deque<std::function<void()>> later;  // the main queue's delayed work
    std::vector<Duration> delays;
    int startUps = 0;
    std::vector<InstanceRequest> handled;
    std::vector<int> exits;
    std::vector<std::string> logged;
    HandOver handOver{channel, *this};
    void after(Duration d, std::function<void()> f) override {
        delays.push_back(d);
        later.push_back(std::move(f));
    }
    void startUp() override { ++startUps; }
    void handle(const InstanceRequest& r) override { handled.push_back(r); }
    void exit(int status) override { exits.push_back(status); }
    void log(const std::string& message) override { logged.push_back(message); }
    // Runs the delayed work until none is left (or a bound, for a loop that never ends).
    void drain(int bound = 1000) {
        while (!later.empty() && bound-- > 0) {
            auto f = std::move(later.front());
            later.pop_front();
            f();
        }
    }
};

TEST_F(HandOverTest, FirstCopyStartsAndHandlesItsOwnURLs) {
    channel.claims = {true};
    InstanceRequest urls{Verb::openURLs, {"tarveldrive://oauth?state=s"}};
    handOver.begin(urls);
    EXPECT_EQ(startUps, 1);
    EXPECT_EQ(handled, std::vector<InstanceRequest>{urls});
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(handOver.outcome(), HandOver::Outcome::startedUp);
}

TEST_F(HandOverTest, PlainLaunchOfTheFirstCopyHandlesNothing) {
    channel.claims = {true};
    handOver.begin({Verb::activate, {}});
    EXPECT_EQ(startUps, 1);
    EXPECT_TRUE(handled.empty());
}

TEST_F(HandOverTest, RunningCopyTakesTheRequestAndThisLaunchEnds) {
    channel.answers = {Answer::taken};
    InstanceRequest verb{Verb::copyLink, {"/home/a/Tarvel Drive/x.txt"}};
    handOver.begin(verb);
    EXPECT_EQ(channel.sent, std::vector<InstanceRequest>{verb});
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(startUps, 0);
    EXPECT_EQ(handOver.outcome(), HandOver::Outcome::handedOver);
}

TEST_F(HandOverTest, WaitsWhileTheOlderCopyQuitsThenStarts) {
    // The older copy quits for longer than 50 tries: still waited for.
    for (int i = 0; i < 80; ++i) {
        channel.claims.push_back(false);
        channel.answers.push_back(Answer::quitting);
    }
    channel.claims.push_back(true);
    handOver.begin({Verb::openURLs, {"tarveldrive://x"}});
    drain();
    EXPECT_EQ(startUps, 1);
    EXPECT_EQ(handled.size(), 1u) << "the URL is handled by the new copy itself";
    EXPECT_TRUE(exits.empty());
    ASSERT_FALSE(delays.empty());
    for (auto d : delays) EXPECT_EQ(d, std::chrono::milliseconds(200));
}

// An older copy that is alive and not quitting is never joined by a second copy.
TEST_F(HandOverTest, OlderCopyStillAliveIsHandedOverNotJoined) {
    channel.answers = {Answer::quitting, Answer::quitting, Answer::taken};
    handOver.begin({Verb::activate, {}});
    drain();
    EXPECT_EQ(startUps, 0);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(channel.sent.size(), 3u);
}

TEST_F(HandOverTest, SilentLockHolderGetsFiftyTriesThenThisLaunchGivesUp) {
    handOver.begin({Verb::activate, {}});
    drain();
    EXPECT_EQ(channel.sent.size(), static_cast<size_t>(HandOver::kMaxUnanswered));
    EXPECT_EQ(exits, std::vector<int>{1});
    EXPECT_EQ(startUps, 0);
    EXPECT_EQ(handOver.outcome(), HandOver::Outcome::gaveUp);
    EXPECT_EQ(logged, std::vector<std::string>{"tarveldrive is already running but doesn't answer; not starting a second copy"})
        << "the terminal hears why nothing started";
}

TEST_F(HandOverTest, LockFreedWhileUnansweredStartsUp) {
    channel.claims = {false, false, true};
    handOver.begin({Verb::activate, {}});
    drain();
    EXPECT_EQ(startUps, 1);
    EXPECT_TRUE(exits.empty());
}

TEST_F(HandOverTest, QuittingResetsTheUnansweredCount) {
    // 49 silences, a quitting answer, then 49 more silences and the lock: the count of
    // silences starts again after the older copy said it was quitting.
    for (int i = 0; i < 49; ++i) channel.answers.push_back(Answer::unreachable);
    channel.answers.push_back(Answer::quitting);
    for (int i = 0; i < 49; ++i) channel.answers.push_back(Answer::unreachable);
    for (int i = 0; i < 99; ++i) channel.claims.push_back(false);
    channel.claims.push_back(true);
    handOver.begin({Verb::activate, {}});
    drain();
    EXPECT_EQ(startUps, 1);
    EXPECT_TRUE(exits.empty());
}

}  // namespace
}  // namespace tarvel::app
