/*
 * Combines the accounts' figures into one free and one total size, clamping at zero and INT64_MAX
 * so that no step overflows.
 */
#include "CloudRecords/DriveAbout.h"

#include <algorithm>
#include <limits>

namespace tarvel {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

int64_t saturatingAdd(int64_t a, int64_t b) {  // both non-negative
    // The test subtracts instead of adding, because a + b could itself overflow.
    return a > kMax - b ? kMax : a + b;
}

}  // namespace

DriveAbout::Space DriveAbout::volumeSpace(const std::vector<DriveAbout>& accounts, int64_t macFree) {
    int64_t free = macFree;
    if (!accounts.empty()) {
        int64_t largest = 0;
        for (const auto& a : accounts) {
            // An account without a limit counts as unbounded, leaving macFree to decide. With
            // macFree 50, limit 100 and usage 30, free is min(50, 70) = 50 and total 80.
            int64_t accountFree = kMax;
            if (a.limit) {
                // limit - usage without overflow: a usage below zero counts as zero.
                int64_t used = std::max<int64_t>(a.usage, 0);
                accountFree = *a.limit <= used ? 0 : *a.limit - used;
            }
            largest = std::max(largest, accountFree);
        }
        free = std::min(macFree, largest);
    }
    free = std::max<int64_t>(free, 0);
    int64_t used = 0;
    for (const auto& a : accounts) used = saturatingAdd(used, std::max<int64_t>(a.usage, 0));
    return Space{free, saturatingAdd(free, used)};
}

}  // namespace tarvel
