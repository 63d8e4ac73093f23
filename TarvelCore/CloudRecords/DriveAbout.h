// The storage of one cloud account, and the drive's combined size figures. Plain
// values, fixed once made; volumeSpace is a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

struct DriveAbout {
    std::optional<std::string> email;
    std::optional<int64_t> limit;  // bytes; none when the account reports no limit
    int64_t usage = 0;             // bytes in use

    struct Space {
        int64_t free = 0;
        int64_t total = 0;
        friend bool operator==(const Space&, const Space&) = default;
    };

    // The drive's free and total bytes for one record per connected cloud and this
    // machine's free disk space: free is the smaller of `macFree` and the largest
    // single account's free space (never the sum, since a file lands in one cloud);
    // total is free plus every account's usage. Saturates at INT64_MAX; never negative.
    static Space volumeSpace(const std::vector<DriveAbout>& accounts, int64_t macFree);

    friend bool operator==(const DriveAbout&, const DriveAbout&) = default;
};

}  // namespace tarvel
