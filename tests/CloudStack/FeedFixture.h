// A scripted change feed over a real store: pages by token, answers to `get` by id,
// a hook that runs when a page is asked for (something another machine or process
// does meanwhile) and a gate that holds page reads until a test opens it.
#pragma once

#include "CloudAccess/DriveError.h"
#include "CloudStack/SyncEngine.h"
#include "fakes/MemoryDrive.h"
#include "support/Gate.h"
#include "support/TempHome.h"

#include <atomic>
#include <map>
#include <mutex>
#include <variant>

namespace tarvel::testing {

class ScriptedFeed : public MemoryDrive {
public:
    std::map<std::string, ChangePage> pages;
    std::map<std::string, std::variant<DriveFile, std::exception_ptr>> answers;
    std::function<void()> onChanges;  // runs once, at the first page read
    Gate* hold = nullptr;             // page reads wait for it when set
    std::string start = "start-1";

    // Forgets the script and the calls seen.
    void reset() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        pages.clear();
        answers.clear();
        onChanges = nullptr;
        hold = nullptr;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::string startPageToken(std::stop_token = {}) override {
        log("startPageToken");
        return start;
    }
    ChangePage changes(const std::string& token, std::stop_token = {}) override {
        log("changes " + token);
        if (auto action = std::exchange(onChanges, nullptr)) action();
        if (hold) hold->wait();
        auto it = pages.find(token);
        if (it == pages.end()) throw DriveError::http(400, "invalidPageToken");
        return it->second;
    }
    DriveFile get(const std::string& id, std::stop_token = {}) override {
        log("get " + id);
        auto it = answers.find(id);
        if (it == answers.end()) throw DriveError(DriveError::Kind::notFound);
        if (auto* error = std::get_if<std::exception_ptr>(&it->second)) std::rethrow_exception(*error);
        return std::get<DriveFile>(it->second);
    }

private:
    void log(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

inline DriveFile cloudFile(const std::string& id, const std::string& name, const std::string& parent = "root") {
    DriveFile f;
    f.id = id;
    f.name = name;
    f.mimeType = "text/plain";
    f.size = 3;
    f.version = 1;
    f.parents = std::vector<std::string>{parent};
    return f;
}

inline DriveChange seen(DriveFile file) { return DriveChange{file.id, false, std::move(file)}; }
inline DriveChange removed(const std::string& id) { return DriveChange{id, true, std::nullopt}; }

// A store with an account row (root "root", token "t1") and an engine over the feed.
class FeedFixture : public TempHome {
public:
    void SetUp() override {
        TempHome::SetUp();
        feed.reset();
        notices.clear();
        key.reset();
        store = std::make_unique<MetadataStore>(home() / "db.sqlite", clock);
        store->setAccount(Account("me@example.com", "root", "trash", std::nullopt, "t1", false, std::nullopt, false));
        engine = makeEngine("root");
    }
    void TearDown() override {
        engine.reset();
        store.reset();
        TempHome::TearDown();
    }
    std::unique_ptr<SyncEngine> makeEngine(std::optional<std::string> root) {
        auto e = std::make_unique<SyncEngine>(*store, feed, std::move(root), [this] { return key; }, clock);
        e->setNotifier([this](const std::string& name) {
            std::lock_guard lock(noticesMutex);
            notices.push_back(name);
        });
        return e;
    }
    std::vector<std::string> posted() {
        std::lock_guard lock(noticesMutex);
        return notices;
    }
    std::optional<std::string> storedToken() { return store->account()->changesPageToken; }
    void putItem(const std::string& id, const std::string& name, bool folder = false) {
        Item i(id, "root", name, std::nullopt, folder, 3, std::nullopt, std::nullopt, 1, std::nullopt, false, false,
               std::nullopt, std::nullopt);
        store->upsert({i}, false);
    }

    ManualClock clock;
    ScriptedFeed feed;
    std::unique_ptr<MetadataStore> store;
    std::unique_ptr<SyncEngine> engine;
    std::optional<SymmetricKey> key;
    std::mutex noticesMutex;
    std::vector<std::string> notices;
};

}  // namespace tarvel::testing
