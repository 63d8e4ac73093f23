// A written file's close(2) (closeSoon): a new file's first save is staged by the
// closers while the writer goes on; every other close stages before it returns, so
// its writer hears of a failure; unmounting waits for the closers.
#include "OpsFixture.h"
#include "support/Eventually.h"
#include "support/Gate.h"
#include "Platform/FileOps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarvel::testing {
namespace {

class BackgroundClose : public OpsFixture {
protected:
    // The thread the next stage runs on, once it ran.
    void recordStageThread() {
        engine->duringNextStage([this] {
            std::lock_guard l(m);
            stagedOn = std::this_thread::get_id();
        });
    }
    std::optional<std::thread::id> stageThread() {
        std::lock_guard l(m);
        return stagedOn;
    }
    bool clean(const std::string& key) {
        return eventually([&] {
            std::optional<Scratch> c = copyOf(key);
            return c && !c->dirty && !c->staging && c->upload;
        });
    }

    // Every stage from now on waits inside until `release` opens; `inside` counts them.
    void holdEveryStage(Gate& release, std::atomic<int>& inside) {
        hold_ = [this, &release, &inside] {
            ++inside;
            engine->duringNextStage(hold_);
            release.wait();
        };
        engine->duringNextStage(hold_);
    }

    std::mutex m;
    std::optional<std::thread::id> stagedOn;
    std::function<void()> hold_;
    std::optional<int64_t> room = int64_t(1) << 40;
};

TEST_F(BackgroundClose, ANewFilesFirstSaveIsStagedWhileTheWriterGoesOn) {
    openOps();
    DriveVolume::Node n = volume->createFile("a.txt", DriveVolume::rootID);
    volume->write(n.id, std::string_view("first"), 0);
    Gate release;
    std::atomic<bool> staged{false};
    engine->duringNextStage([&] {
        release.wait();
        staged = true;
    });
    volume->closeSoon(n.id);
    EXPECT_FALSE(staged) << "the close waited for its stage";
    const std::string k = keyOf(n.id);
    EXPECT_TRUE(copyOf(k)->dirty);
    release.open();
    ASSERT_TRUE(clean(keyOf(n.id)));
    ASSERT_EQ(engine->staged().size(), 1u);
    EXPECT_EQ(engine->staged()[0].name, "a.txt");
    EXPECT_FALSE(engine->staged()[0].targetDriveId);
    EXPECT_EQ(fileText(engine->staged()[0].contents), "first");
}

TEST_F(BackgroundClose, EveryOtherCloseStagesBeforeItReturns) {
    struct Case {
        const char* what;
        std::function<uint64_t()> make;  // the written node
    };
    auto written = [this](const std::string& name) {
        DriveVolume::Node n = volume->createFile(name, DriveVolume::rootID);
        volume->write(n.id, std::string_view("x"), 0);
        return n.id;
    };
    // Written, then the account row changed.
    auto writtenUnder = [&](const std::string& name, const std::function<void(Account&)>& change) {
        const uint64_t id = written(name);
        Account a = *store->account();
        change(a);
        store->setAccount(a);
        return id;
    };
    const Case cases[] = {
        {"an edit of a cloud file",
         [&] {
             cloud("f1", "0123456789", "f.txt");
             uint64_t id = idOf("f1");
             volume->write(id, std::string_view("AB"), 0);
             return id;
         }},
        {"a new file saved again after its first stage",
         [&] {
             uint64_t id = written("again.txt");
             volume->close(id);
             volume->write(id, std::string_view("y"), 1);
             return id;
         }},
        {"a new file whose last write failed",
         [&] {
             uint64_t id = written("torn.txt");
             const std::filesystem::path data = copyOf(keyOf(id))->url;
             std::filesystem::remove(data);
             EXPECT_ANY_THROW(volume->write(id, std::string_view("y"), 1));
             std::ofstream(data) << "x";
             return id;
         }},
        {"a new file on a disk nearly full",
         [&] {
             room = DriveVolume::kCloseRoom;
             return written("full.txt");
         }},
        {"a new file where the free space is unknown",
         [&] {
             room.reset();
             return written("unknown.txt");
         }},
        {"a new file before the encryption choice is made",
         [&] { return writtenUnder("unchosen.txt", [](Account& a) { a.encryptionChosen = false; }); }},
        {"a new file on a locked encrypted drive",
         [&] { return writtenUnder("locked.txt", [](Account& a) { a.encryptionEnabled = true; }); }},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        room = int64_t(1) << 40;
        // A folder of its own: the copies left by the case before are not recovered here.
        scratchDir = dir.path() / ("scratch-" + std::to_string(++made));
        DriveVolume::Setup s = setup();
        s.reader = reader;
        s.availableSpace = [this](const std::filesystem::path&) { return room; };
        open(std::move(s));
        const uint64_t id = c.make();
        const size_t before = engine->staged().size();
        recordStageThread();
        try {
            volume->closeSoon(id);
        } catch (const std::exception&) {
            // The locked drive: its writer is told.
        }
        EXPECT_EQ(engine->staged().size(), before + 1);
        EXPECT_EQ(stageThread(), std::this_thread::get_id());
        engine->duringNextStage(nullptr);
        {
            std::lock_guard l(m);
            stagedOn.reset();
        }
        volume.reset();
        store->setAccount(Account("me@example.com", "root", "trash", std::nullopt, "feed-token", false, std::nullopt,
                                  true));
    }
}

// With a gathering time, the closes of a burst wait for it and then stage side by
// side (so their syncs can be shared), not one after the other as they came.
TEST_F(BackgroundClose, TheClosesOfABurstGatherAndStageTogether) {
    DriveVolume::Setup s = setup();
    s.reader = reader;
    s.closeGather = std::chrono::milliseconds(10);
    open(std::move(s));
    std::vector<uint64_t> ids;
    for (int i = 0; i < 5; ++i) {
        DriveVolume::Node n = volume->createFile("g" + std::to_string(i), DriveVolume::rootID);
        volume->write(n.id, std::string_view("content"), 0);
        ids.push_back(n.id);
    }
    Gate release;
    struct Opened {
        Gate& gate;
        ~Opened() { gate.open(); }  // a failed check below still lets the closers end
    } opened{release};
    std::atomic<int> inside{0};
    holdEveryStage(release, inside);
    for (uint64_t id : ids) volume->closeSoon(id);
    // The five closers, and the flusher of the new copies.
    ASSERT_TRUE(waitSleepers(int(ids.size()) + 1)) << "each close waits for the burst's start";
    EXPECT_EQ(inside.load(), 0);
    clock.advance(std::chrono::milliseconds(10));
    EXPECT_TRUE(eventually([&] { return inside.load() == int(ids.size()); })) << "all five stage at once";
    release.open();
    volume->finishClosing(std::chrono::seconds(30));
    EXPECT_EQ(engine->staged().size(), ids.size());
}

TEST_F(BackgroundClose, UnmountingWaitsForTheClosers) {
    openOps();
    std::vector<uint64_t> ids;
    for (int i = 0; i < 3 * DriveVolume::kClosers; ++i) {
        DriveVolume::Node n = volume->createFile("f" + std::to_string(i), DriveVolume::rootID);
        volume->write(n.id, std::string_view("content"), 0);
        ids.push_back(n.id);
    }
    Gate release;
    engine->duringNextStage([&] { release.wait(); });
    for (uint64_t id : ids) volume->closeSoon(id);
    std::thread opener([&] { release.open(); });
    volume->finishClosing(std::chrono::seconds(30));
    opener.join();
    EXPECT_EQ(engine->staged().size(), ids.size());
    for (uint64_t id : ids) {
        std::optional<Scratch> c = copyOf(keyOf(id));
        ASSERT_TRUE(c);
        EXPECT_FALSE(c->dirty);
        EXPECT_TRUE(c->upload);
    }
    auto l = volume->lock();
    EXPECT_TRUE(volume->closeQueue(l).empty());
}

// What a crash leaves while closes wait for a closer: each file's sidecar on disk
// still says dirty, which the application lists as unsaved and the next start's
// recovery stages under the file's own name.
TEST_F(BackgroundClose, FilesWaitingForACloserStayUnsavedEditsOnDisk) {
    openOps();
    std::vector<uint64_t> ids;
    for (int i = 0; i < 2 * DriveVolume::kClosers; ++i) {
        DriveVolume::Node n = volume->createFile("q" + std::to_string(i) + ".txt", DriveVolume::rootID);
        volume->write(n.id, std::string_view("queued"), 0);
        ids.push_back(n.id);
    }
    // Every closer waits inside a stage, so the rest stay queued.
    Gate release;
    std::atomic<int> inside{0};
    holdEveryStage(release, inside);
    for (uint64_t id : ids) volume->closeSoon(id);
    ASSERT_TRUE(eventually([&] { return inside.load() == DriveVolume::kClosers; }));
    size_t queued = 0;
    {
        auto l = volume->lock();
        queued = volume->closeQueue(l).size();
    }
    EXPECT_EQ(queued, ids.size() - DriveVolume::kClosers);
    const std::vector<std::string> unsaved = DriveVolume::unsavedEdits(scratchDir);
    EXPECT_EQ(unsaved.size(), ids.size());
    // Each says its close returned, so that recovery keeps its name; a write after
    // the close takes that back.
    for (uint64_t id : ids) {
        const std::optional<Scratch> c = copyOf(keyOf(id));
        ASSERT_TRUE(c);
        EXPECT_TRUE(Scratch::fromSidecar(*FileOps::readAll(c->sidecarURL()))->closed);
    }
    volume->write(ids.back(), std::string_view("again"), 0);
    EXPECT_FALSE(Scratch::fromSidecar(*FileOps::readAll(copyOf(keyOf(ids.back()))->sidecarURL()))->closed);
    release.open();
    volume->finishClosing(std::chrono::seconds(30));
    engine->duringNextStage(nullptr);
    EXPECT_EQ(engine->staged().size(), ids.size());
    EXPECT_TRUE(DriveVolume::unsavedEdits(scratchDir).empty());
}

// A queued close picks its stage's id at once and writes it with the close's mark: a
// crash then restages under that id or adopts its row, and the closer saves the
// sidecar again only when something changed it since the close.
TEST_F(BackgroundClose, AQueuedCloseStagesUnderTheIdItsSidecarNames) {
    struct Case {
        const char* what;
        std::function<void(uint64_t)> afterClose;
        bool keepsTheId;
    };
    const Case cases[] = {
        {"nothing", [](uint64_t) {}, true},
        {"a chmod", [this](uint64_t id) { volume->setMode(id, 0600); }, true},
        {"a write", [this](uint64_t id) { volume->write(id, std::string_view("again"), 0); }, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scratchDir = dir.path() / ("queued-" + std::to_string(++round));
        openOps();
        const size_t before = engine->staged().size();
        auto onDisk = [&](uint64_t id) {
            return *Scratch::fromSidecar(*FileOps::readAll(copyOf(keyOf(id))->sidecarURL()));
        };
        auto written = [&](const std::string& name) {
            DriveVolume::Node n = volume->createFile(name, DriveVolume::rootID);
            volume->write(n.id, std::string_view("content"), 0);
            return n.id;
        };
        // Every closer held inside a stage, so the file below stays queued.
        Gate release;
        std::atomic<int> inside{0};
        holdEveryStage(release, inside);
        for (int i = 0; i < DriveVolume::kClosers; ++i) volume->closeSoon(written("busy" + std::to_string(i)));
        ASSERT_TRUE(eventually([&] { return inside.load() == DriveVolume::kClosers; }));
        const uint64_t id = written("queued.txt");
        volume->closeSoon(id);
        const Scratch closed = onDisk(id);
        EXPECT_TRUE(closed.closed);
        ASSERT_TRUE(closed.staging);
        c.afterClose(id);
        if (!c.keepsTheId) EXPECT_FALSE(onDisk(id).staging) << "a write after the close takes its id back";
        std::optional<Scratch> duringStage;
        engine->duringNextStage([&] { duringStage = onDisk(id); });
        release.open();
        volume->finishClosing(std::chrono::seconds(30));
        ASSERT_EQ(engine->staged().size(), before + DriveVolume::kClosers + 1);
        const VolumeEngine::StageRequest staged = engine->staged().back();
        EXPECT_EQ(staged.name, "queued.txt");
        EXPECT_EQ(staged.id == *closed.staging, c.keepsTheId);
        // What a crash during the stage would find: this very stage, with every change.
        ASSERT_TRUE(duringStage);
        EXPECT_EQ(duringStage->staging, staged.id);
        EXPECT_EQ(duringStage->mode, copyOf(keyOf(id))->mode);
        engine->duringNextStage(nullptr);
        volume.reset();
    }
}

}  // namespace
}  // namespace tarvel::testing
