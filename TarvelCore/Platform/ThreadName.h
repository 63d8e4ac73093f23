// Names the calling thread, so that per-thread views (/proc/<pid>/task/*/comm, top -H,
// gdb) tell the process's threads apart. Names longer than 15 bytes are cut by the
// system. Never fails.
#pragma once

#include <pthread.h>

#include <cstring>

namespace tarvel {

inline void nameThisThread(const char* name) {
    char shown[16] = {};
    std::strncpy(shown, name, sizeof shown - 1);
    ::pthread_setname_np(::pthread_self(), shown);
}

}  // namespace tarvel
