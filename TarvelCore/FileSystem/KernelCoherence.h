// Keeps the kernel's caches honest about changes the kernel did not make itself
// (a pull from the cloud renamed, removed or rewrote an item). It remembers what the
// kernel was told: the names under which it holds each item and the size and time
// it last reported for each file. A check compares them with the volume's current
// state (through the probe) and reports every name that no longer leads to its item
// and every file whose version moved to the kernel cache sink.
//
// Checks run on a worker thread of their own: a request coalesces with one pending
// or running check into at most one more. The probe and the sink are called with no
// lock of this class held; the table's lock is held only for its own operations.
// What is remembered is bounded by what the kernel holds: reclaim forgets an item,
// and each item keeps at most kNamesPerItem names.
//
// Thread-safety: every member may be called from any thread at once.
// REQUIRES: the probe's functions stay callable until the object is destroyed.
#pragma once

#include "FileSystem/KernelCache.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tarvel {

class KernelCoherence {
public:
    // Size and time in seconds of a file as reported to the kernel, and the digest
    // of its content's version (ItemAttributes::content).
    struct Version {
        int64_t size = 0;
        int64_t time = 0;
        uint64_t content = 0;
        friend bool operator==(const Version&, const Version&) = default;
    };
    struct Probe {
        // Whether `name` in `dir` still leads to `id`. Throwing means "cannot tell"
        // (the name is kept for the next check).
        std::function<bool(uint64_t id, uint64_t dir, const std::string& name)> binds;
        // The file's current version; none (or throwing) when it cannot tell.
        std::function<std::optional<Version>(uint64_t id)> version;
    };
    // What one check sent to the sink.
    struct Outcome {
        size_t entries = 0;
        size_t contents = 0;
    };

    static constexpr size_t kNamesPerItem = 16;

    explicit KernelCoherence(Probe probe);
    ~KernelCoherence();
    KernelCoherence(const KernelCoherence&) = delete;
    KernelCoherence& operator=(const KernelCoherence&) = delete;

    // Where invalidations go; none detaches (and waits for one being sent). Checks
    // run only while a sink is attached.
    void setSink(std::shared_ptr<KernelCache> sink);

    // The kernel was handed `id` under `name` in folder `dir`.
    void noteName(uint64_t id, uint64_t dir, const std::string& name);
    // The kernel was told this version of file `id`.
    void noteVersion(uint64_t id, Version version);
    // The kernel dropped the item: nothing of it is checked any more.
    void forgetItem(uint64_t id);
    // Forgets every item for which `matches` holds (a cloud that left).
    void forgetIf(const std::function<bool(uint64_t id)>& matches);

    // Asks the worker for a check.
    void schedule();
    // Runs one check on the calling thread.
    Outcome checkNow();
    // Checks finished by the worker (tests wait on it).
    uint64_t checksDone() const;

private:
    struct Told {
        std::set<std::pair<uint64_t, std::string>> names;  // (dir, name)
        std::optional<Version> version;
    };
    void work(std::stop_token stop);

    Probe probe_;

    mutable std::mutex mutex_;
    std::unordered_map<uint64_t, Told> told_;
    bool requested_ = false;
    uint64_t checksDone_ = 0;
    std::condition_variable_any wake_;

    // Held while invalidations are sent, so detaching waits for them.
    std::mutex sinkMutex_;
    std::shared_ptr<KernelCache> sink_;

    std::mutex checkMutex_;  // one check at a time
    std::jthread worker_;    // last: stops before the rest goes
};

}  // namespace tarvel
