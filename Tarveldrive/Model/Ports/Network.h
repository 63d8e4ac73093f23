// The network path as the model sees it: a watch that reports each new path on the
// main queue, once at start and after every change. The system implementation is the
// core's network monitor; tests use a fake that reports paths by hand.
// Thread-safe. Destroying the watch stops it; a report already handed to the main
// queue may still run.
#pragma once

#include "Platform/NetworkMonitor.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"

#include <functional>
#include <memory>

namespace tarvel::app {

class Network {
public:
    class Watch {
    public:
        virtual ~Watch() = default;
    };
    using Handler = std::function<void(const NetworkPath&)>;

    virtual ~Network() = default;
    virtual std::unique_ptr<Watch> watch(MainQueue& queue, Handler handler) = 0;

    // The system's network path (the core's network monitor).
    static std::unique_ptr<Network> system();
};

}  // namespace tarvel::app
