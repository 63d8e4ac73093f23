/*
 * Checks what CloudDrive supplies on top of a backend: parallel folder creation and the defaults
 * for links, trash and optional features. StubDrive is that backend; it records calls under one
 * mutex, and its createFolder can be held at a gate so that a test can see how many run together.
 * Other tests set a retry flag and a watch on the calling thread and check that they reach the
 * thread that does the work. The tests read the records without the lock once the calls that fill
 * them have returned.
 */
#include "CloudAccess/CloudDrive.h"
#include "CloudAccess/DriveError.h"
#include "CloudAccess/HTTPRetry.h"
#include "CloudAccess/RetryWatch.h"
#include "CloudAccess/TaskLocals.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace tarvel {
namespace {

using namespace std::chrono_literals;

// A backend that implements only what has no default, recording what the defaults
// call. createFolder blocks until the test opens the gate.
class StubDrive final : public CloudDrive {
public:
    using CloudDrive::createFolder;
    using CloudDrive::findOrCreateRoot;
    DriveFile findOrCreateRoot(std::stop_token) override { return file("root"); }
    DriveFile findOrCreateTrash(const std::string&, std::stop_token) override { return file("trash"); }
    std::optional<DriveFile> findMeta(const std::string&, std::stop_token) override { return std::nullopt; }
    std::string readRange(const std::string&, ByteRange, std::stop_token) override { return {}; }
    // Keeps copies of the arguments, because the references may not outlive the call that passed
    // them.
    DriveFile upload(const std::string& content, const DriveMetadata& metadata, const std::string& mime,
                     const std::optional<std::string>& overwriting, std::stop_token) override {
        std::lock_guard lock(mutex);
        uploads.push_back({content, metadata, mime, overwriting});
        return file("uploaded");
    }
    FileList list(const std::string&, const std::optional<std::string>&, std::stop_token) override { return {}; }
    void remove(const std::string& id, std::stop_token) override {
        std::lock_guard lock(mutex);
        removed.push_back(id);
    }
    DriveFile get(const std::string& id, std::stop_token) override { return file(id); }
    // A call counts itself in before it waits at the gate and out afterwards, so "running"
    // includes blocked calls. It counts itself out before "bad" throws, so a failed call does not
    // stay in the count.
    DriveFile createFolder(const std::string& name, const std::optional<std::string>& parent,
                           const std::optional<std::map<std::string, std::string>>& props, std::stop_token) override {
        std::unique_lock lock(mutex);
        started.push_back(name);
        // What the request runner would see on this thread.
        auto watch = RetryWatch::current();
        seenWatchKeys.push_back(watch ? watch->key : "");
        // Acts as a request whose answer was lost: it raises whatever flag is current on the
        // worker's own thread, which works only if the caller's flag was carried there.
        if (name == "lost") {
            if (auto flag = HTTPRetry::Flag::current()) flag->set();
        }
        ++running;
        maxRunning = std::max(maxRunning, running);
        // Tests in waitForRunning() and calls at the gate wait on the same condition, so all are
        // woken and each checks its own predicate again.
        changed.notify_all();
        // Waiting releases the mutex. If it stayed held, the other workers could not enter and the
        // count would never pass one.
        changed.wait(lock, [&] { return gateOpen; });
        --running;
        if (name == "bad") throw DriveError(DriveError::Kind::quotaExceeded);
        DriveFile f = file("id-" + name);
        f.name = name;
        if (parent) f.parents = std::vector<std::string>{*parent};
        f.appProperties = props;
        return f;
    }
    DriveFile update(const std::string& id, const std::optional<std::string>&, const std::vector<std::string>&,
                     const std::vector<std::string>&, const std::optional<std::map<std::string, std::optional<std::string>>>&,
                     std::stop_token) override {
        return file(id);
    }
    std::string startPageToken(std::stop_token) override { return "1"; }
    ChangePage changes(const std::string&, std::stop_token) override { return {}; }
    DriveAbout about(std::stop_token) override { return {}; }
    void download(const std::string&, const std::filesystem::path&, std::stop_token) override {}
    std::string startResumableUpload(const DriveMetadata&, int64_t, const std::string&, const std::optional<std::string>&,
                                     std::stop_token) override {
        return "session";
    }
    UploadStatus uploadChunk(const std::string&, const std::string&, int64_t, int64_t, std::stop_token) override {
        return UploadStatus::incomplete(0);
    }
    UploadStatus queryUploadStatus(const std::string&, int64_t, std::stop_token) override { return UploadStatus::incomplete(0); }

    static DriveFile file(const std::string& id) { return DriveFile{.id = id, .name = id, .mimeType = "x"}; }

    void openGate() {
        std::lock_guard lock(mutex);
        gateOpen = true;
        changed.notify_all();
    }
    // Gives up after 10 s and returns false, so too little parallelism fails the test instead of
    // hanging it.
    bool waitForRunning(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return running >= n; });
    }

    struct Upload {
        std::string content;
        DriveMetadata metadata;
        std::string mime;
        std::optional<std::string> overwriting;
    };
    // Guards the fields below. It is public so that a test can take it while workers are still
    // running.
    std::mutex mutex;
    std::condition_variable changed;
    // Open by default, so createFolder returns at once unless a test closes it before starting any
    // work.
    bool gateOpen = true;
    int running = 0;
    // The highest count reached, which reveals a ninth call even if it started after the test had
    // looked at "running".
    int maxRunning = 0;
    std::vector<std::string> started;
    std::vector<Upload> uploads;
    std::vector<std::string> removed;
    std::vector<std::string> seenWatchKeys;
};

TEST(CloudDriveTest, CreateFoldersRunsAtMostEightAtOnce) {
    StubDrive drive;
    drive.gateOpen = false;
    std::vector<CloudDrive::FolderEntry> entries;
    for (int i = 0; i < 20; ++i) {
        // The failing entry is among the first eight, so the later ones must still be started
        // after a failure.
        std::string name = i == 5 ? "bad" : "f" + std::to_string(i);
        entries.push_back({"e" + std::to_string(i), name, "parent", {{"k", std::to_string(i)}}});
    }
    // createFolders does not return while the gate is closed, so it runs on another thread and
    // this one stays free to look and then open it.
    auto pending = std::async(std::launch::async, [&] { return drive.createFolders(entries); });
    ASSERT_TRUE(drive.waitForRunning(8));
    {
        std::lock_guard lock(drive.mutex);
        EXPECT_EQ(drive.running, 8);
        // The first eight entries, in list order, are the ones in flight.
        std::vector<std::string> first(drive.started.begin(), drive.started.end());
        // The threads may enter in any order, so the names are sorted first. There is no "f5"
        // because entry 5 is named "bad".
        std::sort(first.begin(), first.end());
        EXPECT_EQ(first, (std::vector<std::string>{"bad", "f0", "f1", "f2", "f3", "f4", "f6", "f7"}));
    }
    drive.openGate();
    // The failed folder does not make the whole call throw: its exception is kept in its own
    // result, and the other 19 have a file and no error.
    auto results = pending.get();
    EXPECT_EQ(drive.maxRunning, 8);
    ASSERT_EQ(results.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        const auto& r = results.at("e" + std::to_string(i));
        if (i == 5) {
            ASSERT_TRUE(r.error);
            EXPECT_FALSE(r.file);
            EXPECT_THROW(std::rethrow_exception(r.error), DriveError);
        } else {
            ASSERT_TRUE(r.file);
            EXPECT_EQ(r.file->name, "f" + std::to_string(i));
            EXPECT_EQ(r.file->appProperties->at("k"), std::to_string(i));
            EXPECT_EQ(r.file->parents, std::vector<std::string>{"parent"});
        }
    }
    EXPECT_TRUE(drive.createFolders({}).empty());
}

// The workers' requests belong to the caller: a folder whose request may have landed
// without an answer raises the caller's flag, and retries mark the caller's watch key.
TEST(CloudDriveTest, CreateFoldersWorkersCarryTheCallersRetryFlagAndWatch) {
    StubDrive drive;
    std::vector<CloudDrive::FolderEntry> entries;
    // Entry 9 lies beyond the first eight, so the flag must also reach work that is picked up
    // later and not only the first batch.
    for (int i = 0; i < 12; ++i) entries.push_back({"e" + std::to_string(i), i == 9 ? "lost" : "f" + std::to_string(i), "p", {}});
    auto flag = std::make_shared<HTTPRetry::Flag>();
    auto watch = std::make_shared<RetryWatch>();
    {
        HTTPRetry::Flag::Scope flagScope(flag);
        RetryWatch::Scope watchScope(watch, "create-folders");
        drive.createFolders(entries);
    }
    EXPECT_TRUE(flag->done());
    // The order of the calls does not matter here, since all twelve keys must be equal. A worker
    // without the caller's watch would have recorded "".
    EXPECT_EQ(drive.seenWatchKeys, std::vector<std::string>(12, "create-folders"));
}

TEST(CloudDriveTest, BoundTaskLocalsRunOnAnotherThreadAndRestoreItsOwn) {
    auto callerFlag = std::make_shared<HTTPRetry::Flag>();
    auto callerWatch = std::make_shared<RetryWatch>();
    std::function<void()> task;
    {
        HTTPRetry::Flag::Scope flagScope(callerFlag);
        RetryWatch::Scope watchScope(callerWatch, "caller");
        // The flag and the watch are captured here, while the scopes are open. The task runs after
        // they have closed, so it cannot be reading them from this thread.
        task = TaskLocals::current().bound([] {
            HTTPRetry::Flag::current()->set();
            EXPECT_EQ(RetryWatch::current()->key, "caller");
        });
    }
    EXPECT_FALSE(HTTPRetry::Flag::current());
    auto ownFlag = std::make_shared<HTTPRetry::Flag>();
    std::thread([&] {
        HTTPRetry::Flag::Scope own(ownFlag);
        // The thread sets values of its own, so the checks after the task show that they were put
        // back and not merely cleared.
        RetryWatch::Scope ownWatch(nullptr, "own");
        task();
        EXPECT_EQ(HTTPRetry::Flag::current(), ownFlag);
        EXPECT_EQ(RetryWatch::current()->key, "own");
    }).join();
    EXPECT_TRUE(callerFlag->done());
    // The task ran on this flag's thread but raised the caller's flag, so the bound values took
    // precedence while it ran.
    EXPECT_FALSE(ownFlag->done());
}

TEST(CloudDriveTest, CreateLinkDefaultUploadsAPlainNewFile) {
    StubDrive drive;
    // A link with a target in the clear is uploaded as text/plain. The second call passes no
    // target, so its content is treated as opaque bytes and gets application/octet-stream.
    drive.createLink("link", "p1", "bytes", std::string("/target"), {{"tdLink", "1"}});
    drive.createLink("hidden", "p2", "sealed", std::nullopt, {});
    ASSERT_EQ(drive.uploads.size(), 2u);
    const auto& clear = drive.uploads[0];
    EXPECT_EQ(clear.mime, "text/plain");
    EXPECT_EQ(clear.content, "bytes");
    EXPECT_FALSE(clear.overwriting);
    DriveMetadata expected{.name = "link",
                           .parents = std::vector<std::string>{"p1"},
                           .appProperties = std::map<std::string, std::optional<std::string>>{{"tdLink", "1"}}};
    EXPECT_EQ(clear.metadata, expected);
    EXPECT_EQ(drive.uploads[1].mime, "application/octet-stream");
}

TEST(CloudDriveTest, OtherDefaults) {
    StubDrive drive;
    // The overrides in StubDrive would hide the base class's other overloads of this name and of
    // createFolder; its using declarations keep them callable here.
    EXPECT_EQ(drive.findOrCreateRoot(true).id, "root");
    // By default trash() ends in remove(), which the stub records.
    drive.trash("x");
    EXPECT_EQ(drive.removed, std::vector<std::string>{"x"});
    // The default ignores the reserved id: the result "id-n" is made from the name.
    EXPECT_EQ(drive.createFolder("n", std::nullopt, std::nullopt, std::string("reserved")).id, "id-n");
    EXPECT_TRUE(drive.generateIds(10).empty());
    // The callback could supply the three bytes, yet the default still reports no earlier upload.
    EXPECT_FALSE(drive.alreadyUploaded({}, std::nullopt, 3, [](int64_t, size_t) { return std::string("abc"); }));
    EXPECT_FALSE(drive.contentHash());
    EXPECT_FALSE(drive.setModified("x", SystemTime{}));
    // These two have no result to compare; the defaults just have to return without throwing.
    drive.warmContentConnection();
    drive.discard("session");
    EXPECT_FALSE(drive.pathAddressed());
    EXPECT_FALSE(drive.deletesForReal());
}

}  // namespace
}  // namespace tarvel
