/*
 * Runs the sync engine with a real Drive client and a real metadata store against a fake Drive
 * server. Two clients talk to the same server: one belongs to the engine, the other plays a second
 * machine that uploads, renames, moves and trashes. Each poll reads the change feed from the token
 * kept in the account row, applies the changes to the store and moves the token on.
 */
#include "CloudStack/SyncEngine.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/Notices.h"
#include "fakes/FakeGoogleDrive.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarvel {
namespace {

class SyncEndToEndTest : public testing::TempHome {
protected:
    void SetUp() override {
        // The base class comes first because home(), used for the database path, depends on it.
        TempHome::SetUp();
        root = server.addFolder({.name = "Tarvel Drive"});
        here = client();
        elsewhere = client();
        store = std::make_unique<MetadataStore>(home() / "db.sqlite");
        // The start token is taken after the root folder exists and before a test changes
        // anything, so the first poll covers just the test's own changes.
        store->setAccount(Account("me@example.com", root, std::nullopt, std::nullopt, here->startPageToken(), false,
                                  std::nullopt, false));
        engine = std::make_unique<SyncEngine>(*store, *here, root, [] { return std::nullopt; });
        engine->setNotifier([](const std::string&) {});
    }
    void TearDown() override {
        // The engine refers to the store, so it goes first, and the store closes its database
        // before the temporary home is taken down.
        engine.reset();
        store.reset();
        TempHome::TearDown();
    }
    std::shared_ptr<DriveClient> client() {
        DriveClient::Options o;
        o.apiHost = server.baseURL();
        return std::make_shared<DriveClient>(HttpSession::shared(), [](bool) { return std::string("fake-access-token"); },
                                             false, o);
    }
    std::optional<std::string> nameOf(const std::string& id) {
        auto item = store->item(id);
        return item ? std::optional(item->name) : std::nullopt;
    }

    testing::FakeGoogleDrive server;
    std::string root;
    std::shared_ptr<DriveClient> here, elsewhere;
    std::unique_ptr<MetadataStore> store;
    std::unique_ptr<SyncEngine> engine;
};

TEST_F(SyncEndToEndTest, ChangesMadeOnAnotherMachineReachTheStoreWithinOnePoll) {
    DriveMetadata m;
    m.name = "plan.txt";
    m.parents = std::vector<std::string>{root};
    const std::string id = elsewhere->upload("first draft", m, "text/plain", std::nullopt).id;
    EXPECT_TRUE(engine->pollNow());
    EXPECT_EQ(nameOf(id), "plan.txt");
    EXPECT_EQ(store->item(id)->parentId, root);

    const std::string folder = elsewhere->createFolder("Archive", root, std::nullopt).id;
    // The third argument lists parents to add and the fourth parents to remove, so together they
    // make a move.
    elsewhere->update(id, std::string("plan-v2.txt"), {folder}, {root}, std::nullopt);
    EXPECT_TRUE(engine->pollNow());
    EXPECT_EQ(nameOf(id), "plan-v2.txt");
    EXPECT_EQ(store->item(id)->parentId, folder);

    elsewhere->trash(id);
    EXPECT_TRUE(engine->pollNow());
    EXPECT_FALSE(store->item(id));
    EXPECT_FALSE(engine->pollNow());  // nothing new
}

// Other processes learn of a pull through the cross-process notice.
TEST_F(SyncEndToEndTest, APullThatChangedTheStorePostsTheNotice) {
    std::atomic<int> seen{0};
    auto observation = Notices::observe(SyncEngine::pulledNotification, [&] { ++seen; });
    // The fixture's engine has its notifier replaced by one that does nothing. This one keeps the
    // default, which posts the real notice.
    auto posting = std::make_unique<SyncEngine>(*store, *here, root, [] { return std::nullopt; });
    DriveMetadata m;
    m.name = "seen.txt";
    m.parents = std::vector<std::string>{root};
    elsewhere->upload("x", m, "text/plain", std::nullopt);
    EXPECT_TRUE(posting->pollNow());
    // The notice arrives asynchronously, so the count is waited for and not read at once.
    EXPECT_TRUE(testing::eventually([&] { return seen.load() > 0; }));
}

TEST_F(SyncEndToEndTest, AChangeMadeDuringAPullIsPickedUpByTheNext) {
    DriveMetadata m;
    m.name = "a.txt";
    m.parents = std::vector<std::string>{root};
    const std::string a = elsewhere->upload("a", m, "text/plain", std::nullopt).id;
    m.name = "b.txt";
    elsewhere->upload("b", m, "text/plain", std::nullopt);

    server.setMaxPageSize(1);  // the pull reads two pages
    // Two uploads at one change per page need two requests, and both are held so that the test can
    // act between them.
    server.server().stallNext("/drive/v3/changes", 2);
    std::thread poll([&] { engine->pollNow(); });
    ASSERT_TRUE(server.server().waitForStalled(1));
    server.server().releaseStalls();  // the first page
    ASSERT_TRUE(server.server().waitForStalled(1));
    // The first page has been released and the second request is waiting, so the rename falls in
    // the middle of the pass.
    elsewhere->update(a, std::string("a-renamed.txt"), {}, {}, std::nullopt);  // while the pull runs
    server.server().releaseStalls();
    poll.join();

    // What this poll answers is not checked, just the state it leaves: the new name is stored, and
    // a further poll finds nothing.
    engine->pollNow();
    EXPECT_EQ(nameOf(a), "a-renamed.txt");
    EXPECT_FALSE(engine->pollNow());
    // The stored token has caught up with the server's current one, so no change is left unread.
    EXPECT_EQ(store->account()->changesPageToken, here->startPageToken());
}

}  // namespace
}  // namespace tarvel
