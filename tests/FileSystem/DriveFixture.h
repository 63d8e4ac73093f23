// The file system over real parts: two Google Drive clouds (the default account and
// a listed one), each a local Google Drive server behind the real DriveClient, a
// real SQLite store with an account row, a chunk cache and range reader, and a
// recording stand-in for the upload engine; the registry builds their cores through
// its factory seam, with a stack double that records what the registry asks of it.
#pragma once

#include "DriveVolume/RecordingEngine.h"
#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/HttpSession.h"
#include "fakes/FakeGoogleDrive.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvel::testing {

// What the registry asked of one stack, in order, shared by every stack of a test so
// the order across stacks shows ("stop google", "activate google").
struct StackLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard l(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> all() {
        std::lock_guard l(mutex);
        return calls;
    }
};

// Called with the stack's name whenever the registry asks a stack for its store
// (tests hold a sweep there). Set it before the registry runs.
using StoreHook = std::function<void(const std::string& name)>;

class TestStack final : public CoreStack {
public:
    TestStack(std::shared_ptr<MetadataStore> store, std::string name, std::shared_ptr<StackLog> log,
              std::shared_ptr<StoreHook> hook = nullptr)
        : store_(std::move(store)), name_(std::move(name)), log_(std::move(log)), hook_(std::move(hook)) {}
    MetadataStore& store() override {
        if (hook_ && *hook_) (*hook_)(name_);
        return *store_;
    }
    void activate() override { log_->add("activate " + name_); }
    void stop() override { log_->add("stop " + name_); }
    void onSignal() override { log_->add("signal " + name_); }
    void onClearCache() override { log_->add("clearCache " + name_); }
    void warm() override { log_->add("warm " + name_); }
    void flush(Duration) override { log_->add("flush " + name_); }
    uint64_t passes() override { return passesEnded.load(); }
    std::atomic<uint64_t> passesEnded{0};  // set by tests

private:
    std::shared_ptr<MetadataStore> store_;
    std::string name_;
    std::shared_ptr<StackLog> log_;
    std::shared_ptr<StoreHook> hook_;
};

// One cloud: its local server and what the factory built for it last.
struct FakeCloud {
    CloudID id;
    std::unique_ptr<FakeGoogleDrive> server = std::make_unique<FakeGoogleDrive>();
    std::string rootId;  // the drive's own folder on the server
    std::shared_ptr<RecordingEngine> engine;
    std::shared_ptr<DriveVolume> volume;
};

class DriveFixture : public ::testing::Test {
protected:
    static inline const CloudID kSecond{CloudProvider::google, "0000abcd"};

    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "config");
        settings = std::make_unique<Settings>(DefaultsSuite(dir.path() / "config", "tarveldrive"));
        settings->add(kSecond, "Work");
        paths = std::make_unique<Paths>(dir.path() / "Library");
        paths->createDirectories();
        addCloud(CloudID::google);
        addCloud(kSecond);
    }

    void TearDown() override {
        volume.reset();
        clouds.reset();
    }

    // Makes the cloud's server, its drive folder and a store with its account row.
    FakeCloud& addCloud(const CloudID& id) {
        auto& c = cloudsByKey[id.key()];
        c.id = id;
        c.rootId = c.server->addFolder({.name = "Tarvel Drive"});
        writeAccount(id, c.rootId);
        return c;
    }
    void writeAccount(const CloudID& id, const std::optional<std::string>& rootId) {
        MetadataStore store(paths->dbURL(id));
        if (!rootId) {
            store.setAccount(std::nullopt);
            return;
        }
        store.setAccount(Account("me@example.com", *rootId, "trash", std::nullopt, "feed-token", false, std::nullopt,
                                 true));
        Item root(*rootId, "", "Tarvel Drive", std::nullopt, true, 0, std::string(DriveFile::folderMimeType),
                  std::nullopt, 1, std::nullopt, false, false, std::nullopt, std::nullopt);
        root.parentId.reset();
        store.upsert({root}, false);
    }

    FakeCloud& cloud(const CloudID& id) { return cloudsByKey.at(id.key()); }

    // The factory the registry builds cores with.
    CoreFactory factory() {
        return [this](const CloudID& id, std::shared_ptr<MetadataStore> store) -> std::optional<CloudCore> {
            ++builds;
            if (beforeBuild) beforeBuild(id);
            auto it = cloudsByKey.find(id.key());
            if (it == cloudsByKey.end() || !store) return std::nullopt;
            auto& c = it->second;
            DriveClient::Options o;
            o.apiHost = c.server->baseURL();
            auto client = std::make_shared<DriveClient>(
                HttpSession::shared(), [](bool) { return std::string("fake-access-token"); }, false, o);
            ChunkCache::Options co;
            co.dir = paths->chunksDir(id);
            co.capBytes = int64_t(1) << 34;
            co.diskReserve = 0;
            auto reader = std::make_shared<RangeReader>(client, std::make_shared<ChunkCache>(co),
                                                        [] { return std::optional<SymmetricKey>(); });
            c.engine = std::make_shared<RecordingEngine>(store);
            DriveVolume::Setup s;
            s.store = store;
            s.drive = client;
            s.reader = reader;
            s.uploads = c.engine;
            s.scratchDir = paths->scratchDir(id);
            s.masterKey = [] { return std::optional<SymmetricKey>(); };
            s.postPulled = [] {};
            if (volumeClock) s.clock = volumeClock;
            c.volume = std::make_shared<DriveVolume>(s);
            return CloudCore{c.volume, std::make_shared<TestStack>(store, id.key(), stackLog, storeHook)};
        };
    }

    // The registry and the volume over it; `diskFree` stands in for the disk. The root
    // and top folders show `made` (the clock's time when none).
    TarvelVolume& open(Clock& clock = Clock::system(), std::optional<SystemTime> made = std::nullopt) {
        volume.reset();
        clouds.reset();
        clouds = std::make_unique<Clouds>(*settings, *paths, factory(), clock, [this]() -> std::optional<int64_t> {
            ++diskQueries;
            return diskFree;
        });
        volume = std::make_unique<TarvelVolume>(
            *clouds, TarvelVolume::LinkPlaces{dir.path() / "mnt", dir.path() / "home"}, made.value_or(clock.now()));
        return *volume;
    }

    uint64_t tagOf(const CloudID& id) { return *clouds->tag(id); }

    TempDir dir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Paths> paths;
    std::map<std::string, FakeCloud> cloudsByKey;
    std::shared_ptr<StackLog> stackLog = std::make_shared<StackLog>();
    std::shared_ptr<StoreHook> storeHook = std::make_shared<StoreHook>();
    std::atomic<int> builds{0};
    std::function<void(const CloudID&)> beforeBuild;
    Clock* volumeClock = nullptr;  // the volumes' clock; the system's when none
    std::optional<int64_t> diskFree = int64_t(500) << 30;
    std::atomic<int> diskQueries{0};
    std::unique_ptr<Clouds> clouds;
    std::unique_ptr<TarvelVolume> volume;
};

}  // namespace tarvel::testing
