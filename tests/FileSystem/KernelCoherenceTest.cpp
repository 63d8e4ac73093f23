// The record of what the kernel was told and the checks that correct it: a name
// that no longer leads to its item and a file whose version moved are reported once;
// what cannot be told now is asked again; what the kernel dropped is not checked.
#include "FileSystem/KernelCoherence.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvel::testing {
namespace {

struct RecordingCache final : KernelCache {
    std::mutex mutex;
    std::vector<std::string> calls;
    void invalidateEntry(uint64_t dir, const std::string& name) override {
        std::lock_guard l(mutex);
        calls.push_back("entry " + std::to_string(dir) + "/" + name);
    }
    void invalidateContents(uint64_t id) override {
        std::lock_guard l(mutex);
        calls.push_back("contents " + std::to_string(id));
    }
    std::vector<std::string> take() {
        std::lock_guard l(mutex);
        return std::exchange(calls, {});
    }
};

// The volume as the probe sees it: which (id, dir, name) bind, and each file's version.
struct World {
    std::mutex mutex;
    std::set<std::tuple<uint64_t, uint64_t, std::string>> bound;
    std::map<uint64_t, KernelCoherence::Version> versions;
    std::set<uint64_t> unsure;  // the probe throws for these
    std::function<void(uint64_t)> duringVersion;

    KernelCoherence::Probe probe() {
        KernelCoherence::Probe p;
        p.binds = [this](uint64_t id, uint64_t dir, const std::string& name) {
            std::lock_guard l(mutex);
            if (unsure.count(id)) throw std::runtime_error("store busy");
            return bound.count({id, dir, name}) > 0;
        };
        p.version = [this](uint64_t id) -> std::optional<KernelCoherence::Version> {
            if (duringVersion) duringVersion(id);
            std::lock_guard l(mutex);
            if (unsure.count(id)) throw std::runtime_error("store busy");
            auto it = versions.find(id);
            if (it == versions.end()) return std::nullopt;
            return it->second;
        };
        return p;
    }
};

class KernelCoherenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        world.bound = {{10, 2, "a.txt"}, {11, 2, "b.txt"}, {12, 10, "c.txt"}};
        world.versions = {{10, {5, 100}}, {11, {6, 100}}};
        coherence.setSink(cache);
        coherence.noteName(10, 2, "a.txt");
        coherence.noteVersion(10, {5, 100});
        coherence.noteName(11, 2, "b.txt");
        coherence.noteVersion(11, {6, 100});
    }
    World world;
    std::shared_ptr<RecordingCache> cache = std::make_shared<RecordingCache>();
    KernelCoherence coherence{world.probe()};
};

TEST_F(KernelCoherenceTest, NothingChangedSendsNothing) {
    auto out = coherence.checkNow();
    EXPECT_EQ(out.entries + out.contents, 0u);
    EXPECT_TRUE(cache->take().empty());
}

TEST_F(KernelCoherenceTest, EachKindOfChangeIsReportedOnceThenForgotten) {
    struct Case {
        const char* what;
        std::function<void(World&)> change;
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"renamed elsewhere", [](World& w) { w.bound.erase({10, 2, "a.txt"}); }, {"entry 2/a.txt"}},
        {"rewritten, same size", [](World& w) { w.versions[10] = {5, 101}; }, {"contents 10"}},
        {"grown", [](World& w) { w.versions[11] = {60, 100}; }, {"contents 11"}},
        {"removed", [](World& w) {
             w.bound.erase({11, 2, "b.txt"});
             w.versions.erase(11);
         }, {"entry 2/b.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        World saved;
        saved.bound = world.bound;
        saved.versions = world.versions;
        c.change(world);
        coherence.checkNow();
        EXPECT_EQ(cache->take(), c.sent);
        coherence.checkNow();  // the kernel now holds the new state
        EXPECT_TRUE(cache->take().empty());
        // Back to the start for the next case, as the kernel would learn it.
        world.bound = saved.bound;
        world.versions = saved.versions;
        coherence.noteName(10, 2, "a.txt");
        coherence.noteName(11, 2, "b.txt");
        coherence.noteVersion(10, {5, 100});
        coherence.noteVersion(11, {6, 100});
    }
}

TEST_F(KernelCoherenceTest, WhatCannotBeToldNowIsAskedAgainByTheNextCheck) {
    world.bound.erase({10, 2, "a.txt"});
    world.versions[10] = {7, 100};
    world.unsure.insert(10);
    coherence.checkNow();
    EXPECT_TRUE(cache->take().empty());
    world.unsure.clear();
    coherence.checkNow();
    EXPECT_EQ(cache->take(), (std::vector<std::string>{"entry 2/a.txt", "contents 10"}));
}

TEST_F(KernelCoherenceTest, ItemsTheKernelDroppedAreNotChecked) {
    world.bound.clear();
    world.versions.clear();
    coherence.forgetItem(10);
    coherence.forgetIf([](uint64_t id) { return id == 11; });
    coherence.checkNow();
    EXPECT_TRUE(cache->take().empty());
}

TEST_F(KernelCoherenceTest, AVersionReportedDuringACheckIsNotOverwrittenByIt) {
    // A getattr answered while the check runs told the kernel a newer version; the
    // check's older finding must not replace it, or the next check would miss a change.
    world.versions[10] = {8, 200};
    world.duringVersion = [this](uint64_t id) {
        if (id == 10) coherence.noteVersion(10, {9, 300});
    };
    coherence.checkNow();
    world.duringVersion = nullptr;
    EXPECT_EQ(cache->take(), (std::vector<std::string>{"contents 10"}));
    world.versions[10] = {9, 300};
    coherence.checkNow();
    EXPECT_TRUE(cache->take().empty());
    world.versions[10] = {8, 200};  // differs from what the kernel was told last
    coherence.checkNow();
    EXPECT_EQ(cache->take(), (std::vector<std::string>{"contents 10"}));
}

TEST_F(KernelCoherenceTest, WithoutASinkNoCheckRunsAndNothingIsLost) {
    coherence.setSink(nullptr);
    world.versions[11] = {1, 1};
    EXPECT_EQ(coherence.checkNow().contents, 0u);
    coherence.setSink(cache);
    EXPECT_EQ(coherence.checkNow().contents, 1u);
    EXPECT_EQ(cache->take(), (std::vector<std::string>{"contents 11"}));
}

TEST_F(KernelCoherenceTest, OneItemKeepsABoundedNumberOfNames) {
    for (size_t i = 0; i < 10 * KernelCoherence::kNamesPerItem; ++i)
        coherence.noteName(12, 10, "C" + std::to_string(i) + ".txt");
    world.bound.clear();
    world.versions.clear();
    // Every remembered name of 12 is now stale (and 10's, 11's): at most the cap for 12.
    const auto out = coherence.checkNow();
    EXPECT_EQ(out.entries, KernelCoherence::kNamesPerItem + 2);
}

TEST_F(KernelCoherenceTest, AScheduledCheckRunsOnTheWorker) {
    world.versions[10] = {50, 100};
    const auto before = coherence.checksDone();
    coherence.schedule();
    ASSERT_TRUE(eventually([&] { return coherence.checksDone() > before; }));
    EXPECT_EQ(cache->take(), (std::vector<std::string>{"contents 10"}));
}

}  // namespace
}  // namespace tarvel::testing
