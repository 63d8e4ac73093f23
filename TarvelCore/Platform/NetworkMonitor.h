// Watches this computer's network path: whether it can reach anything (a default
// route exists) and whether the connection is metered.
//
// The system monitor listens to netlink route and link events and reads the default
// routes from /proc/net/route and /proc/net/ipv6_route after each burst of events;
// the metered state comes from NetworkManager over the system bus when it runs, and
// is false otherwise. "Constrained" paths do not exist here and always read false.
// The handler runs on the monitor's own thread: once at start, then after every
// change of the path (repeated reports of an unchanged path are dropped). It must
// not destroy the monitor. Destroying the monitor stops it and waits for a running
// handler. Thread-safe.
#pragma once

#include <functional>
#include <memory>

namespace tarvel {

struct NetworkPath {
    bool satisfied = true;  // a route to the outside exists
    bool expensive = false;  // metered
    bool constrained = false;
    friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

class NetworkMonitor {
public:
    using Handler = std::function<void(const NetworkPath&)>;
    virtual ~NetworkMonitor() = default;

    // Starts the system monitor. Never fails: without netlink it polls every 5 s.
    static std::unique_ptr<NetworkMonitor> system(Handler handler);
    // The path as the system reports it now.
    static NetworkPath currentPath();
};

}  // namespace tarvel
