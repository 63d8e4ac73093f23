// Headroom for the stores on the disk that holds them: a file of a few mebibytes in
// the support folder, deleted the moment a write through the drive finds the disk
// full. Removing files and making folders only write a little to the stores, so with
// the reserve's room they still work on a full disk, and space can be freed through
// the drive. While the reserve is released, writes that would add bytes are refused
// with ENOSPC, so they cannot eat the headroom; the reserve is made again (and writes
// accepted) once the disk has room for it twice over, checked at most once a second.
// Thread-safe: every member takes the reserve's own lock.
#pragma once

#include "Platform/Clock.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace tarvel {

class SpaceReserve {
public:
    static constexpr int64_t kDefaultBytes = int64_t(8) << 20;

    SpaceReserve(std::filesystem::path file, Clock& clock, int64_t bytes = kDefaultBytes);
    SpaceReserve(const SpaceReserve&) = delete;
    SpaceReserve& operator=(const SpaceReserve&) = delete;

    // Makes the reserve when it is missing and the disk has room; released otherwise.
    void make();
    // Whether the disk was found full and the reserve is not back yet. May make the
    // reserve again (at most once a second).
    bool full();
    // The disk is full: deletes the reserve so the stores have room. True when the
    // reserve was held until now (there is room to try again).
    bool release();

    // Whether a thrown error says the disk is full: ENOSPC or EDQUOT from a file, or a
    // store that could not grow.
    static bool diskFull(const std::exception& e);

private:
    // False only when the disk has no room for the reserve.
    bool makeLocked();

    const std::filesystem::path file_;
    Clock& clock_;
    const int64_t bytes_;
    std::mutex mutex_;
    bool released_ = false;
    std::optional<Duration> checkedAt_;
};

}  // namespace tarvel
