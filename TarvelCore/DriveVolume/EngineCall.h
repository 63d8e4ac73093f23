// Calls made from the volume with its lock released: a cloud call, an engine call or
// a wait never holds up the volume's other operations. The lock is taken again
// however the call ends, so a caller's catch handler always runs locked.
//   - unlocked: the call as it is, its result or its error.
//   - engineCall: an upload-engine call; an engine step that did not finish in time
//     answers EBUSY, as programs expect.
#pragma once

#include "CloudAccess/EngineError.h"
#include "Platform/PosixError.h"

#include <cerrno>

namespace tarvel {

// REQUIRES: `lock` is held; it is held again when this returns or throws.
template <class Lock, class Call>
auto unlocked(Lock& lock, Call&& call) -> decltype(call()) {
    lock.unlock();
    struct Relock {
        Lock& lock;
        ~Relock() { lock.lock(); }
    } relock{lock};
    return call();
}

template <class Lock, class Call>
auto engineCall(Lock& lock, Call&& call) -> decltype(call()) {
    try {
        return unlocked(lock, call);
    } catch (const EngineError& e) {
        if (e.kind() == EngineError::Kind::busy) throwPosix(EBUSY);
        throw;
    }
}

}  // namespace tarvel
