// A volume over real parts: a SQLite store in a temporary folder with an account
// row, an in-memory cloud that can stall listings and lookups until they are
// cancelled, a recording engine, a scripted sync signal and a manual clock.
#pragma once

#include "support/Gate.h"

#include "DriveVolume/DriveVolume.h"
#include "support/Eventually.h"
#include "RecordingEngine.h"
#include "fakes/MemoryDrive.h"
#include "support/TempHome.h"

#include "Platform/Cancelled.h"
#include "Store/Item.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>

namespace tarvel::testing {

// MemoryDrive whose listings and lookups can be held until their stop token asks to
// stop (a cloud that never answers).
class StallingDrive : public MemoryDrive {
public:
    void stallLists(bool on) {
        std::lock_guard l(m_);
        stallLists_ = on;
    }
    // Holds only the listing of this page token (none: the first page).
    void stallPage(std::optional<std::string> token) {
        std::lock_guard l(m_);
        stallPage_ = std::move(token);
        stallOnePage_ = true;
    }
    void stallGets(bool on) {
        std::lock_guard l(m_);
        stallGets_ = on;
    }
    // Blocks until `n` calls are stalled (false after 10 s: only a broken test).
    bool waitStalled(int n) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::seconds(10), [&] { return stalled_ >= n; });
    }
    FileList list(const std::string& parent, const std::optional<std::string>& token, std::stop_token stop) override {
        bool page = false;
        {
            std::lock_guard l(m_);
            page = stallOnePage_ && stallPage_ == token;
        }
        if (page) {
            bool on = true;
            if (stalling(on, stop)) throw Cancelled();
        }
        if (stalling(stallLists_, stop)) throw Cancelled();
        return MemoryDrive::list(parent, token, stop);
    }
    DriveFile get(const std::string& id, std::stop_token stop) override {
        if (stalling(stallGets_, stop)) throw Cancelled();
        return MemoryDrive::get(id, stop);
    }

private:
    bool stalling(bool& flag, std::stop_token stop) {
        std::unique_lock l(m_);
        if (!flag) return false;
        ++stalled_;
        cv_.notify_all();
        std::condition_variable_any any;
        std::mutex dummy;
        l.unlock();
        std::unique_lock d(dummy);
        any.wait(d, stop, [] { return false; });
        return true;
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool stallLists_ = false;
    bool stallGets_ = false;
    bool stallOnePage_ = false;
    std::optional<std::string> stallPage_;
    int stalled_ = 0;
};

// The sync signal, scripted.
struct FakePull {
    std::atomic<PullOutcome> outcome{PullOutcome::fresh};
    std::atomic<int> calls{0};
    // Set: each pull answers only once the gate opens.
    Gate* hold = nullptr;
    Pull fn() {
        return [this](SystemTime, Duration, std::stop_token) {
            ++calls;
            if (hold) hold->wait();
            return outcome.load();
        };
    }
};

class VolumeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<MetadataStore>(dir.path() / "db.sqlite", clock);
        store->setAccount(Account("me@example.com", "root", "trash", std::nullopt, "feed-token", false, std::nullopt,
                                  true));
        Item root = row("root", "Tarvel Drive", "", true);
        root.parentId.reset();
        store->upsert({root}, false);
        engine = std::make_shared<RecordingEngine>(store);
        scratchDir = dir.path() / "scratch";
    }
    void TearDown() override { volume.reset(); }

    DriveVolume::Setup setup() {
        DriveVolume::Setup s;
        s.store = store;
        s.drive = drive;
        s.uploads = engine;
        s.scratchDir = scratchDir;
        s.masterKey = [this] {
            ++keyAsks;
            return masterKey;
        };
        s.pull = pull.fn();
        s.clock = &clock;
        s.postPulled = [this] { ++pulledPosts; };
        s.kind = kind;
        return s;
    }
    DriveVolume& open() {
        volume = std::make_unique<DriveVolume>(setup());
        return *volume;
    }
    DriveVolume& open(DriveVolume::Setup s) {
        volume = std::make_unique<DriveVolume>(std::move(s));
        return *volume;
    }

    // A row as a listing writes it.
    Item row(const std::string& id, const std::string& name, const std::string& parent = "root", bool folder = false) {
        Item it(id, parent, name, std::nullopt, folder, 10, folder ? std::optional<std::string>(
                                                                        std::string(DriveFile::folderMimeType))
                                                                  : std::nullopt,
                std::nullopt, 1, std::nullopt, false, false, std::nullopt, std::nullopt);
        return it;
    }
    void putRows(const std::vector<Item>& items) { store->upsert(items, false); }
    // A cloud file (or folder) in the fake drive.
    void cloudFile(const std::string& id, const std::string& name, const std::string& parent = "root",
                   bool folder = false) {
        drive->put(id, "content of " + id, parent, name);
        if (folder) drive->setRecord(id, [](DriveFile& f) { f.mimeType = std::string(DriveFile::folderMimeType); });
    }
    // Waits until `n` threads sleep on the manual clock (a task reached its timer).
    bool waitSleepers(int n) {
        return eventually([&] { return clock.sleepers() >= n; });
    }

    // Waits until the recovery pass started at construction has run.
    bool recoverySettled() {
        return eventually([&] {
            auto l = volume->lock();
            return !volume->recoveryRunning(l);
        });
    }

    TempDir dir;
    ManualClock clock;
    std::shared_ptr<MetadataStore> store;
    std::shared_ptr<StallingDrive> drive = std::make_shared<StallingDrive>();
    std::shared_ptr<RecordingEngine> engine;
    FakePull pull;
    std::optional<SymmetricKey> masterKey;
    std::atomic<int> keyAsks{0};  // calls of the setup's masterKey
    DriveVolume::DriveKind kind = DriveVolume::DriveKind::googleDrive;
    std::filesystem::path scratchDir;
    std::atomic<int> pulledPosts{0};
    std::unique_ptr<DriveVolume> volume;
};

}  // namespace tarvel::testing
