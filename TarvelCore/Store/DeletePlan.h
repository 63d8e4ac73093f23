// What the delete queue reads to plan one pass: every pending delete with its place
// in the folder tree, and for each its nearest ancestor that also waits for a
// delete. A snapshot built by one read; plain values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

struct DeleteRow {
    std::string id;                     // the item of the pending delete
    std::optional<std::string> parent;  // none without a parent or an items row
    bool isFolder = false;              // false without an items row
    bool verify = false;
    double at = 0;                      // seconds since 1970
    int64_t attempts = 0;
    std::optional<double> retryAt;      // none: due now

    friend bool operator==(const DeleteRow&, const DeleteRow&) = default;
};

struct DeletePlan {
    std::vector<DeleteRow> rows;                // in no defined order
    std::map<std::string, std::string> nearest;  // id -> nearest ancestor with a pending delete
};

// Row counts of the local-first tables, taken in one read.
struct PendingWorkCounts {
    int64_t deletes = 0;
    int64_t creates = 0;
    int64_t meta = 0;
    int64_t refused = 0;

    friend bool operator==(const PendingWorkCounts&, const PendingWorkCounts&) = default;
};

}  // namespace tarvel
