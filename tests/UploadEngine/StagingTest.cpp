// Staging: the copy, the row, and how an edit takes over from an older upload.
#include "EngineFixture.h"

#include "CloudAccess/EngineError.h"
#include "Store/StoreError.h"

#include "Platform/FileOps.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <latch>
#include <thread>

namespace tarvel::testing {
namespace {

class Staging : public EngineTest {
protected:
    // An engine whose first ask for the master key waits until `release` opens, after
    // opening `copied`: the file key is asked for once the plain copy is on disk,
    // before its header is written and before the row exists.
    void makeHeldAtTheFileKey(std::latch& copied, std::latch& release) {
        engine = std::make_unique<UploadEngine>(
            *store, drive, *settings, staging(), recovered(), "Studio", std::string("root"),
            UploadEngine::PullFunction{}, 0,
            [this, &copied, &release]() -> std::optional<SymmetricKey> {
                if (firstKey_.exchange(false)) {
                    copied.count_down();
                    release.wait();
                }
                return key();
            },
            clock);
        engine->setMonitorFactory({});
        settings->setSyncPaused(true);
    }

private:
    std::atomic<bool> firstKey_{true};
};

TEST_F(Staging, AStagedCopyIsARealPrivateCopyAndTheRowDescribesIt) {
    make();
    std::filesystem::path src = local("src", "hello");
    Upload u = engine->stage(src, "root", "notes.txt", std::nullopt, std::nullopt, std::nullopt, false,
                             std::map<std::string, std::string>{{"k", "v"}}, std::nullopt, "s1");
    EXPECT_EQ(u.localPath, (staging() / "s1").string());
    EXPECT_EQ(u.size, 5);
    EXPECT_EQ(u.mime, "text/plain");
    EXPECT_EQ(u.state, UploadState::queued);
    EXPECT_EQ(row("s1"), u);
    struct stat a {}, b {};
    ASSERT_EQ(stat(src.c_str(), &a), 0);
    ASSERT_EQ(stat(u.localPath->c_str(), &b), 0);
    EXPECT_NE(a.st_ino, b.st_ino) << "never a hard link";
    EXPECT_EQ(b.st_mode & 0777, 0600u);
    std::ofstream(src, std::ios::app) << " world";  // a later write to the source
    EXPECT_EQ(FileOps::readAll(*u.localPath), "hello");
    EXPECT_EQ(nlohmann::json::parse(*u.props), (nlohmann::json{{"k", "v"}}));
    EXPECT_GT(notices.load(), 0);
}

// A source its owner detaches before changing (a scratch copy) is staged as a second
// name of its file, plain or encrypted; the row is the same as for a copy.
TEST_F(Staging, ASharedStageIsTheSourcesOwnFile) {
    make();
    setKey(SymmetricKey::random());
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt ? "encrypted" : "plain");
        const std::string id = encrypt ? "e1" : "p1";
        std::filesystem::path src = local("scratch-" + id, "closed bytes");
        Upload u = engine->stage(src, "root", id + ".txt", std::nullopt, std::nullopt, std::nullopt, encrypt,
                                 std::nullopt, std::nullopt, id, true);
        EXPECT_EQ(u.size, 12);
        EXPECT_EQ(row(id), u);
        struct stat a {}, b {};
        ASSERT_EQ(stat(src.c_str(), &a), 0);
        ASSERT_EQ(stat(u.localPath->c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino);
        EXPECT_EQ(FileOps::readAll(*u.localPath), "closed bytes");
        EXPECT_EQ(std::filesystem::exists(UploadSource::headerPath(*u.localPath)), encrypt);
    }
}

TEST_F(Staging, AnOlderUploadDecidesTheTargetBaseAndPlaceOfANewOne) {
    make();
    // Landed without a target: the new edit overwrites what it made, on its result.
    Upload landed(std::nullopt, "root", std::nullopt, "a.txt", 1, std::nullopt, std::nullopt, false, "landed",
                  clock.now());
    landed.state = UploadState::done;
    landed.resultDriveId = "r1";
    landed.resultVersion = 7;
    landed.resultHash = "h7";
    store->enqueue(landed);
    Upload a = engine->stage(local("x", "1"), "root", "a.txt", std::nullopt, std::nullopt, std::nullopt, false,
                             std::nullopt, std::string("landed"), "a");
    EXPECT_EQ(a.targetDriveId, "r1");
    EXPECT_EQ(a.baseVersion, 7);
    EXPECT_EQ(a.baseHash, "h7");

    // A queued overwrite of the same file: its base stays, it is retired with its files.
    Upload b = engine->stage(local("y", "2"), "root", "a.txt", std::string("r1"), 9, std::string("h9"), false,
                             std::nullopt, std::string("a"), "b");
    EXPECT_EQ(b.baseVersion, 7);
    EXPECT_EQ(b.baseHash, "h7");
    EXPECT_EQ(row("a").state, UploadState::done);
    EXPECT_EQ(row("a").lastError, "superseded by a newer edit");
    EXPECT_FALSE(std::filesystem::exists(staging() / "a"));

    // A pending new file staged again keeps its place and is cancelled afterwards.
    clock.advance(std::chrono::seconds(5));
    Upload n1 = stageNew("n1", "new.txt", "1");
    clock.advance(std::chrono::seconds(5));
    Upload n2 = engine->stage(local("z", "3"), "root", "new.txt", std::nullopt, std::nullopt, std::nullopt, false,
                              std::nullopt, std::string("n1"), "n2");
    EXPECT_EQ(n2.createdAt, n1.createdAt);
    EXPECT_FALSE(store->upload("n1")) << "a queued upload without a session is dropped";
    EXPECT_FALSE(std::filesystem::exists(staging() / "n1"));

    // A finished upload with another result than the given target replaces nothing.
    Upload c = engine->stage(local("w", "4"), "root", "a.txt", std::string("other"), 3, std::nullopt, false,
                             std::nullopt, std::string("landed"), "c");
    EXPECT_EQ(c.targetDriveId, "other");
    EXPECT_EQ(c.baseVersion, 3);
}

TEST_F(Staging, RunningInterruptedAndCommittingOverwritesAreNotRetired) {
    make();
    auto over = [&](const std::string& id, UploadState state) {
        Upload u(std::nullopt, "root", std::string("t"), id, 1, std::nullopt, 1, false, id, clock.now());
        store->enqueue(u);
        if (state == UploadState::queued) return;
        UploadTransition t;
        t.sessionURL = "https://s/" + id;
        store->transition(id, UploadState::uploading, t);
        if (state == UploadState::committing) store->transition(id, UploadState::committing);
    };
    over("committing", UploadState::committing);
    over("interrupted", UploadState::uploading);
    over("queuedWithSession", UploadState::queued);
    store->updateProgress("queuedWithSession", 0, std::string("https://s/q"));
    std::ofstream(staging() / "queuedWithSession") << "x";
    store->saveUpload([&] {
        Upload u = row("queuedWithSession");
        u.localPath = (staging() / "queuedWithSession").string();
        return u;
    }());
    settings->setSyncPaused(true);
    engine->start(false);  // takes "interrupted" and "committing" over
    stageOver("new", "t", "x");
    EXPECT_EQ(row("committing").state, UploadState::committing);
    EXPECT_EQ(row("interrupted").state, UploadState::uploading);
    EXPECT_EQ(row("queuedWithSession").state, UploadState::done);
    EXPECT_TRUE(std::filesystem::exists(staging() / "queuedWithSession"))
        << "a retired row with a session keeps its files until the session is settled";
}

TEST_F(Staging, AnEncryptedStageWhileLockedFailsAndLeavesNothing) {
    make();
    EXPECT_THROW(stageNew("e", "e.txt", "x", "root", true), EngineError);
    EXPECT_FALSE(store->upload("e"));
    EXPECT_TRUE(std::filesystem::is_empty(staging()));
    setKey(SymmetricKey::random());
    stageNew("e", "e.txt", "x", "root", true);
    EXPECT_EQ(FileOps::readAll(staging() / "e.hdr")->size(), 96u);
}

// The copy is made without the engine's lock (uploads go on meanwhile): the start
// sweep, which removes copies no row owns, must leave a copy in the making alone.
TEST_F(Staging, ACopyInTheMakingSurvivesTheStartSweep) {
    setKey(SymmetricKey::random());
    std::latch copied(1), release(1);
    makeHeldAtTheFileKey(copied, release);
    std::exception_ptr failed;
    std::thread stager([&] {
        try {
            stageNew("s", "s.txt", "staged bytes", "root", true);
        } catch (...) {
            failed = std::current_exception();
        }
    });
    copied.wait();
    engine->start(false);
    release.count_down();
    stager.join();
    ASSERT_FALSE(failed) << "staging failed";
    EXPECT_EQ(row("s").state, UploadState::queued);
    EXPECT_EQ(FileOps::readAll(staging() / "s"), "staged bytes");
    EXPECT_TRUE(std::filesystem::exists(staging() / "s.hdr"));
}

// The header is written to a temporary name first and renamed into place: the sweep
// must not take that file from a stage under way, but removes unfinished headers
// that no stage will finish.
TEST_F(Staging, AHeaderInTheMakingSurvivesTheStartSweepAndLeftOverOnesGo) {
    setKey(SymmetricKey::random());
    std::latch copied(1), release(1);
    makeHeldAtTheFileKey(copied, release);
    store->enqueue(Upload((staging() / "kept").string(), "root", std::nullopt, "k.txt", 1, std::nullopt,
                          std::nullopt, true, "kept", clock.now()));
    std::filesystem::create_directories(staging());
    for (const char* name : {"kept", "kept.hdr", "kept.hdr.tmp-1", "gone.hdr.tmp-2"}) std::ofstream(staging() / name) << "x";
    std::exception_ptr failed;
    std::thread stager([&] {
        try {
            stageNew("s", "s.txt", "staged bytes", "root", true);
        } catch (...) {
            failed = std::current_exception();
        }
    });
    copied.wait();
    // What the header write of the held stage has made when the sweep comes.
    const std::filesystem::path making = staging() / "s.hdr.tmp-3";
    std::ofstream(making) << "header";
    engine->start(false);
    EXPECT_TRUE(std::filesystem::exists(making));
    EXPECT_TRUE(std::filesystem::exists(staging() / "kept"));
    EXPECT_TRUE(std::filesystem::exists(staging() / "kept.hdr"));
    EXPECT_FALSE(std::filesystem::exists(staging() / "kept.hdr.tmp-1"));
    EXPECT_FALSE(std::filesystem::exists(staging() / "gone.hdr.tmp-2"));
    std::filesystem::remove(making);
    release.count_down();
    stager.join();
    ASSERT_FALSE(failed) << "staging failed";
    EXPECT_TRUE(std::filesystem::exists(staging() / "s.hdr"));
}

TEST_F(Staging, UpdatePendingRenamesAndMarksALateRenameOnlyWhenTheContentMayBeOnItsWay) {
    make();
    stageNew("q", "a.txt", "x");
    Upload q = engine->updatePending("q", std::string("b.pdf"), std::string("f"));
    EXPECT_EQ(q.name, "b.pdf");
    EXPECT_EQ(q.mime, "application/pdf");
    EXPECT_EQ(q.parentId, "f");
    EXPECT_FALSE(q.renamedLate);
    store->updateProgress("q", 0, std::string("https://s/1"));
    EXPECT_TRUE(engine->updatePending("q", std::string("c.txt"), std::nullopt).renamedLate);
    Upload done = row("q");
    done.state = UploadState::done;
    store->saveUpload(done);
    Upload after = engine->updatePending("q", std::string("d.txt"), std::nullopt);
    EXPECT_EQ(after.name, "c.txt") << "a finished upload keeps its name";
    EXPECT_FALSE(after.renamedLate);
    EXPECT_THROW(engine->updatePending("missing", std::nullopt, std::nullopt), StoreError);
}

}  // namespace
}  // namespace tarvel::testing
