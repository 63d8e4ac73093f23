/*
 * Keeps a file that occupies disk space, and a released_ flag that tells whether that space was
 * given up. make() sets the flag from a first attempt, release() deletes the file and raises it,
 * and full() lowers it once makeLocked() succeeds again.
 */
#include "FileSystem/SpaceReserve.h"

#include "FileSystem/FsLog.h"
#include "Platform/Database/Database.h"
#include "Platform/FileOps.h"
#include "Platform/PosixError.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tarvel {

namespace {
constexpr Duration kRecheck = std::chrono::seconds(1);
}  // namespace

SpaceReserve::SpaceReserve(std::filesystem::path file, Clock& clock, int64_t bytes)
    : file_(std::move(file)), clock_(clock), bytes_(bytes) {}

bool SpaceReserve::makeLocked() {
    struct stat st{};
    // A file already long enough is kept; a shorter one is filled below.
    if (::stat(file_.c_str(), &st) == 0 && st.st_size >= bytes_) return true;
    // Room for the reserve and as much again for the writes that made the disk full.
    std::optional<int64_t> free = FileOps::availableSpace(file_.parent_path());
    // With the default 8 MiB, less than 16 MiB free ends here. Free space that cannot be read does
    // not stop the attempt.
    if (free && *free < 2 * bytes_) return false;
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // A folder that cannot hold the file is no sign of a full disk: writes go on,
    // without headroom.
    if (fd < 0) return errno != ENOSPC && errno != EDQUOT;
    // posix_fallocate returns its error number and does not set errno.
    int err = ::posix_fallocate(fd, 0, bytes_);
    if (err == EOPNOTSUPP || err == EINVAL) {
        // A file system without allocation: real zeros take the room.
        static const char zeros[65536] = {};
        err = 0;
        for (int64_t done = 0; done < bytes_ && err == 0;) {
            // A short write goes on from where it ended, and EINTR leaves err at 0, so the same
            // piece is tried again.
            const ssize_t n = ::pwrite(fd, zeros, static_cast<size_t>(std::min<int64_t>(sizeof zeros, bytes_ - done)), done);
            if (n < 0 && errno != EINTR) err = errno;
            if (n > 0) done += n;
        }
    }
    if (err == 0) err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Deleting the partly made file gives its room back.
    if (err != 0) {
        ::unlink(file_.c_str());
        return err != ENOSPC && err != EDQUOT;
    }
    return true;
}

void SpaceReserve::make() {
    std::lock_guard l(mutex_);
    released_ = !makeLocked();
    checkedAt_ = clock_.uptime();
}

bool SpaceReserve::full() {
    std::lock_guard l(mutex_);
    if (!released_) return false;
    const Duration now = clock_.uptime();
    if (checkedAt_ && now - *checkedAt_ < kRecheck) return true;
    checkedAt_ = now;
    if (!makeLocked()) return true;
    released_ = false;
    fsLog().info("fs: the disk has room again; writes are accepted");
    return false;
}

bool SpaceReserve::release() {
    std::lock_guard l(mutex_);
    // One caller at most gets true for each held reserve, so a retry based on the answer cannot
    // repeat endlessly.
    if (released_) return false;
    released_ = true;
    // Counts as a check, so for the next second full() does not try to take back the room just
    // freed.
    checkedAt_ = clock_.uptime();
    const bool held = ::unlink(file_.c_str()) == 0;
    fsLog().error("fs: the disk is full; writes are refused until there is room again");
    return held;
}

bool SpaceReserve::diskFull(const std::exception& e) {
    if (isNoSpace(e)) return true;
    const auto* d = dynamic_cast<const db::DatabaseError*>(&e);
    return d && d->primaryCode() == SQLITE_FULL;
}

}  // namespace tarvel
