/*
 * Compares the mount table with the wanted state, sleeps in poll until something happens, then
 * compares again. A wake-up is only a hint, since other mounts change the table too. A state that
 * already holds returns at once, without looking at the stop descriptor.
 */
#include "demo/MountWatch.h"

#include "tarveldrive_mcp/MountInfo.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tarvel::demo {

namespace {

bool isDriveMount(const std::filesystem::path& mountPoint) {
    return mcp::mountTypeOf(mountPoint.string(), mcp::readMountInfo()) == mcp::kDriveMountType;
}

}  // namespace

WatchEnd waitForMount(const std::filesystem::path& mountPoint, bool mounted, int stopFd,
                      std::optional<std::chrono::milliseconds> limit) {
    const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (table < 0) throw std::runtime_error("the mount table cannot be watched");
    const auto deadline = limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;
    WatchEnd end = WatchEnd::reached;
    // Reading the table after arming the descriptor: a change in between still wakes
    // the next poll.
    while (isDriveMount(mountPoint) != mounted) {
        int wait = -1;
        if (deadline) {
            // Rounding up keeps a last fraction from becoming a zero wait that spins: 0.4 ms left
            // waits 1 ms.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                end = WatchEnd::timedOut;
                break;
            }
            // The cap keeps the cast within int; with 120 s left, poll sleeps at most 60 s and the
            // remainder is worked out again.
            wait = static_cast<int>(std::min<int64_t>(left.count(), 60'000));
        }
        pollfd fds[2] = {{table, POLLPRI, 0}, {stopFd, POLLIN, 0}};
        // After EINTR both revents are still zero, so the loop simply checks the table again.
        if (::poll(fds, 2, wait) < 0 && errno != EINTR) {
            ::close(table);
            throw std::runtime_error("the mount table cannot be watched");
        }
        if (fds[1].revents != 0) {
            end = WatchEnd::stopped;
            break;
        }
    }
    ::close(table);
    return end;
}

}  // namespace tarvel::demo
