/*
 * Builds whole service stacks per cloud and checks how they are put together and taken down: which
 * store and client they use, whether they can pull, and that stopping waits for uploads and change
 * passes. Most tests hand in a store and a manual clock, and swap in an in-memory drive before the
 * stack is made, since that is when the client is chosen. Two more follow the master key from the
 * secret store to the reader, and volume requests through the binding to the upload queue.
 */
#include "CloudAccess/CloudSessions.h"
#include "CloudAccess/Keychain.h"
#include "CloudStack/Backends.h"
#include "CloudStack/CloudStack.h"
#include "CloudStack/EngineBinding.h"
#include "CloudStack/FeedFixture.h"
#include "CloudStack/ScopedBackend.h"
#include "Encryption/TDE1.h"
#include "GoogleDrive/DriveClient.h"
#include "fakes/MemoryDrive.h"
#include "fakes/SecretsDir.h"
#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <thread>

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

class CloudStackTest : public testing::TempHome {
protected:
    // The home comes first because the store's file lies in it; the backends must be registered
    // before a test makes a stack.
    void SetUp() override {
        TempHome::SetUp();
        Backends::registerBuiltIn();
        store = std::make_shared<MetadataStore>(home() / "given.sqlite", clock);
    }
    // Lets go of the store before the home that holds its file is torn down.
    void TearDown() override {
        store.reset();
        TempHome::TearDown();
    }
    // The row starts the change feed at token "t1", which scripted pages must use as their key.
    // Passing wholeDrive leads to a wide Google client.
    void putAccount(std::optional<std::string> wholeDrive = std::nullopt) {
        store->setAccount(Account("me@example.com", "root-1", "trash", std::nullopt, "t1", false, wholeDrive, false));
    }

    ManualClock clock;
    std::shared_ptr<MetadataStore> store;
};

TEST_F(CloudStackTest, OnlyAKeyOfThirtyTwoBytesCounts) {
    const CloudID cloud = CloudID::fresh(CloudProvider::google);
    Keychain keychain("com.tarveldrive", std::nullopt, testing::secretsDir());
    // Made once, before any key exists, and used throughout: later changes to the secret store
    // must show through this same function.
    auto masterKey = CloudStack::masterKeyFunction(cloud, TDConfig(), testing::secretsDir());
    EXPECT_FALSE(masterKey());  // no item
    // One byte short, exact, one byte long: a wrong size gives no key rather than a cut or padded
    // one.
    for (auto [size, counts] : std::vector<std::pair<size_t, bool>>{{31, false}, {32, true}, {33, false}}) {
        SCOPED_TRACE(size);
        const std::string bytes(size, '\x5a');
        keychain.set(bytes, cloud.masterKeyName());
        std::optional<SymmetricKey> key = masterKey();  // read afresh on every call
        ASSERT_EQ(key.has_value(), counts);
        if (counts) {
            EXPECT_EQ(key->data(), bytes);
        }
    }
    keychain.remove(cloud.masterKeyName());
    EXPECT_FALSE(masterKey());
}

TEST_F(CloudStackTest, AGivenStoreIsUsedAndTheAccountRowChoosesTheClient) {
    putAccount("whole");
    auto stack = CloudStack::make(CloudID::google, TDConfig(), std::nullopt, store, clock);
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->store, store);
    // No second database was opened beside the given store.
    EXPECT_FALSE(std::filesystem::exists(stack->paths.dbURL(CloudID::google)));
    auto google = std::dynamic_pointer_cast<DriveClient>(stack->drive);
    ASSERT_TRUE(google);
    EXPECT_TRUE(google->wide());
    EXPECT_TRUE(stack->pull);
    EXPECT_TRUE(std::filesystem::is_directory(stack->paths.stagingDir(CloudID::google)));
    stack->stop();
}

TEST_F(CloudStackTest, WithoutAStoreTheCloudsOwnDatabaseOpens) {
    auto stack = CloudStack::make(CloudID::dropbox, TDConfig(), std::nullopt, nullptr, clock);
    ASSERT_TRUE(stack);
    EXPECT_TRUE(std::filesystem::exists(stack->paths.dbURL(CloudID::dropbox)));
    EXPECT_FALSE(stack->store->account());  // no row: still a stack
    stack->stop();

    // A database that cannot be opened gives no stack.
    const Paths paths = Paths::forAppGroup(std::nullopt);
    // A fresh id has its own database path, so the folder put there does not disturb the other
    // clouds.
    const CloudID broken = CloudID::fresh(CloudProvider::google);
    std::filesystem::create_directories(paths.dbURL(broken));  // a folder where the file goes
    EXPECT_FALSE(CloudStack::make(broken, TDConfig(), std::nullopt, nullptr, clock));
}

using testing::ScopedBackend;

TEST_F(CloudStackTest, SFTPHasNoPull) {
    const CloudID sftp = CloudID::fresh(CloudProvider::sftp);
    ScopedBackend backend(CloudProvider::sftp,
                          [](const CloudSessions::ClientParts&) { return std::make_shared<testing::MemoryDrive>(); });
    auto stack = CloudStack::make(sftp, TDConfig(), std::nullopt, store, clock);
    ASSERT_TRUE(stack);
    // The pull function itself is empty, so callers have to test it before calling.
    EXPECT_FALSE(stack->pull);
    stack->stop();
}

TEST_F(CloudStackTest, StopEndsUploadsAndPollingAndWaitsForThem) {
    putAccount();
    auto drive = std::make_shared<testing::MemoryDrive>();
    // Must come before the stack is made: the stack asks the registry for its drive while it is
    // being built.
    ScopedBackend backend(CloudProvider::google, [&](const CloudSessions::ClientParts&) { return drive; });
    auto stack = CloudStack::make(CloudID::google, TDConfig(), std::nullopt, store, clock);
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->drive, drive);
    stack->uploads->start(false);
    stack->sync->startPolling();
    // Waits for the first pass, so the count below is settled.
    ASSERT_TRUE(stack->sync->waitIdle());
    EXPECT_EQ(stack->sync->pulls(), 1);
    // The count is still 1 at the end of the test, so this answer comes from the pass already made
    // and not from a new one.
    EXPECT_EQ(stack->pull(clock.now() - 1s, 1s, {}), PullOutcome::fresh);

    CloudStack copy = *stack;  // copies share the services
    copy.stop();
    EXPECT_TRUE(stack->uploads->snapshot().stopped);
    // A minute passes on the manual clock; an unchanged count shows that polling has ended.
    clock.advance(60s);
    ASSERT_TRUE(stack->sync->waitIdle());
    EXPECT_EQ(stack->sync->pulls(), 1);
}

// An upload task and a change pass are both under way when the stack stops: stop
// returns only after both have ended.
TEST_F(CloudStackTest, StopWaitsForTheEnginesWorkUnderWay) {
    putAccount();
    auto feed = std::make_shared<testing::ScriptedFeed>();
    // Declared before the stack, so it outlives the feed reads that wait on it.
    testing::Gate pageHeld;
    feed->hold = &pageHeld;
    // Keyed by the account's token "t1". Applying the page stores item "a" and moves the token to
    // "t2", which is how the test sees that the pass was finished and not dropped.
    feed->pages = {{"t1", ChangePage{{testing::seen(testing::cloudFile("a", "a.txt", "root-1"))}, std::nullopt, "t2"}}};
    ScopedBackend backend(CloudProvider::google, [&](const CloudSessions::ClientParts&) { return feed; });
    auto stack = CloudStack::make(CloudID::google, TDConfig(), std::nullopt, store, clock);
    ASSERT_TRUE(stack);
    stack->sync->setNotifier([](const std::string&) {});

    testing::Gate choreRunning, choreRelease;
    std::atomic<bool> stopAsked{false}, choreEnded{false};
    // The predicate is constantly false, so a stop request alone ends the wait. The chore then
    // stays alive until it is released, which gives a stop that does not wait the chance to return
    // too early. It captures locals by reference, so it must end before they go.
    stack->uploads->addChore([&](std::stop_token stop) {
        choreRunning.open();
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock l(m);
        cv.wait(l, stop, [] { return false; });
        stopAsked = true;
        choreRelease.wait();
        choreEnded = true;
    });
    stack->sync->startPolling();
    ASSERT_TRUE(choreRunning.wait());
    ASSERT_TRUE(eventually([&] { return feed->calls().size() == 1; }));  // the pass reads its page

    bool choreEndedFirst = false, passEndedFirst = false;
    // The stop blocks until both gates open, and this test's own thread opens them, so it has to
    // run on another one.
    std::thread stopper([&] {
        stack->stop();
        // Read right after the stop returns: a false here means the stop did not wait for the
        // chore, even if the chore ends a moment later.
        choreEndedFirst = choreEnded;
        passEndedFirst = store->item("a").has_value();
    });
    EXPECT_TRUE(eventually([&] { return stopAsked.load(); }));  // the threads are joined either way
    choreRelease.open();
    pageHeld.open();
    stopper.join();
    EXPECT_TRUE(choreEndedFirst);
    EXPECT_TRUE(passEndedFirst);
    EXPECT_EQ(store->account()->changesPageToken, "t2");
    clock.advance(60s);
    ASSERT_TRUE(stack->sync->waitIdle());
    EXPECT_EQ(stack->sync->pulls(), 1);  // no pass after the stop
}

// The read path asks the secret store for the master key once per file version, not
// once per read: 256 MiB read warm in 128 KiB reads adds no call.
TEST_F(CloudStackTest, WarmReadsDoNotAskTheSecretStoreForTheKey) {
    const CloudID cloud = CloudID::fresh(CloudProvider::google);
    auto drive = std::make_shared<testing::MemoryDrive>();
    ScopedBackend backend(CloudProvider::google, [&](const CloudSessions::ClientParts&) { return drive; });
    auto stack = CloudStack::make(cloud, TDConfig(), std::nullopt, store, clock);
    ASSERT_TRUE(stack);
    const SymmetricKey mk = SymmetricKey::random();
    Keychain keychain("com.tarveldrive", std::nullopt, testing::secretsDir());
    // Set after the stack was made, which works because the key is looked up when it is needed.
    keychain.set(std::string(mk.data()), cloud.masterKeyName());

    std::atomic<int> asked{0};
    // The stack's own function, counted: what the reader is handed.
    RangeReader reader(stack->drive, stack->cache, [&, masterKey = stack->masterKey] {
        ++asked;
        return masterKey();
    });
    std::string plain(16 << 20, '\0');
    // The low byte of i * 131 repeats every 256 bytes; adding i >> 12 shifts it at each 4096, so
    // neighbouring 4 KiB blocks differ and data from a nearby wrong offset is noticed.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = char(i * 131 + (i >> 12));
    const SymmetricKey fk = SymmetricKey::random();
    const DriveFile f = drive->put("enc", TDE1::encrypt(plain, fk, TDE1::Header(fk, mk)));
    // The size is that of the plain text, while checksum and version describe the encrypted file
    // on the drive.
    const Item item("enc", "root", "enc", std::nullopt, false, int64_t(plain.size()), std::nullopt, f.md5Checksum,
                    f.version, std::nullopt, true, false, std::nullopt, std::nullopt);

    std::string out(128 << 10, '\0');
    auto readAll = [&] {
        // 16 MiB in steps of 128 KiB makes 128 reads per pass, so the 16 warm passes make 2048.
        for (int64_t at = 0; at < int64_t(plain.size()); at += int64_t(out.size())) {
            ASSERT_EQ(reader.read(item, at, out), out.size());
            ASSERT_EQ(out, plain.substr(size_t(at), out.size())) << at;
        }
    };
    readAll();  // cold: fills the cache
    EXPECT_LE(asked.load(), 1);
    // The warm passes are held against this count, so the check does not depend on how often the
    // cold pass asked.
    const int cold = asked.load();
    for (int pass = 0; pass < 16; ++pass) readAll();  // 16 x 16 MiB
    EXPECT_EQ(asked.load(), cold);
    keychain.remove(cloud.masterKeyName());
    stack->stop();
}

// The upload queue is not started here, so the staged upload stays pending and can still be
// renamed and cancelled.
TEST_F(CloudStackTest, TheVolumeReachesTheEngineThroughTheBinding) {
    putAccount();
    auto drive = std::make_shared<testing::MemoryDrive>();
    ScopedBackend backend(CloudProvider::google, [&](const CloudSessions::ClientParts&) { return drive; });
    auto stack = CloudStack::make(CloudID::google, TDConfig(), std::nullopt, store, clock);
    ASSERT_TRUE(stack);
    EngineBinding binding(stack->uploads);
    const auto contents = home() / "note.txt";
    std::ofstream(contents) << "hello";
    VolumeEngine::StageRequest request;
    request.contents = contents;
    request.parentId = "root-1";
    request.name = "note.txt";
    // The caller picks the id, and the calls below find the upload by it.
    request.id = "u1";
    Upload staged = binding.stage(request, {});
    EXPECT_EQ(staged.id, "u1");
    EXPECT_EQ(store->upload("u1")->name, "note.txt");
    EXPECT_EQ(binding.updatePending("u1", std::string("renamed.txt"), std::nullopt).name, "renamed.txt");
    EXPECT_TRUE(binding.cancelByUser("u1", {}));
    // The queues answer through the binding too: nothing pending, nothing gone.
    binding.kickCreates();
    // The upload was cancelled above, so there is nothing to create and the one-second limit is
    // not a wait the test relies on.
    binding.ensureCreated("u1", std::chrono::seconds(1), {});
    EXPECT_EQ(binding.recentlyGone({"u1"}), std::set<std::string>{});
    binding.beginMove({});
    binding.endMove();
    stack->stop();
}

}  // namespace
}  // namespace tarvel
