// The upload engine's test bench: a real SQLite store and settings in a private
// folder, a manual clock, the in-memory session cloud, and helpers to stage files and
// read rows. Tests run in virtual time: advance the clock, then settle().
#pragma once

#include <functional>

#include "CloudAccess/DriveError.h"
#include "Encryption/SymmetricKey.h"
#include "Platform/Clock.h"
#include "Platform/DefaultsSuite.h"
#include "Store/MetadataStore.h"
#include "Store/Settings.h"
#include "UploadEngine/UploadEngine.h"
#include "fakes/SessionDrive.h"
#include "support/TempHome.h"

#include <atomic>
#include <fstream>
#include <memory>

namespace tarvel::testing {

class EngineTest : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        dir_ = home() / "engine";
        std::filesystem::create_directories(dir_ / "local");
        store = std::make_unique<MetadataStore>(dir_ / "db.sqlite", clock);
        settings = std::make_unique<Settings>(DefaultsSuite(dir_ / "config", "suite"));
        store->setAccount(Account("a@b.c", "root", "trash", std::nullopt, std::nullopt, false, std::nullopt, false));
        drive.folder("trash");
    }
    void TearDown() override {
        if (engine) engine->stop();
        engine.reset();
        TempHome::TearDown();
    }

    std::filesystem::path staging() const { return dir_ / "staging"; }
    std::filesystem::path recovered() const { return dir_ / "recovered"; }

    UploadEngine& make(double quiet = 0, std::optional<std::string> root = std::string("root"),
                       UploadEngine::PullFunction pull = {}) {
        engine = std::make_unique<UploadEngine>(
            *store, drive, *settings, staging(), recovered(), "Studio", root, pull, quiet, [this] { return key(); },
            clock);
        engine->setNotifier([this](const std::string&) { ++notices; });
        engine->setMonitorFactory({});
        return *engine;
    }
    UploadEngine& started(double quiet = 0) {
        make(quiet).start(false);
        return *engine;
    }
    std::optional<SymmetricKey> key() {
        if (beforeKey) beforeKey();
        std::lock_guard l(keyMutex_);
        return masterKey;
    }
    void setKey(std::optional<SymmetricKey> k) {
        std::lock_guard l(keyMutex_);
        masterKey = std::move(k);
    }

    // A local file with `content`.
    std::filesystem::path local(const std::string& name, const std::string& content) {
        std::filesystem::path p = dir_ / "local" / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    Upload stageNew(const std::string& id, const std::string& name, const std::string& content,
                    const std::string& parent = "root", bool encrypt = false) {
        return engine->stage(local(id, content), parent, name, std::nullopt, std::nullopt, std::nullopt, encrypt,
                             std::nullopt, std::nullopt, id);
    }
    Upload stageOver(const std::string& id, const std::string& target, const std::string& content,
                     std::optional<int64_t> base = 1, const std::string& name = "") {
        return engine->stage(local(id, content), "root", name.empty() ? target : name, target, base, std::nullopt,
                             false, std::nullopt, std::nullopt, id);
    }
    Upload row(const std::string& id) { return store->upload(id).value(); }
    // Waits until the engine has nothing to do but calls held at the drive's gates.
    void settle() {
        ASSERT_TRUE(engine->waitIdle(std::chrono::seconds(30), [this] { return drive.heldTotal(); }))
            << "the engine did not go idle";
    }
    // Moves virtual time in steps of `step`, settling after each.
    void advance(Duration total, Duration step = std::chrono::milliseconds(50)) {
        for (Duration done{0}; done < total; done += step) {
            clock.advance(std::min(step, total - done));
            settle();
        }
    }
    static std::string bytes(size_t n, char seed = 'a') {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = char(seed + (i * 7 + i / 251) % 26);
        return s;
    }

    ManualClock clock;
    std::unique_ptr<MetadataStore> store;
    std::unique_ptr<Settings> settings;
    SessionDrive drive;
    std::unique_ptr<UploadEngine> engine;
    std::atomic<int> notices{0};
    // Runs at every ask for the key (set it before the engine's work starts).
    std::function<void()> beforeKey;

private:
    std::filesystem::path dir_;
    std::mutex keyMutex_;
    std::optional<SymmetricKey> masterKey;
};

}  // namespace tarvel::testing
