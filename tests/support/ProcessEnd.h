// Waits for a process to end (through a pidfd, so any process, not only a child).
// False only when it is still there after the limit: a watchdog for a stuck
// process, never an ordering.
#pragma once

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace tarvel::testing {

inline bool processEnds(pid_t pid, int limitMs = 60000) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, limitMs) == 1;
    ::close(fd);
    return ended;
}

}  // namespace tarvel::testing
