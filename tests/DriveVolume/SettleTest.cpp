#include "OpsFixture.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

class Settle : public OpsFixture {
protected:
    // A new file of `size` (sparse) whose upload landed as `result` with checksum "h".
    uint64_t landed(const std::string& name, int64_t size, const std::string& result) {
        DriveVolume::Node n = volume->createFile(name, DriveVolume::rootID);
        volume->truncate(n.id, size);
        volume->close(n.id);
        markLanded(engine->staged().back().id, name, size, result, "h");
        return n.id;
    }
    // Records upload `id` of `name` as landed as `result` of `size` (checksum `hash`),
    // as the engine does once the cloud took it.
    void markLanded(const std::string& id, const std::string& name, int64_t size, const std::string& result,
                    std::optional<std::string> hash = std::nullopt) {
        Item it = row(result, name);
        it.size = size;
        it.md5 = hash;
        store->upsert({it}, false);
        Upload u = *store->upload(id);
        u.state = UploadState::done;
        u.resultDriveId = result;
        u.resultHash = hash;
        store->saveUpload(u);
    }
    // `content` as `id` in the cloud under version 5 and no checksum, as a server that
    // names versions by size and modification second may name several, and its row.
    void atVersionFive(const std::string& id, const std::string& content) {
        ops->put(id, content, "root", id + ".bin");
        ops->setRecord(id, [](DriveFile& f) {
            f.md5Checksum.reset();
            f.version = 5;
        });
        store->upsert({Item::fromDrive(ops->get(id, {}), DriveNameCipher())}, false);
    }
    // Upload `upload` recorded as landed onto `id` at version 5.
    void landedAtFive(const std::string& upload, const std::string& id) {
        Upload u = *store->upload(upload);
        u.state = UploadState::done;
        u.resultDriveId = id;
        u.resultVersion = 5;
        store->saveUpload(u);
    }
    // The cache adopts a moved copy on a task of its own.
    bool cached(const ChunkKey& key) {
        return eventually([&] { return cache->contains(key); });
    }
};

TEST_F(Settle, FinishedCopiesUpTo64MiBMoveIntoTheCache) {
    openOps();
    const int64_t limit = int64_t(64) << 20;
    const uint64_t fits = landed("fits.bin", limit, "c1");
    const uint64_t over = landed("over.bin", limit + 1, "c2");
    const uint64_t queued = [&] {
        DriveVolume::Node n = volume->createFile("queued.bin", DriveVolume::rootID);
        volume->close(n.id);
        return n.id;
    }();
    const int before = volume->tasks().running();
    volume->settleFinishedUploads();
    EXPECT_TRUE(cached(ChunkKey{"c1", "h", 0}));
    // Every adoption the settle started has ended.
    eventually([&] { return volume->tasks().running() <= before; });
    ASSERT_LE(volume->tasks().running(), before);
    EXPECT_EQ(keyOf(fits), "c1");
    EXPECT_EQ(keyOf(over), "c2");
    EXPECT_FALSE(cache->contains(ChunkKey{"c2", "h", 0}));
    EXPECT_FALSE(copyOf("c1"));
    EXPECT_FALSE(copyOf("c2"));
    // A queued upload keeps its copy and its "new:" key.
    EXPECT_EQ(keyOf(queued).rfind("new:", 0), 0u);
    EXPECT_TRUE(copyOf(keyOf(queued)));
    EXPECT_EQ(scratchFiles().size(), 2u);
}

TEST_F(Settle, AChangedChecksumOrADirtyCopyIsNotCached) {
    openOps();
    const uint64_t changed = landed("a.bin", 10, "c1");
    Item it = *store->item("c1");
    it.md5 = "elsewhere";
    store->upsert({it}, false);
    const uint64_t dirty = landed("b.bin", 10, "c2");
    volume->write(dirty, std::string_view("x"), 0);
    volume->settleFinishedUploads();
    EXPECT_EQ(keyOf(changed), "c1");
    EXPECT_FALSE(cache->contains(ChunkKey{"c1", "h", 0}));
    EXPECT_FALSE(cache->contains(ChunkKey{"c1", "elsewhere", 0}));
    // Edited after its stage: the copy stays (nothing cached) but is the landed file's.
    EXPECT_EQ(keyOf(dirty), "c2");
    EXPECT_TRUE(copyOf("c2"));
    EXPECT_FALSE(cache->contains(ChunkKey{"c2", "h", 0}));
}

// A new file written again after its first upload landed: its name, looked up or
// listed, still leads to the open node with the written bytes, never to a second node
// for the landed row with the older content.
TEST_F(Settle, ANewFileWrittenAgainAfterItLandedKeepsItsNode) {
    openOps();
    const uint64_t open = landed("b.bin", 10, "c2");
    volume->write(open, std::string_view("0123456789abcdef"), 0);
    DriveVolume::Node found = volume->lookup("b.bin", DriveVolume::rootID);
    EXPECT_EQ(found.id, open);
    EXPECT_EQ(found.size, 16);
    int named = 0;
    for (const DriveVolume::Node& n : volume->list(DriveVolume::rootID)) {
        if (n.name != "b.bin") continue;
        ++named;
        EXPECT_EQ(n.id, open);
        EXPECT_EQ(n.size, 16);
    }
    EXPECT_EQ(named, 1);
    // The next close overwrites the landed file on the version it left.
    volume->close(open);
    EXPECT_EQ(engine->staged().back().targetDriveId, std::optional<std::string>("c2"));
}

// The same while the next save's stage is still in flight when the first upload
// lands: the name must not lead to a second node for the landed row meanwhile.
TEST_F(Settle, ANewFileWhoseFirstUploadLandsDuringTheNextStageKeepsItsNode) {
    openOps();
    DriveVolume::Node n = volume->createFile("b.bin", DriveVolume::rootID);
    volume->write(n.id, std::string_view("0123456789"), 0);
    volume->close(n.id);
    const std::string first = engine->staged().back().id;
    volume->write(n.id, std::string_view("0123456789abcdef"), 0);
    std::optional<DriveVolume::Node> found;
    std::vector<DriveVolume::Node> listed;
    engine->duringNextStage([&] {
        cloudFile("c2", "b.bin");
        markLanded(first, "b.bin", 10, "c2");
        found = volume->lookup("b.bin", DriveVolume::rootID);
        listed = volume->list(DriveVolume::rootID);
    });
    volume->close(n.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, n.id);
    EXPECT_EQ(found->size, 16);
    int named = 0;
    for (const DriveVolume::Node& e : listed) {
        if (e.name != "b.bin") continue;
        ++named;
        EXPECT_EQ(e.id, n.id);
        EXPECT_EQ(e.size, 16);
    }
    EXPECT_EQ(named, 1);
    EXPECT_EQ(keyOf(n.id), "c2");
}

// A new file's upload lands while the copy cannot be settled yet (here a cancel
// from the application is under way; the same holds for a landing between a
// listing's settling and its read of the folder): the listing shows the copy under
// its node, never the landed row as a second node with the older content, and the
// lookup that follows finds the same node.
TEST_F(Settle, ACopyWhoseUploadLandsBeforeItCanSettleKeepsItsNodeInListings) {
    openOps();
    DriveVolume::Node n = volume->createFile("b.bin", DriveVolume::rootID);
    volume->write(n.id, std::string_view("0123456789"), 0);
    volume->close(n.id);
    const std::string first = engine->staged().back().id;
    volume->write(n.id, std::string_view("0123456789abcdef"), 0);
    std::vector<DriveVolume::Node> listed;
    std::optional<DriveVolume::Node> found;
    engine->duringNextCancelByUser([&] {
        cloudFile("c2", "b.bin");
        markLanded(first, "b.bin", 10, "c2");
        listed = volume->list(DriveVolume::rootID);
        found = volume->lookup("b.bin", DriveVolume::rootID);
    });
    EXPECT_FALSE(volume->cancelUpload(first));
    int named = 0;
    for (const DriveVolume::Node& e : listed) {
        if (e.name.rfind("b", 0) != 0) continue;
        ++named;
        EXPECT_EQ(e.name, "b.bin");
        EXPECT_EQ(e.id, n.id);
        EXPECT_EQ(e.size, 16);
    }
    EXPECT_EQ(named, 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, n.id);
    EXPECT_EQ(found->size, 16);
    // Once the cancel is over the copy becomes the landed file's, on the same node.
    EXPECT_EQ(volume->lookup("b.bin", DriveVolume::rootID).id, n.id);
    EXPECT_EQ(keyOf(n.id), "c2");
}

// A server whose version of a file is its size and modification second names an
// edit of the same size made within that second as it named the version before:
// the older bytes cached under that name are never served once the edit landed,
// whether the copy moves into the cache (in the background) or is too big to.
TEST_F(Settle, AnEditLandingUnderTheVersionBeforeNeverServesItsCachedBytes) {
    struct Case {
        const char* what;
        std::string id;
        int64_t size;
    } cases[] = {
        {"moved into the cache", "f1", 10},
        {"too big to move into the cache", "f2", DriveVolume::kRetireLimit + 1},
    };
    for (const Case& c : cases) atVersionFive(c.id, std::string(static_cast<size_t>(c.size), 'o'));
    openOps();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t node = idOf(c.id);
        ASSERT_EQ(readAll(node, 4), "oooo");
        // A first read of a few bytes of a big file keeps only a part of its chunk.
        const ChunkKey first{c.id, "5", 0};
        ASSERT_TRUE(cache->contains(first) || std::filesystem::exists(cache->partURL(first)));
        volume->write(node, std::string_view("new"), 0);
        volume->close(node);
        const std::string upload = engine->staged().back().id;
        atVersionFive(c.id, "new" + std::string(static_cast<size_t>(c.size) - 3, 'o'));
        landedAtFive(upload, c.id);
        volume->settleFinishedUploads();
        ASSERT_FALSE(copyOf(c.id));
        EXPECT_EQ(readAll(node, 4), "newo");
    }
}

// The same edit landing while the drive is not running: the copy, dropped at the
// next start as landed, takes the older cached bytes with it.
TEST_F(Settle, AnEditThatLandedWhileStoppedNeverServesTheCachedBytesBefore) {
    atVersionFive("f1", "oooooooooo");
    openOps();
    ASSERT_EQ(readAll(idOf("f1"), 4), "oooo");
    ASSERT_TRUE(cache->contains(ChunkKey{"f1", "5", 0}));
    volume->write(idOf("f1"), std::string_view("new"), 0);
    volume->close(idOf("f1"));
    const std::string upload = engine->staged().back().id;
    volume.reset();

    atVersionFive("f1", "newooooooo");
    landedAtFive(upload, "f1");
    openOps();
    EXPECT_FALSE(copyOf("f1"));
    EXPECT_EQ(readAll(idOf("f1"), 4), "newo");
}

}  // namespace
}  // namespace tarvel::testing
