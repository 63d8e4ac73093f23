// Lets a standalone local server run until SIGINT or SIGTERM. Construct it first (on
// the main thread, before other threads start), then call wait(): any thread may take
// the signal, the handler only wakes the waiting thread. One per process.
#pragma once

namespace tarvel::testing {

class StopSignal {
public:
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Returns once SIGINT or SIGTERM arrived.
    void wait();
    // Readable once a signal arrived, for a caller that waits on more than it.
    int fd() const { return readFd_; }

private:
    int readFd_ = -1;
};

}  // namespace tarvel::testing
