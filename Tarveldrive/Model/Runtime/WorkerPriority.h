// Background threads of the model yield the processor to the main queue: a worker
// that scans files or reads thousands of rows runs at a lower priority (nice 10),
// so on a busy machine the main queue's short tasks still run on time. A thread's
// priority, once lowered, stays lowered: call it only on threads that do nothing
// but background work. Thread-safe; a refusal by the system is ignored.
#pragma once

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvel::app {

inline constexpr int kWorkerNice = 10;

inline void lowerWorkerPriority() {
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kWorkerNice);
}

}  // namespace tarvel::app
