// Port: the one-copy-per-user rendezvous. The running copy holds the instance lock
// and listens; a newer launch that cannot take the lock sends its request to the
// running copy and learns whether it was taken, or whether that copy is quitting.
//
// Only the lock holder's peers of the same user are heard, and a request is only ever
// sent to a listener of the same user. Implementations are thread-safe; `listen`
// delivers each request on a thread of the implementation's choosing (the caller
// carries it to the main thread).
#pragma once

#include "Tarveldrive/Model/Shell/InstanceRequest.h"

#include <functional>

namespace tarvel::app {

class InstanceChannel {
public:
    enum class Answer {
        taken,        // the running copy accepted the request
        quitting,     // the running copy is quitting and took nothing
        unreachable,  // no answer (not listening yet, gone, or not this user's)
    };

    virtual ~InstanceChannel() = default;

    // Tries to take the instance lock without waiting; true when this process is now
    // the running copy (kept until the process ends).
    virtual bool claim() = 0;
    // REQUIRES: claim() returned false.
    virtual Answer send(const InstanceRequest& request) = 0;
    // REQUIRES: claim() returned true. Starts answering newer launches; `handler`
    // gets each accepted request.
    virtual void listen(std::function<void(InstanceRequest)> handler) = 0;
    // From now on newer launches are answered "quitting" and their requests dropped.
    virtual void setQuitting() = 0;
};

}  // namespace tarvel::app
