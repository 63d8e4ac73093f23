// The metadata queue and the SFTP mode batch.
#include "EngineFixture.h"

#include "Store/PendingRows.h"

namespace tarvel::testing {
namespace {


// Makes the store's row for a plain file in root. Tests that put several files there pass a name,
// so that siblings do not share the default one.
Item file(const std::string& id, const std::string& name = "f.txt") {
    return Item(id, "root", name, std::nullopt, false, 1, "text/plain", std::nullopt, std::nullopt, std::nullopt,
                false, false, std::nullopt, std::nullopt);
}

class MetaQueue : public EngineTest {
protected:
    // Reads the queued change of an item from the store. None means the change is finished,
    // whether it was sent or dropped.
    std::optional<PendingMeta> pending(const std::string& id) {
        return store->pool().read([&](db::ReadTx& tx) { return store->pendingMeta(tx, id); });
    }
    // Looks at the cloud's copy and not at the store, which can already have a change that was
    // never sent. A file without properties and one that lacks the key both give none.
    std::optional<std::string> prop(const std::string& id, const std::string& key) {
        DriveFile f = drive.get(id);
        if (!f.appProperties || !f.appProperties->count(key)) return std::nullopt;
        return f.appProperties->at(key);
    }
};

TEST_F(MetaQueue, ASecondChangeDuringAPushIsPushedAfterIt) {
    drive.put("i", "x", "root", "f.txt");
    store->upsert({file("i")}, false);
    started();
    drive.hold("update i");
    engine->queueMeta("i", 0644, std::nullopt, std::nullopt);
    ASSERT_TRUE(drive.waitHeld("update i", 1));
    // The first push is held in flight, so this change raises the row's generation to 2. When the
    // push of generation 1 ends, it must see the newer one and keep the row, or mode 600 would be
    // lost.
    engine->queueMeta("i", 0600, std::nullopt, std::nullopt);
    EXPECT_EQ(pending("i")->gen, 2);
    drive.release("update i");
    settle();
    EXPECT_EQ(drive.logged("update i"), 2);
    // The mode is stored as octal digits without the leading zero, so 0600 becomes "600".
    EXPECT_EQ(prop("i", "tdMode"), "600");
    EXPECT_FALSE(pending("i")) << "the second push finished the row";
}

// A folder's new times (one per new entry, in an untar) are held and sent as one
// request once the hold is over; a file's time, and a folder's mode, go at once.
TEST_F(MetaQueue, AFoldersTimesWithinItsHoldGoAsOneRequest) {
    Item folderItem = file("d", "d");
    folderItem.isFolder = true;
    folderItem.mime = std::string(DriveFile::folderMimeType);
    drive.folder("d", "root", "d");
    drive.put("i", "x", "root", "f.txt");
    store->upsert({folderItem, file("i")}, false);
    started();
    // The time has a 250 ms part, so the equality checks on last also show that milliseconds
    // survive in the store and in the cloud.
    const SystemTime first{std::chrono::milliseconds(1'600'000'000'250)};
    const SystemTime last = first + std::chrono::seconds(1);
    engine->queueMeta("d", std::nullopt, std::nullopt, first);
    engine->queueMeta("i", std::nullopt, std::nullopt, first);
    settle();
    EXPECT_EQ(drive.logged("setModified i"), 1) << "a file's time is not held";
    EXPECT_EQ(drive.logged("setModified d"), 0);
    advance(std::chrono::seconds(1));
    engine->queueMeta("d", std::nullopt, std::nullopt, last);
    EXPECT_EQ(store->item("d")->modifiedTime, last) << "the store has the time at once";
    // Counted from the first time, this is 1.9 seconds and the next step is 2.2, so the hold ends
    // between the two. Had the second time started a new hold, it would be only 1.2 seconds old at
    // that point and nothing would have gone out.
    advance(std::chrono::milliseconds(900));
    EXPECT_EQ(drive.logged("setModified d"), 0) << "a second time keeps the first one's hold";
    advance(std::chrono::milliseconds(300));
    EXPECT_EQ(drive.logged("setModified d"), 1);
    // The one request carries the later time; the first was replaced while it waited.
    EXPECT_EQ(drive.get("d").modifiedTime, last);
    EXPECT_FALSE(pending("d"));
    engine->queueMeta("d", 0700, std::nullopt, std::nullopt);
    settle();
    EXPECT_EQ(drive.logged("update d"), 1) << "a folder's mode is not held";
}

TEST_F(MetaQueue, QuarantineTextsUpToTheLimitAreSent) {
    struct Case {
        std::string text;
        std::optional<std::string> sent;
    };
    // An empty text is sent as "-", which keeps it apart from having no quarantine property. 118
    // characters are the longest text that goes.
    const std::vector<Case> cases = {
        {"", "-"},
        {std::string(118, 'q'), std::string(118, 'q')},
        {std::string(119, 'q'), std::nullopt},
    };
    started();
    int n = 0;
    for (const Case& c : cases) {
        // Each case has its own item, so a property left by an earlier case cannot pass for a
        // result.
        const std::string id = "q" + std::to_string(n++);
        drive.put(id, "x");
        store->upsert({file(id, id)}, false);
        engine->queueMeta(id, 0640, c.text, std::nullopt);
        settle();
        // A text that is too long is left out whole, not cut to fit, and it does not hold back the
        // mode queued with it.
        EXPECT_EQ(prop(id, "tdQuar"), c.sent) << c.text.size();
        EXPECT_EQ(prop(id, "tdMode"), "640") << "the mode goes anyway";
        EXPECT_FALSE(pending(id));
    }
}

TEST_F(MetaQueue, OnlyATimeOnAPathAddressedCloudFinishesWithoutAChange) {
    drive.setFlags(true, false);
    drive.put("t", "x");
    store->upsert({file("t")}, false);
    started();
    // There is no mode or quarantine text to send, so no update goes out. The row must still be
    // cleared, or it would sit in the queue with nothing to do.
    engine->queueMeta("t", std::nullopt, std::nullopt, clock.now());
    settle();
    EXPECT_EQ(drive.logged("update t"), 0);
    EXPECT_FALSE(pending("t"));
}

TEST_F(MetaQueue, ATransientFailureWaitsItsBackOffAndARefusalIsDroppedAndLogged) {
    drive.put("a", "x");
    drive.put("b", "x");
    store->upsert({file("a"), file("b", "b.txt")}, false);
    started();
    drive.failNextCall("update a", std::make_exception_ptr(DriveError::http(503)));
    engine->queueMeta("a", 0600, std::nullopt, std::nullopt);
    settle();
    ASSERT_TRUE(pending("a"));
    ASSERT_TRUE(pending("a")->retryAt);
    // The retry time is kept as seconds since the epoch in a double, hence the comparison with a
    // tolerance. The first back-off is one second, and advancing the clock by just that much sends
    // the change.
    EXPECT_NEAR(*pending("a")->retryAt - std::chrono::duration<double>(clock.now().time_since_epoch()).count(), 1,
                0.01);
    advance(std::chrono::seconds(1));
    EXPECT_FALSE(pending("a"));
    EXPECT_EQ(prop("a", "tdMode"), "600");

    // A 400 answer would be the same next time, so unlike the 503 it gets no retry: the row is
    // dropped and counted as refused.
    drive.failNextCall("update b", std::make_exception_ptr(DriveError::http(400, "invalid")));
    engine->queueMeta("b", 0600, std::nullopt, std::nullopt);
    settle();
    EXPECT_FALSE(pending("b"));
    EXPECT_EQ(store->pendingWorkCounts().refused, 1);
}

TEST_F(MetaQueue, TheModeBatchMakesANinthItemWaitAndSendsTheLatestMode) {
    drive.setFlags(true, false);
    for (int i = 0; i < 9; ++i) {
        drive.put("m" + std::to_string(i), "x");
        store->upsert({file("m" + std::to_string(i), "m" + std::to_string(i))}, false);
    }
    started();
    drive.hold("update");
    // Eight different items fill the batch, and the held update keeps it from emptying.
    for (int i = 0; i < 8; ++i) engine->setStat("m" + std::to_string(i), 0600);
    engine->setStat("m0", 0644);  // already in the full batch: replaced without waiting
    std::atomic<bool> ninthDone{false};
    // The ninth call blocks until there is room, so it needs its own thread. On the test's thread
    // it would never return, because the release that makes room comes later.
    std::thread ninth([&] {
        engine->setStat("m8", 0600);
        ninthDone = true;
    });
    ASSERT_TRUE(drive.waitHeld("update", 1));
    EXPECT_FALSE(ninthDone.load());
    // The release must come before the join, which waits for a call that cannot finish while the
    // batch is full.
    drive.release("update");
    ninth.join();
    settle();
    EXPECT_TRUE(ninthDone);
    EXPECT_EQ(prop("m0", "tdMode"), "644");
    EXPECT_EQ(prop("m8", "tdMode"), "600");
}

TEST_F(MetaQueue, AModeForAnItemTheServerDoesNotShowYetIsSentOnceMore) {
    drive.setFlags(true, false);
    drive.put("s", "x");
    store->upsert({file("s")}, false);
    started();
    // Not found is no refusal here, since the item may simply not be visible on the server yet.
    // The mode is kept and sent again a second later.
    drive.failNextCall("update s", std::make_exception_ptr(DriveError(DriveError::Kind::notFound)));
    engine->setStat("s", 0700);
    settle();
    EXPECT_EQ(drive.logged("update s"), 1);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(drive.logged("update s"), 2);
    EXPECT_EQ(prop("s", "tdMode"), "700");
}

TEST_F(MetaQueue, AfterStopNobodyWaitsInTheModeBatch) {
    drive.setFlags(true, false);
    started();
    drive.hold("update");
    // These eight fill the batch while the update is held, so one more call would normally wait,
    // as the ninth does above.
    for (int i = 0; i < 8; ++i) engine->setStat("w" + std::to_string(i), 0600);
    engine->stop();
    engine->setStat("late", 0600);  // returns at once
    // Getting this far is the result: if the late call still waited, the test would hang instead
    // of failing a check.
    SUCCEED();
}

}  // namespace
}  // namespace tarvel::testing
