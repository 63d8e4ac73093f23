// An upload-engine call made from the volume: the volume's lock is released around
// it (the engine may wait on the cloud) and taken again however the call ends, and
// an engine step that did not finish in time answers EBUSY, as programs expect.
#pragma once

#include "DriveVolume/PosixError.h"
#include "UploadEngine/EngineError.h"

#include <cerrno>

namespace tarvel {

template <class Lock, class Call>
auto engineCall(Lock& lock, Call&& call) -> decltype(call()) {
    lock.unlock();
    struct Relock {
        Lock& lock;
        ~Relock() { lock.lock(); }
    } relock{lock};
    try {
        return call();
    } catch (const EngineError& e) {
        if (e.kind() == EngineError::Kind::busy) throwPosix(EBUSY);
        throw;
    }
}

}  // namespace tarvel
