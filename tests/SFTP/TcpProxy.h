// Test support: a loopback TCP proxy owned by the test, in front of a local server.
// It counts connections (made, and still open by the client), can freeze the connections open now (new ones still pass),
// drop them all, and delay every byte by a fixed time in each direction.
// Thread-safe; one thread per direction of each connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvel::testing {

class TcpProxy {
public:
    // Listens on 127.0.0.1 (a free port) and forwards to 127.0.0.1:`targetPort`.
    explicit TcpProxy(int targetPort, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return port_; }
    int connections() const { return accepted_.load(); }
    // Connections whose client has not closed its end yet.
    int open();
    // Stops moving bytes on every connection open now.
    void freeze();
    // Closes every connection open now.
    void drop();

private:
    struct Link;
    void acceptLoop();

    int target_;
    std::chrono::milliseconds delay_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::shared_ptr<Link>> links_;
    std::thread acceptor_;
};

}  // namespace tarvel::testing
