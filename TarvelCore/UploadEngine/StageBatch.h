// New files staged at one moment are made durable together: each stage syncs its own
// copy, then the batch syncs the staging folder once and records every row in one
// store transaction, so a burst of closes costs one folder flush and one commit
// instead of one of each per file.
//
// A stage `enter`s before its copy starts and `join`s with its row once the copy's
// bytes are synced (or `leave`s when the copy failed). The first stage to join leads:
// it waits, `gather` at most, for the stages that are still copying (`linger` at
// least when a stage asks for it, unless `full` stages joined already), then syncs the
// folder and records the rows of every stage that joined by then. Order on disk: the
// copies' bytes, then the folder naming them, then the rows pointing at them, so a
// crash at any point leaves no row without its whole copy. A row that the store
// refuses fails its own stage only; a failed folder sync or commit fails every stage
// of the batch. Thread-safe; `join` blocks.
#pragma once

#include "Store/Upload.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace tarvel {

class StageBatch {
public:
    // Records the rows in one durable transaction; one entry per row: null, or why
    // that row was not written. Throws when nothing was written.
    using Record = std::function<std::vector<std::exception_ptr>(const std::vector<Upload>&)>;
    // Syncs the folder; false with errno set on failure.
    using SyncFolder = std::function<bool(const std::filesystem::path&)>;

    StageBatch(std::filesystem::path folder, Record record, SyncFolder syncFolder, std::chrono::microseconds gather,
               std::chrono::microseconds linger, size_t full);

    // A stage whose copy is on its way.
    void enter();
    // A stage that entered and will not join (its copy failed).
    void leave();
    // Called once per entered stage with its row, its copy synced: returns once the
    // folder and the row are durable. Throws the folder sync's error
    // (std::system_error), the commit's, or the store's refusal of this row. A stage
    // that `lingers` (one of a burst whose others may not have entered yet, and whose
    // writer does not wait for it) holds its batch for `linger` after it joined, or
    // until `full` stages are waiting.
    void join(const Upload& row, bool lingers = false);

    // Stages between enter and join or leave (tests).
    size_t copying() const;
    // Rows waiting for a batch to take them (tests).
    size_t waiting() const;

private:
    struct Member {
        const Upload* row;
        bool done = false;
        std::exception_ptr error;
    };
    void lead(std::unique_lock<std::mutex>& lock);

    const std::filesystem::path folder_;
    const Record record_;
    const SyncFolder syncFolder_;
    const std::chrono::microseconds gather_;
    const std::chrono::microseconds linger_;
    const size_t full_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    size_t copying_ = 0;
    std::vector<Member*> waiting_;
    bool leading_ = false;
};

}  // namespace tarvel
