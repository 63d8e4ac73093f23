/*
 * Checks FeedUpdater against a local HTTP server that serves a signed JSON feed. A test sets the
 * document, builds an updater with a given build number, starts it and waits on checksDone()
 * before looking at the announced releases. Both the served text and the announcements are guarded
 * by mutexes, as they are touched outside the test's own thread.
 */
#include "Tarveldrive/Desktop/Update/FeedUpdater.h"

#include "TarvelCore/Platform/Encoding.h"

#include "fakes/FakeServer.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <mutex>

namespace tarvel::app {
namespace {

const std::string kPrivate(32, '\x07');
// The public half of kPrivate.
const std::string kPublic = "6kpsY+KcUgq+9VB7Ey7F+ZVHdq6+vnuSQh7qaRRG0iw=";

// The route reads feed at each request, so serve() can replace the document while the server runs.
// Until then the body is empty.
struct FeedServer : testing::FakeServer {
    std::mutex mutex;
    std::string feed;
    FeedServer() {
        on("GET", "/feed.json", [this](const Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            res.set_content(feed, "application/json");
        });
        start();
    }
    void serve(const std::string& document) {
        std::lock_guard lock(mutex);
        feed = document;
    }
};

struct FeedUpdaterTest : ::testing::Test {
    FeedServer server;
    std::mutex mutex;
    std::vector<UpdateRelease> announced;
    std::unique_ptr<FeedUpdater> make(int64_t build) {
        FeedUpdater::Options options{server.baseURL() + "/feed.json", kPublic, build};
        // The third argument runs its work at once on the calling thread instead of a main queue,
        // so a release may be announced from the thread that made the check.
        return std::make_unique<FeedUpdater>(
            options, HttpSession::shared(), [](std::function<void()> f) { f(); },
            [this](UpdateRelease r) {
                std::lock_guard lock(mutex);
                announced.push_back(std::move(r));
            });
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return announced.size();
    }
};

TEST_F(FeedUpdaterTest, NewerSignedReleaseIsAnnouncedOnce) {
    const UpdateRelease release{"0.2.0", 12, "https://tarveldrive.invalid/0.2.0", ""};
    server.serve(UpdateFeed::sign(release, kPrivate));
    auto updater = make(11);
    EXPECT_FALSE(updater->automaticallyDownloads()) << "installing is the package manager's";
    updater->start();
    // The count is read as soon as the check is done, so the updater has to announce a release
    // before it counts the check.
    ASSERT_TRUE(testing::eventually([&] { return updater->checksDone() == 1; }));
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(announced[0], release);
    updater->checkNow();
    ASSERT_TRUE(testing::eventually([&] { return updater->checksDone() == 2; }));
    EXPECT_EQ(count(), 1u) << "the same release is told once";
}

// Build 12 is offered to build 12, so it is not newer. The forged feed offers 99 to build 1, so
// only its signature, made with another key, can hold it back. Both checks still count as done.
TEST_F(FeedUpdaterTest, NothingForTheSameBuildOrAForgedFeed) {
    server.serve(UpdateFeed::sign({"0.2.0", 12, "https://tarveldrive.invalid/", ""}, kPrivate));
    auto current = make(12);
    current->start();
    ASSERT_TRUE(testing::eventually([&] { return current->checksDone() == 1; }));
    EXPECT_EQ(count(), 0u);

    server.serve(UpdateFeed::sign({"9.9.9", 99, "https://evil.invalid/", ""}, std::string(32, '\x09')));
    auto forged = make(1);
    forged->start();
    ASSERT_TRUE(testing::eventually([&] { return forged->checksDone() == 1; }));
    EXPECT_EQ(count(), 0u);
}

// An empty feed address makes start() and checkNow() do nothing, so the counters can be read
// without waiting.
TEST_F(FeedUpdaterTest, NoFeedConfiguredNeverChecks) {
    FeedUpdater updater({"", kPublic, 1}, HttpSession::shared(), [](std::function<void()> f) { f(); },
                        [](UpdateRelease) {});
    updater.start();
    updater.checkNow();
    EXPECT_EQ(updater.checksDone(), 0);
    EXPECT_EQ(server.count("/feed.json"), 0u);
}

}  // namespace
}  // namespace tarvel::app
